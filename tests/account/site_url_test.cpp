/*
 * Pins each site-URL helper with a table of inputs and the exact text each should return.
 * normalize_site_url makes the canonical site text, and api_origin_from_site and
 * api_base_url_from_site derive the API endpoint from a site. is_router_host classifies hosts.
 * build_site_page_url, normalize_site_path and build_auth_bridge_url assemble and check page
 * addresses. expect_invalid checks that a failure starts with a fixed prefix and carries more text
 * after it.
 */
#include "account/site_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace account {
namespace {

using ::testing::StartsWith;

// One table row: the input, and the exact text expected back.
struct UrlCase {
  std::string input;
  std::string expected;
};

// Fn is any callable that takes the input string and returns a result with ok() and error(), so
// the helpers can be passed in directly.
template <typename Fn>
void expect_invalid(Fn fn, const std::string& input, const std::string& prefix) {
  const auto result = fn(input);
  ASSERT_FALSE(result.ok()) << input;
  EXPECT_THAT(result.error(), StartsWith(prefix)) << input;
  // The parser's own description of the failure follows the prefix.
  EXPECT_GT(result.error().size(), prefix.size()) << input;
}

// Surrounding white space, including U+3000 and a newline, is trimmed, and the host is lowercased.
// Query, fragment, trailing slashes and the default port 443 are dropped, while userinfo and other
// ports stay. Trailing /v1 segments are removed one after another: /api/v1/v1 becomes /api. The
// match is case-sensitive and works on whole segments only, so /api/V1 and /apiv1 are kept.
TEST(NormalizeSiteUrl, CanonicalForm) {
  const std::vector<UrlCase> cases = {
      {"  https://kavuro.com/  ", "https://kavuro.com"},
      {"\u3000https://Kavuro.COM\n", "https://kavuro.com"},
      {"https://x.example/v1", "https://x.example"},
      {"https://x.example/v1/", "https://x.example"},
      {"https://x.example/v1//", "https://x.example"},
      {"https://x.example/api/v1", "https://x.example/api"},
      {"https://x.example/api/v1/v1", "https://x.example/api"},
      {"https://x.example/api/V1", "https://x.example/api/V1"},
      {"https://x.example/apiv1", "https://x.example/apiv1"},
      {"https://x.example/app//", "https://x.example/app"},
      {"https://u:p@x.example:8443/app/?q=1#frag", "https://u:p@x.example:8443/app"},
      {"https://x.example:443/", "https://x.example"},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173"},
      {"https://kavuro.com/?from=app", "https://kavuro.com"},
  };
  for (const auto& c : cases) {
    const auto result = normalize_site_url(c.input);
    ASSERT_TRUE(result.ok()) << c.input << ": " << result.error();
    EXPECT_EQ(result.value(), c.expected) << c.input;
    // Canonical text is a fixed point.
    EXPECT_EQ(normalize_site_url(result.value()).value(), result.value()) << c.input;
  }
  // Empty or blank text, a host without a scheme, a scheme without a host, and a port above 65535
  // all fail.
  for (const std::string bad : {"", "   ", "kavuro.com", "https://", "https://x.example:99999"}) {
    expect_invalid(normalize_site_url, bad, "Invalid site URL: ");
  }
}

// The service's bare and www hosts map to its api host over https, whatever their scheme, port and
// path. The dev host keeps its name but switches to https and loses its port. Every other host
// keeps its scheme, userinfo and port and loses only its path, query and fragment.
TEST(ApiOriginFromSite, ServiceHostsMapToTheirApiOverHttps) {
  const std::vector<UrlCase> cases = {
      {"https://kavuro.com", "https://api.kavuro.com"},
      {"https://KAVURO.com/dashboard", "https://api.kavuro.com"},
      {"http://www.kavuro.com:8080/x?y=1#z", "https://api.kavuro.com"},
      {"http://dev.kavuro.com:3000/p", "https://dev.kavuro.com"},
      {"https://x.example/app", "https://x.example"},
      {"http://u:p@127.0.0.1:5173/app?q#f", "http://u:p@127.0.0.1:5173"},
      // Hosts that only contain a service host's name are other hosts.
      {"https://api.kavuro.com.evil.example/", "https://api.kavuro.com.evil.example"},
      {"https://notkavuro.com", "https://notkavuro.com"},
  };
  for (const auto& c : cases) {
    const auto result = api_origin_from_site(c.input);
    ASSERT_TRUE(result.ok()) << c.input << ": " << result.error();
    EXPECT_EQ(result.value(), c.expected) << c.input;
  }
  // No trim of its own: white space the URL parser keeps makes the text unparsable.
  expect_invalid(api_origin_from_site, "\u3000https://kavuro.com", "Invalid site URL: ");
  // A relative reference has no scheme or host, so no origin can be formed.
  expect_invalid(api_origin_from_site, "/relative", "Invalid site URL: ");
}

// A path whose last segment is v1, matched in any case and ignoring trailing slashes, query and
// fragment, is kept and written as lowercase /v1. Any other path is replaced by /v1 at the origin.
// Unlike api_origin_from_site, surrounding spaces are trimmed here, and service hosts still map to
// the api host first.
TEST(ApiBaseUrlFromSite, OriginAndV1UnlessThePathEndsInV1) {
  const std::vector<UrlCase> cases = {
      {"  https://kavuro.com/  ", "https://api.kavuro.com/v1"},
      {"http://www.kavuro.com:81/app", "https://api.kavuro.com/v1"},
      {"http://dev.kavuro.com:3000/", "https://dev.kavuro.com/v1"},
      {"https://x.example", "https://x.example/v1"},
      {"https://x.example/app", "https://x.example/v1"},
      {"https://x.example/app/?q=1#f", "https://x.example/v1"},
      {"https://x.example/gateway/v1", "https://x.example/gateway/v1"},
      {"https://x.example/gateway/v1//?q", "https://x.example/gateway/v1"},
      {"http://127.0.0.1:8787/V1", "http://127.0.0.1:8787/v1"},
      {"http://u:p@127.0.0.1:8787", "http://u:p@127.0.0.1:8787/v1"},
  };
  for (const auto& c : cases) {
    const auto result = api_base_url_from_site(c.input);
    ASSERT_TRUE(result.ok()) << c.input << ": " << result.error();
    EXPECT_EQ(result.value(), c.expected) << c.input;
  }
  // A missing scheme fails even when the text ends in v1.
  expect_invalid(api_base_url_from_site, "kavuro.com/v1", "Invalid site URL: ");
}

// Only the api and dev hosts match, under any scheme, in any case and after trimming surrounding
// spaces. Other subdomains fail, as do hosts that merely begin with a matching name, URLs without
// an authority such as mailto:, text without a scheme, and an empty host.
TEST(IsRouterHost, OnlyTheApiAndDevelopmentHosts) {
  struct Case {
    std::string url;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"https://api.kavuro.com", true},
      {"http://API.Kavuro.COM:8080/v1/responses", true},
      {" https://dev.kavuro.com/x ", true},
      {"wss://Dev.Kavuro.Com", true},
      {"foo://DEV.kavuro.com/path", true},
      {"https://kavuro.com/v1", false},
      {"https://www.kavuro.com", false},
      {"https://x.example/v1", false},
      {"https://evilapi.kavuro.com", false},
      {"https://api.kavuro.com.evil.example", false},
      {"mailto:api.kavuro.com", false},
      {"api.kavuro.com", false},
      {"", false},
      {"https://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_router_host(c.url), c.expected) << c.url;
}

// The page path is joined below the site's path after the site's trailing slashes are dropped.
// Spaces and non-ASCII bytes in the path are percent-encoded, and href() gives the whole text.
TEST(BuildSitePageUrl, JoinsBelowTheSitePath) {
  struct Case {
    std::string site, path, expected;
  };
  const std::vector<Case> cases = {
      {"https://x.example/app", "/share", "https://x.example/app/share"},
      {"https://kavuro.com", "/dashboard?buy=1", "https://kavuro.com/dashboard?buy=1"},
      {"https://kavuro.com", "/#live-discounts", "https://kavuro.com/#live-discounts"},
      {"https://kavuro.com///", "/share", "https://kavuro.com/share"},
      {"https://kavuro.com", "/", "https://kavuro.com/"},
      {"https://kavuro.com", "/a b/页", "https://kavuro.com/a%20b/%E9%A1%B5"},
  };
  for (const auto& c : cases) {
    const auto url = build_site_page_url(c.site, c.path);
    ASSERT_TRUE(url.ok()) << c.site << c.path << ": " << url.error();
    EXPECT_EQ(url->href(), c.expected);
  }
  // A port out of range is reported under the page-URL prefix, not the site-URL one.
  const auto bad = build_site_page_url("https://kavuro.com:99999", "/x");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error(), StartsWith("Invalid site page URL: "));
  // An empty site fails; only ok() is checked.
  EXPECT_FALSE(build_site_page_url("", "/x").ok());
}

// The path is trimmed and must then start with exactly one '/'. A leading "//" names another host,
// so " //" fails as relative, not as empty. Backslashes, non-ASCII text and U+00A0 are kept. Tab,
// DEL, C1 controls U+0080 to U+009F, NUL and a byte that is not valid UTF-8 are refused.
TEST(NormalizeSitePath, SiteRelativeWithoutControlCharacters) {
  struct Case {
    std::string path;
    std::string expected;  // the path, or the failure
    bool ok;
  };
  // These three messages are compared in full, with no prefix match.
  const std::string empty = "页面路径不能为空。";
  const std::string relative = "页面路径必须是站内相对路径。";
  const std::string illegal = "页面路径包含非法字符。";
  const std::vector<Case> cases = {
      {"/", "/", true},
      {"  /dashboard?buy=1 \n", "/dashboard?buy=1", true},
      {"/a b\\c/页面\u00a0x", "/a b\\c/页面\u00a0x", true},
      {"", empty, false},
      {" \t ", empty, false},
      {"dashboard", relative, false},
      {"//evil.example/x", relative, false},
      {"https://evil.example", relative, false},
      {" //", relative, false},
      {"/a\tb", illegal, false},
      {"/a\x7f", illegal, false},
      {"/a\u0080", illegal, false},
      {"/a\u0085b", illegal, false},
      {"/a\u009f", illegal, false},
      {std::string("/a\0b", 4), illegal, false},
      {"/a\xff", illegal, false},
  };
  for (const auto& c : cases) {
    const auto result = normalize_site_path(c.path);
    // Stopping on a wrong ok() means the next line only reads the side that exists.
    ASSERT_EQ(result.ok(), c.ok) << c.path;
    EXPECT_EQ(c.ok ? result.value() : result.error(), c.expected) << c.path;
  }
}

// The pairs go into the fragment in the fixed order token, user_id, username, return_to, with a
// space written as '+'. query() stays absent and search() empty, so none of the account values are
// in the query string.
TEST(BuildAuthBridgeUrl, FormEncodedPairsInTheFragment) {
  const auto url = build_auth_bridge_url("https://kavuro.com", "/dashboard?buy=1", "tok", "42", "Ann Lee");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->href(),
            "https://kavuro.com/auth/bridge#token=tok&user_id=42&username=Ann+Lee&return_to=%2Fdashboard%3Fbuy%3D1");
  EXPECT_EQ(url->query(), std::nullopt);
  EXPECT_EQ(url->search(), "");

  // '+', '/', '=', '&' and '#' are percent-encoded, while '*', '-', '.' and '_' stay literal and
  // '~' becomes %7E. An empty user id still yields "user_id=". The site path /app/ stays as /app,
  // with the bridge below it.
  const auto escaped =
      build_auth_bridge_url("https://x.example/app/", "/#live-discounts", "a+b/c=d&e#f", "", "李*-._~");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(escaped->href(),
            "https://x.example/app/auth/bridge#token=a%2Bb%2Fc%3Dd%26e%23f&user_id=&username=%E6%9D%8E*-._%7E"
            "&return_to=%2F%23live-discounts");

  // Text that does not parse as a site is reported under the page-URL prefix.
  const auto bad = build_auth_bridge_url("not a url", "/share", "t", "u", "n");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error(), StartsWith("Invalid site page URL: "));
}

}  // namespace
}  // namespace account
