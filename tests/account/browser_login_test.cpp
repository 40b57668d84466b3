/*
 * Tests the browser sign-in: the PKCE helpers, the authorize URL builder, and the whole login end
 * to end. The end-to-end tests pair a FakeBrowser, which opens the authorize URL and plays a
 * callback chosen by its mode, with a Service fixture whose FakeService answers the exchange and
 * key-issue paths with replaceable Responses. Each then checks the opened URL's query, the
 * recorded requests in order (exchange first, then key issue), the answers the callback server
 * gave, read back through browser.file, and the result or error text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/browser_login.h"
#include "account/login_callback.h"
#include "fake_service/fake_service.h"
#include "fake_service/test_util.h"
#include "login_test_env.h"
#include "support/form_urlencoded.h"
#include "support/url.h"

namespace account {
namespace {

using fake_service::FakeService;
using fake_service::Response;
using login_test::FakeBrowser;
using nlohmann::json;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr std::string_view kExchangePath = "/api/cli-auth/exchange";
constexpr std::string_view kIssuePath = "/admin/api-keys/issue";

// ---- PKCE values -------------------------------------------------------------------------------

TEST(RandomBase64Url, HasTheUnpaddedLengthAndAlphabet) {
  // Unpadded base64 gives ceil(4n/3) characters: 1 byte gives 2, 16 bytes give 22, 48 give 64. The
  // regex pins the URL-safe alphabet with no "=".
  const std::vector<std::pair<std::size_t, std::size_t>> lengths = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {16, 22}, {48, 64}};
  for (const auto& [bytes, chars] : lengths) {
    const std::string text = random_base64_url(bytes);
    EXPECT_EQ(text.size(), chars) << bytes;
    EXPECT_THAT(text, MatchesRegex("[A-Za-z0-9_-]*")) << text;
  }
  // Two 16-byte draws differing shows the output is not fixed.
  EXPECT_NE(random_base64_url(16), random_base64_url(16));
}

TEST(PkceCodeChallenge, IsTheS256TransformOfRfc7636) {
  // The example of RFC 7636 appendix B.
  EXPECT_EQ(pkce_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The challenge is the unpadded base64url of a 32-byte SHA-256 digest, so it is 43 characters
  // whatever the verifier's length.
  EXPECT_EQ(pkce_code_challenge(random_base64_url(48)).size(), 43u);
}

// ---- The authorize URL -------------------------------------------------------------------------

TEST(BuildCliAuthorizeUrl, ListsTheParametersInOrder) {
  // The builder appends "/oauth/authorize" to the site and form-encodes the three fixed
  // parameters, so the redirect URI's ":" and "/" become %3A and %2F.
  const std::string base =
      "https://kavuro.com/oauth/"
      "authorize?state=st&code_challenge=ch&redirect_uri=http%3A%2F%2F127.0.0.1%3A53124%2Fcallback";
  struct Case {
    std::optional<std::string> provider, invite;
    std::string href;
  };
  // The provider is trimmed and lower-cased, and an empty or blank provider or invite counts as
  // absent. A provider adds auto_authorize=1, an invite adds register_source, and the provider
  // pairs come before the invite pairs.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, base},
      {"", std::nullopt, base},
      {"   ", "", base},
      {" Google ", std::nullopt, base + "&provider=google&auto_authorize=1"},
      {"GOOGLE", " AB_c-12 ",
       base + "&provider=google&auto_authorize=1&invite_code=AB_c-12&register_source=kavuro-desktop"},
      {std::nullopt, "abcd", base + "&invite_code=abcd&register_source=kavuro-desktop"},
  };
  for (const Case& c : cases) {
    auto url = build_cli_authorize_url("https://kavuro.com", "st", "ch", "http://127.0.0.1:53124/callback", c.provider,
                                       c.invite);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), c.href);
  }
  // A site with a path keeps it ("/app" before "/oauth/authorize"), and form encoding turns the
  // space in the state into "+".
  auto under_path = build_cli_authorize_url("http://127.0.0.1:8080/app", "a b", "c", "r", std::nullopt, std::nullopt);
  ASSERT_TRUE(under_path.ok());
  EXPECT_EQ(under_path->href(), "http://127.0.0.1:8080/app/oauth/authorize?state=a+b&code_challenge=c&redirect_uri=r");
}

TEST(BuildCliAuthorizeUrl, RefusesOtherProvidersAndBadInviteCodes) {
  // The message names the provider after trimming, near spellings are refused, and the
  // three-character invite "abc" is refused while the four-character "abcd" above is accepted.
  const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>> cases = {
      {" apple ", std::nullopt, "Unsupported OAuth provider: apple"},
      {"googlee", std::nullopt, "Unsupported OAuth provider: googlee"},
      {"goo gle", std::nullopt, "Unsupported OAuth provider: goo gle"},
      {std::nullopt, "abc", "邀请码格式不正确。"},
  };
  for (const auto& [provider, invite, message] : cases) {
    auto url = build_cli_authorize_url("https://kavuro.com", "s", "c", "r", provider, invite);
    ASSERT_FALSE(url.ok()) << message;
    EXPECT_EQ(url.error(), message);
  }
}

// ---- The whole sign-in -------------------------------------------------------------------------

// The service side of a browser sign-in.
struct Service {
  FakeService fake;
  // Default replies that tests overwrite before the login call. The handlers read these members
  // through this when a request arrives, so later assignments take effect.
  Response exchange{200, R"({"apiKey":"sk-belvo-exchange","username":"小明","user_id":"u-exchange"})"};
  Response issue{200, R"({"apiKey":"sk-belvo-issued","keyId":"k-1"})"};

  Service() {
    fake.on("POST", std::string(kExchangePath), [this](const auto&) { return exchange; });
    fake.on("POST", std::string(kIssuePath), [this](const auto&) { return issue; });
  }
  // Counts the recorded requests whose path matches; the bool comparison adds 0 or 1.
  std::size_t count(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path == path;
    return n;
  }
};

// The authorize URL's query as pairs.
support::FormPairs query_of(const std::string& href) {
  // Splits the URL's query into ordered name/value pairs; a URL without a query gives no pairs.
  auto url = support::Url::parse(href);
  EXPECT_TRUE(url.ok());
  return support::parse_form_urlencoded(url->query().value_or(""));
}

std::string value_of(const support::FormPairs& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  // The sentinel makes a missing name fail the equality checks with a readable value.
  return "<absent>";
}

TEST(LoginWithKavuro, SignsInThroughTheBrowserAndIssuesTheWalletKey) {
  FakeBrowser browser;
  Service service;
  // The site ends in "/v1", yet the test expects the authorize page and both requests at the fake
  // service's root, so the login drops that path before use.
  auto login = login_with_kavuro({service.fake.url("/v1"), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(login.ok()) << login.error();
  // No token from the callback or the reply: the exchange key stands in for it.
  EXPECT_EQ(
      support::to_json(*login),
      R"({"apiKey":"sk-belvo-issued","authToken":"sk-belvo-exchange","userId":"u-exchange","username":"小明","keyId":"k-1","billingMode":"wallet_payg"})");

  ASSERT_TRUE(browser.done());
  EXPECT_EQ(test_util::read_file(browser.file("callback-answer")), kCallbackPageAnswer);
  const std::string href = browser.opened_url().value();
  EXPECT_THAT(href, StartsWith(service.fake.url("/oauth/authorize?state=")));
  const support::FormPairs query = query_of(href);
  ASSERT_EQ(query.size(), 3u);
  EXPECT_EQ(query[0].first, "state");
  EXPECT_EQ(query[1].first, "code_challenge");
  EXPECT_EQ(query[2].first, "redirect_uri");
  const std::string state = query[0].second;
  // 22 characters is the length of 16 random bytes, and the 43-character challenge matches the
  // S256 length; the redirect URI is a loopback callback on whatever port the login chose.
  EXPECT_THAT(state, MatchesRegex("[A-Za-z0-9_-]{22}"));
  EXPECT_THAT(query[1].second, MatchesRegex("[A-Za-z0-9_-]{43}"));
  EXPECT_THAT(query[2].second, MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/callback"));

  const auto requests = service.fake.requests();
  // Exactly two requests, exchange before key issue; the key issue needs the key the exchange
  // returned.
  ASSERT_EQ(requests.size(), 2u);
  const auto& exchange = requests[0];
  EXPECT_EQ(exchange.path, kExchangePath);
  const json body = json::parse(exchange.body);
  const std::string verifier = body.at("codeVerifier").get<std::string>();
  // 64 characters corresponds to a 48-byte verifier.
  EXPECT_THAT(verifier, MatchesRegex("[A-Za-z0-9_-]{64}"));
  // The verifier answers the challenge that went out in the authorize URL.
  EXPECT_EQ(pkce_code_challenge(verifier), query[1].second);
  // The code "the-code" comes from the FakeBrowser's callback, and the state must be the one sent
  // in the authorize URL.
  EXPECT_EQ(exchange.body, R"({"code":"the-code","codeVerifier":")" + verifier + R"(","state":")" + state + "\"}");
  EXPECT_EQ(exchange.header("content-type"), "application/json");
  // The exchange is unauthenticated and carries no origin or referer.
  for (const char* absent : {"authorization", "origin", "referer"})
    EXPECT_EQ(exchange.header(absent), std::nullopt) << absent;
  EXPECT_NE(exchange.header("accept"), "application/json");

  const auto& issue = requests[1];
  EXPECT_EQ(issue.path, kIssuePath);
  // The key returned by the exchange becomes the bearer for the key issue.
  EXPECT_EQ(issue.header("authorization"), "Bearer sk-belvo-exchange");
  EXPECT_EQ(issue.header("origin"), std::nullopt);
}

TEST(LoginWithKavuro, TakesTheTokenFromTheCallbackThenTheReply) {
  FakeBrowser browser;
  Service service;
  // In "token" mode the callback carries a token, and it wins over the reply's "token" member. The
  // exchange key is read from accessToken here. keyId comes from the exchange because the issue
  // reply has none, while userId and billingMode come from the issue reply. With no username
  // anywhere, that member is left out of the JSON.
  browser.mode("token");
  service.exchange = Response{200, R"({"accessToken":"sk-belvo-x","token":"reply-token","keyId":"k-reply"})"};
  service.issue = Response{200, R"({"apiKey":"sk-belvo-issued","userId":"u-issued","billing_mode":"team"})"};
  auto login = login_with_kavuro({service.fake.url(), 20000, std::nullopt, std::nullopt});
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(
      support::to_json(*login),
      R"({"apiKey":"sk-belvo-issued","authToken":"callback-token","userId":"u-issued","keyId":"k-reply","billingMode":"team"})");

  // A limit too large for the clock means no limit at all.
  browser.mode("ok");
  // With "ok" mode the callback has no token, so the reply's "token" member is used.
  login = login_with_kavuro({service.fake.url(), UINT64_MAX, std::nullopt, std::nullopt});
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(login->authToken, "reply-token");
}

TEST(LoginWithKavuro, AnswersAPreflightFirst) {
  FakeBrowser browser;
  Service service;
  // In "preflight" mode the browser sends a preflight request first; the callback server answers
  // it with kPreflightAnswer and still serves the callback that follows.
  browser.mode("preflight");
  auto login = login_with_kavuro({service.fake.url(), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(login.ok()) << login.error();
  ASSERT_TRUE(browser.done());
  EXPECT_EQ(test_util::read_file(browser.file("preflight-answer")), kPreflightAnswer);
  EXPECT_EQ(test_util::read_file(browser.file("callback-answer")), kCallbackPageAnswer);
}

TEST(LoginWithKavuro, SendsTheInviteCodeAndProviderEverywhereTheyBelong) {
  FakeBrowser browser;
  Service service;
  // Both values are trimmed before use: " google " becomes "google" and " AB_c-12 " becomes
  // "AB_c-12", both in the query and in the exchange body.
  auto login = login_with_kavuro({service.fake.url(), std::nullopt, " google ", " AB_c-12 "});
  ASSERT_TRUE(login.ok()) << login.error();
  const support::FormPairs query = query_of(browser.opened_url().value());
  std::vector<std::string> names;
  for (const auto& pair : query) names.push_back(pair.first);
  EXPECT_EQ(names, (std::vector<std::string>{"state", "code_challenge", "redirect_uri", "provider", "auto_authorize",
                                             "invite_code", "register_source"}));
  EXPECT_EQ(value_of(query, "provider"), "google");
  EXPECT_EQ(value_of(query, "auto_authorize"), "1");
  EXPECT_EQ(value_of(query, "invite_code"), "AB_c-12");
  EXPECT_EQ(value_of(query, "register_source"), "kavuro-desktop");
  const json body = json::parse(service.fake.requests()[0].body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "codeVerifier", "invite_code", "register_source", "state"}));
  EXPECT_EQ(body.at("invite_code"), "AB_c-12");
  EXPECT_EQ(body.at("register_source"), "kavuro-desktop");
}

// message is an expected prefix of the error; timeout_ms is passed to the login, where nullopt
// means the default wait.
struct CallbackCase {
  const char* mode;
  std::optional<std::uint64_t> timeout_ms;
  std::string message;
};

TEST(LoginWithKavuro, FailsOnABadOrMissingCallbackWithoutAnExchange) {
  // Every failure here happens before the exchange, so no request reaches the service.
  // "bad-target" adds parse detail after the ": ". A callback that never comes times out after 200
  // ms, and at once with 0.
  const std::vector<CallbackCase> cases = {
      {"wrong-state", std::nullopt, "OAuth state mismatch."},
      {"missing-code", std::nullopt, "Login callback is missing code or state."},
      {"empty", std::nullopt, "Login callback request was malformed."},
      {"bad-target", std::nullopt, "Login callback URL was malformed: "},
      {"none", 200, "Timed out waiting for browser login callback."},
      {"none", 0, "Timed out waiting for browser login callback."},
  };
  for (const CallbackCase& c : cases) {
    FakeBrowser browser;
    Service service;
    browser.mode(c.mode);
    auto login = login_with_kavuro({service.fake.url(), c.timeout_ms, std::nullopt, std::nullopt});
    ASSERT_FALSE(login.ok()) << c.mode;
    EXPECT_THAT(login.error(), StartsWith(c.message)) << c.mode;
    // The browser was sent to the authorize page in every case, 0 ms included.
    EXPECT_TRUE(browser.done()) << c.mode;
    EXPECT_TRUE(browser.opened_url().has_value()) << c.mode;
    EXPECT_EQ(service.fake.requests().size(), 0u) << c.mode;
  }
}

TEST(LoginWithKavuro, RefusesBadArgumentsBeforeOpeningTheBrowser) {
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>, std::string>>
      cases = {
          {"not a url", std::nullopt, std::nullopt, "Invalid site URL: "},
          {"https://kavuro.com", std::nullopt, "abc", "邀请码格式不正确。"},
          {"https://kavuro.com", "apple", std::nullopt, "Unsupported OAuth provider: apple"},
      };
  for (const auto& [site, provider, invite, message] : cases) {
    FakeBrowser browser;
    // The timeout is 0, yet each case fails on its arguments first, so the browser is never
    // opened.
    auto login = login_with_kavuro({site, 0, provider, invite});
    ASSERT_FALSE(login.ok()) << message;
    EXPECT_THAT(login.error(), StartsWith(message));
    EXPECT_FALSE(browser.opened_url().has_value()) << message;
  }
}

TEST(LoginWithKavuro, ExchangeAndKeyIssueFailures) {
  const std::string no_key = "Exchange response did not contain a Kavuro API key.";
  struct Case {
    Response exchange;
    Response issue;
    std::string message;
    std::size_t issue_requests;
  };
  const Response good_issue{200, R"({"apiKey":"sk-belvo-issued"})"};
  // Any exchange failure stops before the key issue, so the last field counts zero issue requests.
  // The exchange reply follows the same rules as the issue reply: the first text found decides,
  // only the top level of an object is read, and the prefix is required. access_token is also
  // accepted as the key. Key-issue errors come through unchanged.
  const std::vector<Case> cases = {
      {Response{400, ""}, good_issue, "Exchange failed with HTTP 400: ", 0},
      {Response{502, R"({"message":"upstream"})"}, good_issue,
       R"(Exchange failed with HTTP 502: {"message":"upstream"})", 0},
      {Response{200, "<html>", "text/html"}, good_issue, "Exchange response was not valid JSON: ", 0},
      {Response{200, R"({"apiKey":" ","api_key":"sk-belvo-good"})"}, good_issue, no_key, 0},
      {Response{200, R"(["sk-belvo-a"])"}, good_issue, no_key, 0},
      {Response{200, R"({"apiKey":"sk-other"})"}, good_issue, no_key, 0},
      {Response{200, R"({"data":{"apiKey":"sk-belvo-a"}})"}, good_issue, no_key, 0},
      {Response{200, R"({"access_token":"sk-belvo-a"})"}, Response{500, "boom"},
       "Wallet API key issue failed with HTTP 500: boom", 1},
      {Response{200, R"({"api_key":"sk-belvo-a"})"}, Response{200, R"({"apiKey":"sk-nope"})"},
       "Wallet API key issue response did not contain a Kavuro API key.", 1},
  };
  for (const Case& c : cases) {
    FakeBrowser browser;
    Service service;
    service.exchange = c.exchange;
    service.issue = c.issue;
    auto login = login_with_kavuro({service.fake.url(), std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(login.ok()) << c.message;
    EXPECT_THAT(login.error(), StartsWith(c.message));
    // An expected text ending in ": " is only a prefix with detail after it; any other must match
    // exactly.
    if (!c.message.ends_with(": ")) {
      EXPECT_EQ(login.error(), c.message);
    }
    EXPECT_EQ(service.count(kIssuePath), c.issue_requests) << c.message;
  }

  FakeBrowser browser;
  const std::string closed = "http://127.0.0.1:" + std::to_string(test_util::closed_port());
  auto login = login_with_kavuro({closed, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(login.ok());
  EXPECT_THAT(login.error(), StartsWith("Exchange request failed: "));
  // Only the client's one-line summary follows the prefix, with no further ": " joining causes.
  EXPECT_EQ(login.error().find(": ", std::string("Exchange request failed: ").size()), std::string::npos);
}

}  // namespace
}  // namespace account
