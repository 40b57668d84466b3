/*
 * Checks the Url parser against the URL standard's results using a table of inputs, some parsed
 * against a base. For each, the expected href or error text is compared, and every href must
 * reparse to itself. Further tests cover the getters, setters whose output must also reparse
 * unchanged, the percent-encode sets, lossy UTF-8 decoding, and the form-urlencoded parser and
 * serializer.
 */
#include "support/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/form_urlencoded.h"

namespace support {
namespace {

// One table row; ok selects whether expected is compared with the href or with the error text, and
// a non-null base makes input relative to it.
struct ParseCase {
  const char* input;
  const char* base;      // nullptr: parsed without a base
  const char* expected;  // href on success, else the failure description
  bool ok;
};

// gtest finds this through argument-dependent lookup, so a failing row is reported by its input
// and base rather than as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << "input=\"" << c.input << "\" base=" << (c.base ? c.base : "(none)");
}

class UrlParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlParseTest, ParsesAsTheUrlStandardDoes) {
  const ParseCase& c = GetParam();
  // This only gives the variable a value to assign into; both branches below overwrite it.
  Result<Url> url = Url::parse("");
  if (c.base == nullptr) {
    url = Url::parse(c.input);
  } else {
    // A base that fails to parse stops the row with its own error instead of being counted as the
    // expected failure.
    Result<Url> base = Url::parse(c.base);
    ASSERT_TRUE(base.ok()) << base.error();
    url = Url::parse(c.input, *base);
  }
  if (c.ok) {
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), c.expected);
    // A serialization always reads back as itself.
    Result<Url> again = Url::parse(url->href());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->href(), url->href());
  } else {
    // On an unexpected success, the message shows the href that came out.
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_EQ(url.error(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HardCases, UrlParseTest,
    testing::Values(
        // Scheme and host case, default ports, empty path of special schemes.
        ParseCase{"  HTTPS://User:Pw@EXAMPLE.com:443  ", nullptr, "https://User:Pw@example.com/", true},
        ParseCase{"http://example.com:0080?q#f", nullptr, "http://example.com/?q#f", true},
        ParseCase{"\x01\tht\ntp://h/a\rb\x1f ", nullptr, "http://h/ab", true},
        ParseCase{"http:\\\\h\\a\\..\\b", nullptr, "http://h/b", true},
        ParseCase{"https:h/x", nullptr, "https://h/x", true},
        // Userinfo: the last "@" separates, the first ":" splits name and password.
        ParseCase{"http://a@b:c@d:e@h/", nullptr, "http://a%40b:c%40d%3Ae@h/", true},
        ParseCase{"http://:@h/", nullptr, "http://h/", true},
        // Domains through UTS #46, percent-decoded first.
        ParseCase{"http://Fa\xC3\x9F.DE/", nullptr, "http://xn--fa-hia.de/", true},
        ParseCase{"http://\xEF\xBD\x85x%61mple\xE3\x80\x82"
                  "com/",
                  nullptr, "http://example.com/", true},
        ParseCase{"http://a..b/", nullptr, "http://a..b/", true},
        ParseCase{"http://-x-.y/", nullptr, "http://-x-.y/", true},
        // The Bidi rule: RTL labels are fine, a label may not start with an
        // Arabic digit, and an LTR label may not end in an RTL letter.
        ParseCase{"http://a.\xD7\x90\xD7\x91/", nullptr, "http://a.xn--4dbc/", true},
        ParseCase{"http://\xD9\xA1.\xD9\xA2/", nullptr, "invalid international domain name", false},
        ParseCase{"http://a\xD7\x90.com/", nullptr, "invalid international domain name", false},
        ParseCase{"http://xn--a.com/", nullptr, "invalid international domain name", false},
        ParseCase{"http://%C2%AD/", nullptr, "empty host", false},
        ParseCase{"http://a%20b/", nullptr, "invalid domain character", false},
        ParseCase{"http://a^b/", nullptr, "invalid domain character", false},
        ParseCase{"http://%zz/", nullptr, "invalid domain character", false},
        // IPv4: hex, octal, fewer parts, and the "ends in a number" rule.
        ParseCase{"http://0x7F.1/", nullptr, "http://127.0.0.1/", true},
        ParseCase{"http://0300.0250.0.01/", nullptr, "http://192.168.0.1/", true},
        ParseCase{"http://4294967295/", nullptr, "http://255.255.255.255/", true},
        ParseCase{"http://1.2.3.4./", nullptr, "http://1.2.3.4/", true},
        ParseCase{"http://0x/", nullptr, "http://0.0.0.0/", true},
        ParseCase{"http://4294967296/", nullptr, "invalid IPv4 address", false},
        ParseCase{"http://1.2.3.4.5/", nullptr, "invalid IPv4 address", false},
        ParseCase{"http://1.1.256/", nullptr, "http://1.1.1.0/", true},
        ParseCase{"http://256.1.1/", nullptr, "invalid IPv4 address", false},
        ParseCase{"http://a.09/", nullptr, "invalid IPv4 address", false},
        ParseCase{"http://09.a/", nullptr, "http://09.a/", true}, ParseCase{"sc://1.2/", nullptr, "sc://1.2/", true},
        // IPv6: compression of the first longest zero run, embedded IPv4.
        ParseCase{"http://[1:0:0:2::3:0]/", nullptr, "http://[1::2:0:0:3:0]/", true},
        ParseCase{"http://[0:0:0:0:0:0:0:1]:8080/", nullptr, "http://[::1]:8080/", true},
        ParseCase{"http://[::FFFF:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/", true},
        ParseCase{"http://[1:2:3:4:5:6:7:8]/", nullptr, "http://[1:2:3:4:5:6:7:8]/", true},
        ParseCase{"http://[::1.2.3.04]/", nullptr, "invalid IPv6 address", false},
        ParseCase{"http://[1::2::3]/", nullptr, "invalid IPv6 address", false},
        ParseCase{"http://[::1/", nullptr, "invalid IPv6 address", false},
        // Ports.
        ParseCase{"http://h:65535/", nullptr, "http://h:65535/", true},
        ParseCase{"http://h:65536/", nullptr, "invalid port number", false},
        ParseCase{"http://h:8o/", nullptr, "invalid port number", false},
        ParseCase{"http://h:/", nullptr, "http://h/", true}, ParseCase{"http://:80/", nullptr, "empty host", false},
        ParseCase{"http://u@/", nullptr, "empty host", false},
        // Percent-encode sets: path, special query (apostrophe), query, fragment.
        ParseCase{"http://h/a b\"{}'?c d'\"#e f`", nullptr, "http://h/a%20b%22%7B%7D'?c%20d%27%22#e%20f%60", true},
        ParseCase{"sc://h/?'", nullptr, "sc://h/?'", true},
        ParseCase{"http://h/%2e%2E/a/./%2e/b/..", nullptr, "http://h/a/", true},
        // Non-special schemes: opaque hosts and paths, "/." before a "//" path.
        ParseCase{"sc://H%41\xC3\xA9/x", nullptr, "sc://H%41%C3%A9/x", true},
        ParseCase{"sc://a b/", nullptr, "invalid domain character", false},
        ParseCase{"mailto:Joe Bloggs <j@x>", nullptr, "mailto:Joe Bloggs <j@x>", true},
        ParseCase{"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/", true},
        ParseCase{"sc:/a/../..//x", nullptr, "sc:/.//x", true},
        // file: URLs, Windows drive letters, localhost.
        ParseCase{"file://LOCALHOST/C|/a/../..", nullptr, "file:///C:/", true},
        ParseCase{"file:c:\\x", nullptr, "file:///c:/x", true}, ParseCase{"file://C:/x", nullptr, "file:///C:/x", true},
        ParseCase{"file://host:80/", nullptr, "invalid domain character", false},
        ParseCase{"/D:/y", "file:///C:/x", "file:///D:/y", true}, ParseCase{"y", "file:///C:", "file:///C:/y", true},
        ParseCase{"..", "file:///C:/", "file:///C:/", true},
        // Relative references.
        ParseCase{"../g?y#s", "http://a/b/c/d;p?q", "http://a/b/g?y#s", true},
        ParseCase{"//g", "http://a/b/c/d;p?q", "http://g/", true},
        ParseCase{"", "http://a/b?q#f", "http://a/b?q", true}, ParseCase{"\\x", "http://a/b/c", "http://a/x", true},
        ParseCase{"#f", "mailto:x", "mailto:x#f", true},
        ParseCase{"x", "mailto:x", "relative URL with a cannot-be-a-base base", false},
        ParseCase{"/p", nullptr, "relative URL without a base", false},
        ParseCase{"", nullptr, "relative URL without a base", false}));

// protocol keeps the trailing ":" and scheme does not; host carries the port and hostname does
// not; port is text while port_number is numeric; origin joins scheme, host and port.
TEST(Url, GettersFollowTheUrlApi) {
  Result<Url> url = Url::parse("HTTPS://u:p@[::1]:8443/a/b?x=1#frag");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  EXPECT_EQ(url->host(), "[::1]:8443");
  EXPECT_EQ(url->hostname(), "[::1]");
  EXPECT_EQ(url->port(), "8443");
  EXPECT_EQ(url->port_number(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->search(), "?x=1");
  EXPECT_EQ(url->hash(), "#frag");
  EXPECT_EQ(url->origin(), "https://[::1]:8443");

  // A bare "?" or "#" gives an empty search and hash, but query and fragment return "" rather than
  // nullopt and href keeps both delimiters, so present-but-empty stays distinct from absent.
  Result<Url> empty = Url::parse("http://h/?#");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(empty->query(), std::optional<std::string>(""));
  EXPECT_EQ(empty->fragment(), std::optional<std::string>(""));
  EXPECT_EQ(empty->href(), "http://h/?#");

  Result<Url> opaque = Url::parse("mailto:x@y");
  ASSERT_TRUE(opaque.ok());
  EXPECT_FALSE(opaque->has_host());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->hostname(), "");
  // A URL without a host has the origin "null", while a blob URL takes the origin of the URL in
  // its path.
  EXPECT_EQ(opaque->origin(), "null");
  Result<Url> blob = Url::parse("blob:https://h:1/uuid");
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(blob->origin(), "https://h:1");
}

// edit is a plain function pointer, so each row's lambda must capture nothing.
struct EditCase {
  const char* start;
  void (*edit)(Url&);
  const char* expected;
};

class UrlEditTest : public testing::TestWithParam<EditCase> {};

// Reparsing the edited href must give the same href, so a setter may not leave text that a fresh
// parse would normalise differently.
TEST_P(UrlEditTest, EditsKeepTheUrlNormalised) {
  Result<Url> url = Url::parse(GetParam().start);
  ASSERT_TRUE(url.ok()) << url.error();
  GetParam().edit(*url);
  EXPECT_EQ(url->href(), GetParam().expected);
  Result<Url> again = Url::parse(url->href());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(
    Setters, UrlEditTest,
    testing::Values(
        // Path replacement: "" and "/" give "/" on special URLs; dot segments
        // resolve; "?" and "#" in the text are encoded, not taken as delimiters.
        EditCase{"https://h:8/api/v1?q#f", [](Url& u) { u.set_pathname("/api"); }, "https://h:8/api?q#f"},
        EditCase{"https://h/v1", [](Url& u) { u.set_pathname(""); }, "https://h/"},
        EditCase{"https://h/x", [](Url& u) { u.set_pathname("a/./b/../c d?#"); }, "https://h/a/c%20d%3F%23"},
        EditCase{"sc://h/x", [](Url& u) { u.set_pathname(""); }, "sc://h"},
        EditCase{"sc:/x", [](Url& u) { u.set_pathname("//p"); }, "sc:/.//p"},
        EditCase{"mailto:x", [](Url& u) { u.set_pathname("/y"); }, "mailto:x"},
        // Query and fragment: the setters drop one leading delimiter; "" removes.
        EditCase{"http://h/?a#b", [](Url& u) { u.set_search("??x y'"); }, "http://h/??x%20y%27#b"},
        EditCase{"http://h/?a#b", [](Url& u) { u.set_search(""); }, "http://h/#b"},
        EditCase{"http://h/#b", [](Url& u) { u.set_hash("##x `y"); }, "http://h/##x%20%60y"},
        EditCase{"http://h/?a#b",
                 [](Url& u) {
                   // Passing nullopt removes the component together with its delimiter, unlike "",
                   // which leaves a bare "?" as the next row shows.
                   u.set_query(std::nullopt);
                   u.set_fragment(std::nullopt);
                 },
                 "http://h/"},
        EditCase{"http://h/", [](Url& u) { u.set_query(""); }, "http://h/?"},
        EditCase{"http://h/", [](Url& u) { u.set_fragment("#a#"); }, "http://h/##a#"},
        // Clearing what follows an opaque path must not leave trailing spaces
        // that a new parse would drop.
        EditCase{"data:x  #f", [](Url& u) { u.set_hash(""); }, "data:x"},
        // Form-encoded pairs: into the query after what is there, or as fragment.
        EditCase{"https://h/oauth/authorize",
                 [](Url& u) {
                   // With no query yet, the pairs start right after "?"; space becomes "+", and
                   // ":" and "/" are encoded.
                   u.append_query_pairs({{"state", "a b"}, {"redirect_uri", "http://127.0.0.1:53124/callback"}});
                 },
                 "https://h/oauth/authorize?state=a+b&redirect_uri=http%3A%2F%2F127.0.0.1%3A53124%2Fcallback"},
        EditCase{"https://h/p?x=1",
                 [](Url& u) {
                   // An existing non-empty query gets "&" before the new pairs.
                   u.append_query_pairs({{"y", "2"}});
                 },
                 "https://h/p?x=1&y=2"},
        EditCase{"https://h/p?",
                 [](Url& u) {
                   // A present but empty query takes the pairs directly, with no leading "&".
                   u.append_query_pairs({{"y", "2"}});
                 },
                 "https://h/p?y=2"},
        EditCase{
            "https://h/auth/bridge",
            [](Url& u) {
              // The fragment set leaves %, +, = and & alone, so form-encoded text set as a
              // fragment comes out unchanged.
              u.set_fragment(serialize_form_urlencoded({{"username", "Ann Lee"}, {"return_to", "/dashboard?buy=1"}}));
            },
            "https://h/auth/bridge#username=Ann+Lee&return_to=%2Fdashboard%3Fbuy%3D1"}));

// The truncated sequence and the \xFF after it each become one replacement character, as do the
// lone \xC0 and \x80, and each replacement's three UTF-8 bytes are then percent-encoded.
TEST(Url, InvalidUtf8InputIsReadWithReplacementCharacters) {
  Result<Url> url = Url::parse("http://h/\xE2\x82\xFF?\xC0#\x80");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href(), "http://h/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
}

TEST(UrlPercentEncoding, SetsNestAsTheStandardDefines) {
  const std::string ascii = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  EXPECT_EQ(percent_encode(ascii, PercentEncodeSet::C0Control), ascii);
  EXPECT_EQ(percent_encode(ascii, PercentEncodeSet::Fragment), "%20!%22#$%&'()*+,-./:;%3C=%3E?@[\\]^_%60{|}~");
  EXPECT_EQ(percent_encode(ascii, PercentEncodeSet::Query), "%20!%22%23$%&'()*+,-./:;%3C=%3E?@[\\]^_`{|}~");
  EXPECT_EQ(percent_encode(ascii, PercentEncodeSet::SpecialQuery), "%20!%22%23$%&%27()*+,-./:;%3C=%3E?@[\\]^_`{|}~");
  EXPECT_EQ(percent_encode(ascii, PercentEncodeSet::Path), "%20!%22%23$%&'()*+,-./:;%3C=%3E%3F@[\\]^_%60%7B|%7D~");
  EXPECT_EQ(percent_encode(ascii, PercentEncodeSet::Userinfo),
            "%20!%22%23$%&'()*+,-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~");
  EXPECT_EQ(percent_encode(ascii, PercentEncodeSet::Component),
            "%20!%22%23%24%25%26'()*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~");
  EXPECT_EQ(percent_encode(ascii, PercentEncodeSet::Form, true),
            "+%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D%7E");
  // The explicit length keeps the leading NUL byte; controls, 0x7F and non-ASCII bytes like the
  // two here are encoded even by the narrowest set.
  EXPECT_EQ(percent_encode(std::string("\x00\x1F\x7F\xC3\xA9", 5), PercentEncodeSet::C0Control), "%00%1F%7F%C3%A9");
  // Only well-formed escapes decode, in either hex case; "%zz", the cut-off "%4" and the final "%"
  // stay as text.
  EXPECT_EQ(percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
}

TEST(UrlUtf8Decoding, InvalidSequencesBecomeOneReplacementEach) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(decode_utf8_lossy("a\xE2\x82"
                              "b"),
            "a" + r + "b");                                         // truncated sequence: one
  EXPECT_EQ(decode_utf8_lossy("\xC0\xAF"), r + r);                  // overlong lead: two
  EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), r + r + r);          // surrogate: three
  EXPECT_EQ(decode_utf8_lossy("\xF4\x90\x80\x80"), r + r + r + r);  // above U+10FFFF
  // A leading byte order mark is a valid sequence and is not stripped.
  EXPECT_EQ(decode_utf8_lossy("\xEF\xBB\xBF\xF0\x9F\x98\x80"), "\xEF\xBB\xBF\xF0\x9F\x98\x80");  // BOM kept
}

struct FormCase {
  const char* input;
  FormPairs pairs;
};

class FormParseTest : public testing::TestWithParam<FormCase> {};

TEST_P(FormParseTest, ParsesPairs) { EXPECT_EQ(parse_form_urlencoded(GetParam().input), GetParam().pairs); }

// Empty pieces between "&" are skipped, a piece without "=" gets an empty value, and only the
// first "=" splits. "+" turns into a space before percent-decoding, so "%2B" stays "+". Bad
// escapes are kept, invalid UTF-8 after decoding becomes replacement characters, and a leading
// byte order mark stays in the name.
INSTANTIATE_TEST_SUITE_P(
    FormCases, FormParseTest,
    testing::Values(FormCase{"", {}}, FormCase{"&&", {}}, FormCase{"a", {{"a", ""}}},
                    FormCase{"a=b=c&=&x=", {{"a", "b=c"}, {"", ""}, {"x", ""}}},
                    FormCase{"a+b=c%20d%2B", {{"a b", "c d+"}}}, FormCase{"%zz=%4", {{"%zz", "%4"}}},
                    FormCase{"%C3%A9=%E2%82&%FF", {{"\xC3\xA9", "\xEF\xBF\xBD"}, {"\xEF\xBF\xBD", ""}}},
                    FormCase{"%EF%BB%BFx=1", {{"\xEF\xBB\xBFx", "1"}}}));

TEST(FormUrlencoded, SerializesWithTheFormSet) {
  // Only alphanumerics and * - . _ are kept, space becomes "+", and ~ ! ' ( ) are encoded here,
  // unlike in the component set.
  EXPECT_EQ(form_urlencode("AZaz09*-._ ~!'()/?=&+\xC3\xA9"), "AZaz09*-._+%7E%21%27%28%29%2F%3F%3D%26%2B%C3%A9");
  // A byte that is not valid UTF-8 is replaced first, and the replacement is then encoded.
  EXPECT_EQ(form_urlencode("\xFF"), "%EF%BF%BD");
  EXPECT_EQ(serialize_form_urlencoded({}), "");
  // An empty pair still serializes as "=", and pairs are joined by "&" with nothing before the
  // first.
  EXPECT_EQ(serialize_form_urlencoded({{"", ""}, {"a b", "c&d"}}), "=&a+b=c%26d");
  EXPECT_EQ(serialize_form_urlencoded({{"token", "t"}, {"user_id", "7"}, {"username", "A B"}, {"return_to", "/#x"}}),
            "token=t&user_id=7&username=A+B&return_to=%2F%23x");
}

TEST(FormUrlencoded, RoundTripsPairs) {
  const FormPairs pairs = {{"a=b&c", "+ %"}, {"", "\xE4\xBD\xA0\xE5\xA5\xBD"}, {"\xF0\x9F\x98\x80", ""}};
  // Names and values holding "=", "&", "+", "%" and multi-byte text survive serialize-then-parse
  // unchanged.
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);
}

}  // namespace
}  // namespace support
