/*
 * Tests parse_json5 by feeding it JSON5 text and checking either the value it returns or the exact
 * error message it gives. Accepted inputs go through the parameterized Json5Accepts suite. That
 * suite compares results with same_value, so number kinds (unsigned, signed, floating) must match
 * as well as numeric values. Refused inputs go through Json5Refuses, which compares the whole
 * error string, including its line and column. Separate tests cover what same_value cannot check,
 * such as infinities, NaN and the sign of zero, and they probe the nesting limit json5_max_depth
 * at and past its edge.
 */
#include "support/json5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace support {
namespace {

using nlohmann::json;

// Equal values with equal number kinds all the way down (nlohmann's == takes 5 and 5.0 as equal). An
// integer must be held unsigned exactly when it is not negative.
::testing::AssertionResult same_value(const json& actual, const json& expected) {
  // Only integers are constrained. A signed integer passes only when it is negative, so a parser
  // that returns 0 or 7 as signed fails even though == would accept it. For example, "-0" must
  // come back as unsigned 0.
  const bool integer_kind_ok =
      !actual.is_number_integer() || actual.is_number_unsigned() || actual.get<std::int64_t>() < 0;
  // The float check catches 5 against 5.0, which == alone treats as equal. Reaching the loop below
  // therefore means sizes and, for objects, keys already match.
  if (actual.is_number_float() != expected.is_number_float() || actual != expected || !integer_kind_ok) {
    return ::testing::AssertionFailure() << "got " << actual.dump() << " (" << actual.type_name() << "), want "
                                         << expected.dump();
  }
  // Container equality ignores the number kinds inside, so each element is checked again
  // recursively.
  if (actual.is_structured()) {
    auto a = actual.begin();
    // The two iterators advance together, which is valid because the == check above proved equal
    // sizes.
    for (auto e = expected.begin(); e != expected.end(); ++e, ++a) {
      if (actual.is_object() && a.key() != e.key()) return ::testing::AssertionFailure() << "key " << a.key();
      // The first nested mismatch is returned as it is, so the message names the innermost
      // differing value.
      auto inner = same_value(*a, *e);
      if (!inner) return inner;
    }
  }
  return ::testing::AssertionSuccess();
}

// One accepted input. The name becomes the test name's suffix, so it must be unique and use only
// letters, digits and underscores. The expected value is compared through same_value.
struct Accepted {
  const char* name;
  std::string text;
  json expected;
};

class Json5Accepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(Json5Accepts, GivesTheValue) {
  const auto& c = GetParam();
  const auto result = parse_json5(c.text);
  // The error text is streamed only when the assertion fails, so it is read only for a failed
  // parse.
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(same_value(*result, c.expected));
}

// Built with the standard JSON parser, which stores non-negative integers as unsigned and
// 8675309.0 as floating: the kinds same_value demands from the JSON5 form. The lineBreaks value
// holds a backslash and an n, because the JSON5 source escapes the backslash and drops its
// backslash-newline.
const json kShortExample = json::parse(R"({
  "unquoted": "and you can quote me on that",
  "singleQuotes": "I can use \"double quotes\" here",
  "lineBreaks": "Look, Mom! No \\n's!",
  "hexadecimal": 912559,
  "leadingDecimalPoint": 0.8675309, "andTrailing": 8675309.0,
  "positiveSign": 1,
  "trailingComma": "in objects", "andIn": ["arrays"],
  "backwardsCompatible": "with JSON"
})");

// Groups cover comments and white space, containers, keys, strings and numbers. Duplicate keys
// keep the last value whole. CR, U+2028 and end of input end a line comment. A BOM counts as white
// space anywhere; that case splits its literal because a C++ \x escape would swallow the following
// digit 2. Escaped identifier characters must still be identifier characters. Integers that fit 64
// bits stay integers, while wider ones become doubles rounded to nearest, so 0x20000000000000001
// (2^65 + 1) gives 2^65. Underflow gives 0.0.
INSTANTIATE_TEST_SUITE_P(
    Forms, Json5Accepts,
    ::testing::Values(
        Accepted{"short_example",
                 "{\n  // comments\n  unquoted: 'and you can quote me on that',\n"
                 "  singleQuotes: 'I can use \"double quotes\" here',\n  lineBreaks: \"Look, Mom! \\\nNo \\\\n's!\",\n"
                 "  hexadecimal: 0xdecaf,\n  leadingDecimalPoint: .8675309, andTrailing: 8675309.,\n"
                 "  positiveSign: +1,\n  trailingComma: 'in objects', andIn: ['arrays',],\n"
                 "  \"backwardsCompatible\": \"with JSON\",\n}",
                 kShortExample},
        Accepted{"plain_json", R"({"a": [1, -2, 3.5, true, false, null, "x"], "b": {}})",
                 json::parse(R"({"a": [1, -2, 3.5, true, false, null, "x"], "b": {}})")},
        Accepted{"top_level_scalar", "  'text'  ", "text"},
        // Comments and white space
        Accepted{"comments_everywhere", "/*a*/{/*b*/k/*c*/:/*d*/1/*e*/,/*f*/}/*g*/", json{{"k", 1}}},
        Accepted{"line_comment_ends_at_eof", "[1] // done", json{1}},
        Accepted{"line_comment_ends_at_cr", "[1, // one\r2]", json{1, 2}},
        Accepted{"line_comment_ends_at_ls", "[1, // one\u20282]", json{1, 2}},
        Accepted{"block_comment_stars", "/*** / * **/1", 1},
        Accepted{"block_comment_holds_line_comment", "/* // */1", 1},
        Accepted{"bom_at_start", "\xEF\xBB\xBF{\"a\":1}", json{{"a", 1}}},
        Accepted{"bom_between_tokens",
                 "[1,\xEF\xBB\xBF"
                 "2]",
                 json{1, 2}},
        Accepted{"all_white_space",
                 "\t\n\v\f\r \u00A0\u2028\u2029\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009"
                 "\u200A\u202F\u205F\u3000null",
                 nullptr},
        // Arrays and objects
        Accepted{"trailing_commas", "[1, [2,], {a: 3,},]", json::parse(R"([1, [2], {"a": 3}])")},
        Accepted{"empty_containers", "[[], {}, [ ], { }]", json::parse("[[], {}, [], {}]")},
        Accepted{"duplicate_key_last_wins", "{a: 1, 'a': 2, \"a\": {b: 3}}", json::parse(R"({"a": {"b": 3}})")},
        Accepted{"duplicate_key_replaces_object", "{a: {b: 1}, a: {c: 2}}", json::parse(R"({"a": {"c": 2}})")},
        Accepted{"reserved_words_as_keys", "{null: 1, true: 2, Infinity: 3, NaN: 4, if: 5, __proto__: 6}",
                 json::parse(R"({"null":1,"true":2,"Infinity":3,"NaN":4,"if":5,"__proto__":6})")},
        // Keys
        Accepted{"identifier_keys", "{$: 1, _: 2, $a_1: 3, aB9: 4}", json::parse(R"({"$":1,"_":2,"$a_1":3,"aB9":4})")},
        Accepted{"unicode_identifier_keys", "{\u00E9t\u00E9: 1, \u4E2D\u6587: 2, \U0001D49C: 3, \u01C5: 4, \u216B: 5}",
                 json{{"\u00E9t\u00E9", 1}, {"\u4E2D\u6587", 2}, {"\U0001D49C", 3}, {"\u01C5", 4}, {"\u216B", 5}}},
        Accepted{"identifier_continue_characters", "{a\u0301: 1, b\u0663: 2, c\u200C\u200D: 3, d\u00B7: 4, e\u203F: 5}",
                 json{{"a\u0301", 1}, {"b\u0663", 2}, {"c\u200C\u200D", 3}, {"d\u00B7", 4}, {"e\u203F", 5}}},
        Accepted{"escaped_identifier_keys", R"({\u0061b: 1, \u0024: 2, \u005F\u0030: 3, x\u200C: 4, \u00e9\u00C9: 5})",
                 json{{"ab", 1}, {"$", 2}, {"_0", 3}, {"x\u200C", 4}, {"\u00E9\u00C9", 5}}},
        Accepted{"quoted_keys", R"({'a b': 1, "": 2, '-1': 3, "\u0000": 4})",
                 json{{"a b", 1}, {"", 2}, {"-1", 3}, {std::string(1, '\0'), 4}}},
        // Strings
        Accepted{"quotes_inside", R"(['I said "hi"', "it's", '\'', "\""])", json{"I said \"hi\"", "it's", "'", "\""}},
        Accepted{"escape_table", R"('\'\"\\\b\f\n\r\t\v\0')", "'\"\\\b\f\n\r\t\v" + std::string(1, '\0')},
        Accepted{"nul_escape_then_letter", R"('\0a')", std::string("\0a", 2)},
        Accepted{"identity_escapes", R"('\A\C\/\D\C')", "AC/DC"},
        Accepted{"identity_escape_non_ascii", "'\\\u00E9\\\U0001F600'", "\u00E9\U0001F600"},
        Accepted{"hex_escapes", R"('\x41\x5c\xe9\xFF')", "A\\\u00E9\u00FF"},
        Accepted{"unicode_escapes", R"('\u005C\u00e9\u4E2D')", "\\\u00E9\u4E2D"},
        Accepted{"surrogate_pair", R"('\uD83C\uDFBC')", "\U0001F3BC"},
        Accepted{"line_continuations", "'a\\\nb\\\r\nc\\\rd\\\u2028e\\\u2029f'", "abcdef"},
        Accepted{"raw_separators_and_controls", "'a\u2028b\u2029c\td\x01\x7F'", "a\u2028b\u2029c\td\x01\x7F"},
        Accepted{"raw_nul", std::string("'a\0b'", 5), std::string("a\0b", 3)},
        Accepted{"raw_non_ascii", "'\u00E9\u4E2D\U0001F600'", "\u00E9\u4E2D\U0001F600"},
        // Lone surrogates have no UTF-8 form: each becomes U+FFFD.
        Accepted{"lone_high_surrogate", R"('\uD800')", "\uFFFD"},
        Accepted{"lone_low_surrogate", R"('\uDC00x')", "\uFFFDx"},
        Accepted{"reversed_pair", R"('\uDC00\uD800')", "\uFFFD\uFFFD"},
        Accepted{"high_then_pair", R"('\uD800\uD83D\uDE00')", "\uFFFD\U0001F600"},
        Accepted{"high_then_other_escape", R"('\uD83D\x41')", "\uFFFDA"},
        Accepted{"pair_across_line_continuation", "'\\uD83D\\\n\\uDE00'", "\U0001F600"},
        Accepted{"lone_surrogate_key", R"({'\uD800': 1})", json{{"\uFFFD", 1}}},
        // Numbers
        Accepted{"integers", "[0, 7, -7, +7, 1234567890]", json{0, 7, -7, 7, 1234567890}},
        Accepted{"leading_and_trailing_point", "[.5, 5., -.5, +5., 0., 5.e1, .5e1]",
                 json{0.5, 5.0, -0.5, 5.0, 0.0, 50.0, 5.0}},
        Accepted{"exponents", "[1e3, 1E3, 1e+3, 1e-3, 0e0, 2.5E-1]", json{1000.0, 1000.0, 1000.0, 0.001, 0.0, 0.25}},
        Accepted{"hexadecimal", "[0xdecaf, 0XDECAF, 0xC0FFEE, -0xC0FFEE, +0x1f, 0x0, -0x0]",
                 json{912559, 912559, 12648430, -12648430, 31, 0, 0}},
        Accepted{"uint64_limits", "[18446744073709551615, 0xFFFFFFFFFFFFFFFF]",
                 json{18446744073709551615u, 18446744073709551615u}},
        Accepted{"int64_limits", "[-9223372036854775808, -0x8000000000000000, 9223372036854775807]",
                 json{INT64_MIN, INT64_MIN, INT64_MAX}},
        Accepted{"beyond_64_bits",
                 "[18446744073709551616, -9223372036854775809, 0x10000000000000000, -0x8000000000000001]",
                 json{18446744073709551616.0, -9223372036854775808.0, 18446744073709551616.0, -9223372036854775808.0}},
        Accepted{"big_hex_rounds_to_nearest", "[0x20000000000000001, 0x1FFFFFFFFFFFFF]",
                 json{36893488147419103232.0, 9007199254740991}},
        Accepted{"long_decimal", "123456789012345678901234567890", 1.2345678901234568e29},
        Accepted{"extreme_doubles", "[1.7976931348623157e308, 4.9e-324, 1e-400, 2.5e-324]",
                 json{1.7976931348623157e308, 4.9e-324, 0.0, 4.9e-324}},
        Accepted{"negative_zero_integer", "-0", 0}, Accepted{"negative_zero_double", "-0.0", -0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// NaN never compares equal and same_value cannot check infinities by kind, so these are checked by
// hand. Signs apply to both words, 1e309 overflows the double range to infinity, and every element
// must be floating.
TEST(Json5, NonFiniteNumbers) {
  const auto result = parse_json5("[Infinity, +Infinity, -Infinity, NaN, +NaN, -NaN, 1e309, -1e309]");
  ASSERT_TRUE(result.ok()) << result.error();
  const json& v = *result;
  ASSERT_EQ(v.size(), 8u);
  for (const std::size_t i : {0u, 1u, 6u}) EXPECT_EQ(v[i].get<double>(), INFINITY) << i;
  for (const std::size_t i : {2u, 7u}) EXPECT_EQ(v[i].get<double>(), -INFINITY) << i;
  // Only that -NaN still parses as NaN is checked, not the sign of the NaN.
  for (const std::size_t i : {3u, 4u, 5u}) EXPECT_TRUE(std::isnan(v[i].get<double>())) << i;
  for (const auto& e : v) EXPECT_TRUE(e.is_number_float());
}

TEST(Json5, HexBeyondDoubleRangeIsInfinity) {
  // 300 hex digits make a 1200-bit number, past the largest double (below 2^1024), so the value
  // must saturate to infinity rather than fail.
  const auto result = parse_json5("0x" + std::string(300, 'f'));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->get<double>(), INFINITY);
}

// same_value cannot see this because -0.0 == 0.0. The integer "-0" in the accepted list gives
// plain 0 instead.
TEST(Json5, NegativeZeroKeepsItsSignAsDouble) {
  const auto result = parse_json5("[-0.0, -.0e5]");
  ASSERT_TRUE(result.ok()) << result.error();
  for (const auto& e : *result) EXPECT_TRUE(std::signbit(e.get<double>()));
}

struct Refused {
  const char* name;
  std::string text;
  // The full expected error text, compared exactly.
  std::string message;
};

class Json5Refuses : public ::testing::TestWithParam<Refused> {};

TEST_P(Json5Refuses, WithPreciseMessage) {
  const auto& c = GetParam();
  const auto result = parse_json5(c.text);
  // result->dump() is evaluated only when the assertion fails, that is, when parsing wrongly
  // succeeded and a value exists.
  ASSERT_FALSE(result.ok()) << result->dump();
  EXPECT_EQ(result.error(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Json5Refuses,
    ::testing::Values(
        Refused{"empty", "", "unexpected end of input at line 1 column 1"},
        Refused{"only_comments", " // nothing\n/* here */ ", "unexpected end of input at line 2 column 12"},
        Refused{"unclosed_object", "{a:1", "unexpected end of input at line 1 column 5"},
        Refused{"unclosed_string", "'abc", "unexpected end of input at line 1 column 5"},
        Refused{"unclosed_block_comment", "1 /* open", "unexpected end of input at line 1 column 10"},
        Refused{"truncated_literal", "nul", "unexpected end of input at line 1 column 4"},
        Refused{"hex_without_digits", "0x", "unexpected end of input at line 1 column 3"},
        Refused{"exponent_without_digits", "1e+", "unexpected end of input at line 1 column 4"},
        Refused{"trailing_text", "{a:1}\n  x", "invalid character 'x' at line 2 column 3"},
        Refused{"two_values", "1 2", "invalid character '2' at line 1 column 3"},
        Refused{"double_comma", "[1,,]", "invalid character ',' at line 1 column 4"},
        Refused{"lone_comma_object", "{,}", "invalid character ',' at line 1 column 2"},
        Refused{"missing_comma", "{a:1 b:2}", "invalid character 'b' at line 1 column 6"},
        Refused{"missing_colon", "{a 1}", "invalid character '1' at line 1 column 4"},
        Refused{"mismatched_bracket", "[1}", "invalid character '}' at line 1 column 3"},
        Refused{"leading_zero", "01", "invalid character '1' at line 1 column 2"},
        Refused{"sign_then_space", "- 1", "invalid character ' ' at line 1 column 2"},
        Refused{"double_sign", "+-1", "invalid character '-' at line 1 column 2"},
        Refused{"point_without_digits", ".e1", "invalid character 'e' at line 1 column 2"},
        Refused{"second_point", "1.5.3", "invalid character '.' at line 1 column 4"},
        Refused{"hex_fraction", "0x1.5", "invalid character '.' at line 1 column 4"},
        Refused{"lowercase_infinity", "infinity", "invalid character 'i' at line 1 column 1"},
        Refused{"undefined", "undefined", "invalid character 'u' at line 1 column 1"},
        Refused{"key_starts_with_digit", "{1a:1}", "invalid character '1' at line 1 column 2"},
        Refused{"key_with_hyphen", "{a-b:1}", "invalid character '-' at line 1 column 3"},
        Refused{"key_starts_with_mark", "{\u0301:1}", "invalid character '\u0301' at line 1 column 2"},
        Refused{"escaped_key_start_digit", R"({\u0031:1})", "invalid identifier character at line 1 column 2"},
        Refused{"escaped_key_part_hyphen", R"({ab\u002D:1})", "invalid identifier character at line 1 column 4"},
        Refused{"escaped_key_surrogate_pair", R"({\uD835\uDC9C:1})", "invalid identifier character at line 1 column 2"},
        Refused{"key_hex_escape", R"({\x61:1})", "invalid character 'x' at line 1 column 3"},
        Refused{"key_short_unicode_escape", R"({\u006:1})", "invalid character ':' at line 1 column 7"},
        Refused{"raw_line_feed_in_string", "'a\nb'", "invalid character '\\n' at line 1 column 3"},
        Refused{"raw_cr_in_string", "\"a\rb\"", "invalid character '\\r' at line 1 column 3"},
        Refused{"octal_escape", R"('\1')", "invalid character '1' at line 1 column 3"},
        Refused{"nul_escape_then_digit", R"('\09')", "invalid character '9' at line 1 column 4"},
        Refused{"short_hex_escape", R"('\x4g')", "invalid character 'g' at line 1 column 5"},
        Refused{"short_unicode_escape", R"('\u12')", "invalid character '\\'' at line 1 column 6"},
        Refused{"braced_unicode_escape", R"('\u{41}')", "invalid character '{' at line 1 column 4"},
        Refused{"lone_slash", "/x", "invalid character 'x' at line 1 column 2"},
        Refused{"hash_comment", "# no", "invalid character '#' at line 1 column 1"},
        Refused{"backslash_outside_string", "\\", "invalid character '\\\\' at line 1 column 1"},
        Refused{"single_quote_after_value", "1'", "invalid character '\\'' at line 1 column 2"},
        // Positions: lines end at LF, CR, CRLF, U+2028 and U+2029; columns count code points.
        Refused{"crlf_counts_once", "\r\n\r\nx", "invalid character 'x' at line 3 column 1"},
        Refused{"cr_alone", "\r\rx", "invalid character 'x' at line 3 column 1"},
        Refused{"line_separator", "\u2028\u2029x", "invalid character 'x' at line 3 column 1"},
        Refused{"columns_in_code_points", "['\u4E2D\U0001F600', x]", "invalid character 'x' at line 1 column 8"},
        // Characters that are not white space in JSON5 and invisible ones are shown escaped.
        Refused{"next_line_is_not_space", "\u0085null", "invalid character '\\u0085' at line 1 column 1"},
        Refused{"mongolian_vowel_separator_is_not_space", "\u180E1", "invalid character '\\u180E' at line 1 column 1"},
        Refused{"zero_width_space_is_not_space", "1\u200B", "invalid character '\\u200B' at line 1 column 2"},
        Refused{"control_character", "\x01", "invalid character '\\x01' at line 1 column 1"},
        Refused{"nul_character", std::string("[\0]", 3), "invalid character '\\0' at line 1 column 2"},
        Refused{"visible_non_ascii", "\u00E9", "invalid character '\u00E9' at line 1 column 1"},
        // Invalid UTF-8 anywhere, comments included.
        Refused{"invalid_byte_in_string", "'a\xFF'", "invalid UTF-8 at line 1 column 3"},
        Refused{"invalid_byte_in_comment", "1 // \xC3\n", "invalid UTF-8 at line 1 column 6"},
        Refused{"overlong_encoding", "'\xC0\xAF'", "invalid UTF-8 at line 1 column 2"},
        Refused{"encoded_surrogate", "'\xED\xA0\x80'", "invalid UTF-8 at line 1 column 2"},
        Refused{"beyond_unicode", "'\xF4\x90\x80\x80'", "invalid UTF-8 at line 1 column 2"},
        Refused{"truncated_sequence", "'\xE4\xB8", "invalid UTF-8 at line 1 column 2"},
        Refused{"stray_continuation_byte", "\x80", "invalid UTF-8 at line 1 column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nesting exactly json5_max_depth deep must parse for both arrays and objects, the object form
// wrapping one value under key a at each level.
TEST(Json5, NestingUpToTheLimitIsAccepted) {
  const std::size_t n = json5_max_depth;
  auto result = parse_json5(std::string(n, '[') + std::string(n, ']'));
  ASSERT_TRUE(result.ok()) << result.error();
  std::string objects;
  for (std::size_t i = 0; i < n; ++i) objects += "{a:";
  objects += "1" + std::string(n, '}');
  result = parse_json5(objects);
  ASSERT_TRUE(result.ok()) << result.error();
}

TEST(Json5, NestingBeyondTheLimitIsRefused) {
  // The extra '[' opens the level past the limit and sits in column n, which is where the expected
  // message points.
  const std::size_t n = json5_max_depth + 1;
  auto result = parse_json5(std::string(n, '[') + std::string(n, ']'));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "nesting deeper than 512 levels at line 1 column 513");
  // Hostile input far deeper than any stack allows, mixing both kinds.
  std::string hostile;
  // Alternating "[" and "{a:" spends four characters per two levels, so 512 levels take 1024
  // characters and the 513th opener starts at column 1025. The parser must stop there rather than
  // run out of stack on all 200000 openers.
  for (int i = 0; i < 200000; ++i) hostile += i % 2 ? "{a:" : "[";
  result = parse_json5(hostile);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "nesting deeper than 512 levels at line 1 column 1025");
}

}  // namespace
}  // namespace support
