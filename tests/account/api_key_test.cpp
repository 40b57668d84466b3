/*
 * Tests issuing a wallet API key against a local FakeService. Each test registers a handler for
 * the issue path, calls issue_wallet_api_key with a client from auth_http_client, and then checks
 * either the single recorded request or the result and error text. Together they fix the prefix
 * check, the exact JSON body and headers, which members of the reply are read and how, and the
 * three failure texts: reply not JSON, HTTP error status, and transport failure.
 */
#include "account/api_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "account/http.h"
#include "account/settings.h"
#include "fake_service/fake_service.h"
#include "fake_service/test_util.h"
#include "support/text.h"

namespace account {
namespace {

using fake_service::FakeService;
using fake_service::Response;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kIssuePath = "/admin/api-keys/issue";

// gtest's ASSERT macros cannot be used in a function that returns a value, so a failed build is
// reported as a non-fatal EXPECT failure here.
support::HttpClient client() {
  auto built = auth_http_client();
  EXPECT_TRUE(built.ok());
  return built.value();
}

// The check is case-sensitive, anchored at the first character and needs the trailing hyphen:
// "sk-belvo" (eight characters) fails while the bare nine-character prefix passes.
TEST(ServiceKeyPrefix, IsTheNineCharacterPrefix) {
  EXPECT_EQ(kServiceKeyPrefix, "sk-belvo-");
  EXPECT_TRUE(has_service_key_prefix("sk-belvo-"));
  EXPECT_TRUE(has_service_key_prefix("sk-belvo-abc"));
  EXPECT_FALSE(has_service_key_prefix("sk-belvo"));
  EXPECT_FALSE(has_service_key_prefix("SK-BELVO-abc"));
  EXPECT_FALSE(has_service_key_prefix(" sk-belvo-abc"));
  EXPECT_FALSE(has_service_key_prefix(""));
}

TEST(IssueWalletApiKey, PostsTheSortedBodyWithOnlyTheBearer) {
  FakeService service;
  service.on("POST", std::string(kIssuePath), [](const auto&) {
    return Response{200, R"({"apiKey":"sk-belvo-new"})"};
  });
  // The key name embeds timestamp() taken during the call, so the test samples the clock before
  // and after and accepts either value, which covers a tick during the request.
  const std::string before = timestamp();
  auto issued = issue_wallet_api_key(client(), service.url(), "bearer-token");
  const std::string after = timestamp();
  ASSERT_TRUE(issued.ok()) << issued.error();

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, kIssuePath);
  EXPECT_EQ(r.query, "");
  const json body = json::parse(r.body);
  const std::string name = body.at("name").get<std::string>();
  EXPECT_TRUE(name == "Belvo " + before || name == "Belvo " + after) << name;
  // Exactly three members, in this order on the wire.
  EXPECT_EQ(r.body, R"({"name":")" + name + R"(","provider":"belvo","systemSlot":"belvoswitch"})");
  EXPECT_EQ(r.header("authorization"), "Bearer bearer-token");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_THAT(r.header("user-agent").value_or(""), StartsWith("Mozilla/5.0 KavuroDesktop/"));
  // Only the bearer authorization is sent; no origin or referer header, and the accept header is
  // not set to application/json.
  EXPECT_EQ(r.header("origin"), std::nullopt);
  EXPECT_EQ(r.header("referer"), std::nullopt);
  EXPECT_NE(r.header("accept"), "application/json");
}

// One table row: the reply body the fake service returns, and the expected outcome. A set key
// means success is expected; otherwise the error must equal failure exactly.
struct ReplyCase {
  const char* name;
  std::string reply;
  // The issued key, or the failure message.
  std::optional<IssuedApiKey> key;
  std::string failure;
};

// Only top-level members of a top-level object are read. apiKey is tried before api_key, and the
// first string found decides even when it is blank or lacks the prefix. Key and id texts are
// trimmed, non-string ids such as userId 42 are skipped in favour of a later string alias, and the
// billing mode falls back to "wallet_payg" when absent or blank.
TEST(IssueWalletApiKey, ReadsTheReplyTolerantly) {
  const std::string no_key = "Wallet API key issue response did not contain a Kavuro API key.";
  const std::vector<ReplyCase> cases = {
      {"billing_mode named", R"({"apiKey":"sk-belvo-a","billing_mode":"subscription"})",
       IssuedApiKey{"sk-belvo-a", std::nullopt, std::nullopt, "subscription"}, ""},
      {"no billing mode", R"({"apiKey":"sk-belvo-a"})",
       IssuedApiKey{"sk-belvo-a", std::nullopt, std::nullopt, "wallet_payg"}, ""},
      {"blank billing mode", R"({"apiKey":"sk-belvo-a","billingMode":"  "})",
       IssuedApiKey{"sk-belvo-a", std::nullopt, std::nullopt, "wallet_payg"}, ""},
      {"numbers are passed over", R"({"apiKey":"sk-belvo-a","userId":42,"user_id":"u1","key_id":" k9 "})",
       IssuedApiKey{"sk-belvo-a", "u1", "k9", "wallet_payg"}, ""},
      {"snake-case key, trimmed", R"({"api_key":"  sk-belvo-b  "})",
       IssuedApiKey{"sk-belvo-b", std::nullopt, std::nullopt, "wallet_payg"}, ""},
      {"exactly the prefix", R"({"apiKey":"sk-belvo-"})",
       IssuedApiKey{"sk-belvo-", std::nullopt, std::nullopt, "wallet_payg"}, ""},
      {"first text decides", R"({"apiKey":"sk-other","api_key":"sk-belvo-good"})", std::nullopt, no_key},
      {"blank key ends the search", R"({"apiKey":" ","api_key":"sk-belvo-good"})", std::nullopt, no_key},
      {"nested under data", R"({"data":{"apiKey":"sk-belvo-a"}})", std::nullopt, no_key},
      {"an array", R"([{"apiKey":"sk-belvo-a"}])", std::nullopt, no_key},
      {"a bare string", R"("sk-belvo-a")", std::nullopt, no_key},
      {"no key at all", R"({})", std::nullopt, no_key},
  };
  for (const ReplyCase& c : cases) {
    // A fresh service per row keeps recorded requests apart; the handler captures c by reference,
    // which holds because the call finishes within this iteration.
    FakeService service;
    service.on("POST", std::string(kIssuePath), [&](const auto&) { return Response{200, c.reply}; });
    auto issued = issue_wallet_api_key(client(), service.url(), "t");
    if (c.key) {
      ASSERT_TRUE(issued.ok()) << c.name << ": " << issued.error();
      EXPECT_EQ(issued->apiKey, c.key->apiKey) << c.name;
      EXPECT_EQ(issued->userId, c.key->userId) << c.name;
      EXPECT_EQ(issued->keyId, c.key->keyId) << c.name;
      EXPECT_EQ(issued->billingMode, c.key->billingMode) << c.name;
    } else {
      ASSERT_FALSE(issued.ok()) << c.name;
      EXPECT_EQ(issued.error(), c.failure) << c.name;
    }
  }
}

TEST(IssueWalletApiKey, NotJsonIsReportedWithTheReadersText) {
  FakeService service;
  service.on("POST", std::string(kIssuePath), [](const auto&) {
    return Response{200, "<html>oops</html>", "text/html"};
  });
  auto issued = issue_wallet_api_key(client(), service.url(), "t");
  ASSERT_FALSE(issued.ok());
  EXPECT_THAT(issued.error(), StartsWith("Wallet API key issue response was not valid JSON: "));
  // The size check shows that the JSON reader's own message follows the fixed prefix without
  // pinning its wording.
  EXPECT_GT(issued.error().size(), std::string("Wallet API key issue response was not valid JSON: ").size());
}

TEST(IssueWalletApiKey, ErrorStatusCarriesTheRawBodyCutTo500CodePoints) {
  // A JSON error body is not mined for its message: the raw text is quoted.
  const std::string long_body =
      R"({"message":"denied","pad":")" + std::string(300, 'x') + std::string("é") + std::string(400, 'y') + "\"}";
  const std::string small_body = R"({"error":{"message":"no"}})";
  // The long body has 27 code points, 300 x, the two-byte é, 400 y and 2 more, 730 in all, so it
  // is cut. The empty body leaves the prefix with nothing after it.
  for (const std::string& body : {small_body, long_body, std::string()}) {
    FakeService service;
    service.on("POST", std::string(kIssuePath), [&](const auto&) { return Response{401, body}; });
    auto issued = issue_wallet_api_key(client(), service.url(), "t");
    ASSERT_FALSE(issued.ok());
    // The expected excerpt comes from support::first_code_points, so the error must carry the same
    // cut that reply_excerpt makes: 500 code points here, or 501 bytes because é takes two.
    const std::string excerpt(support::first_code_points(body, 500));
    EXPECT_EQ(issued.error(), "Wallet API key issue failed with HTTP 401: " + excerpt);
  }
  // The cut counts code points, so the two-byte character is kept whole.
  EXPECT_EQ(support::code_point_count(reply_excerpt(long_body)), 500u);
  EXPECT_THAT(reply_excerpt(long_body), HasSubstr("é"));
}

TEST(IssueWalletApiKey, TransportFailureGivesTheClientsOneLineText) {
  // test_util::closed_port supplies a port that nothing listens on, so the connection fails before
  // any HTTP exchange.
  auto issued = issue_wallet_api_key(client(), "http://127.0.0.1:" + std::to_string(test_util::closed_port()), "t");
  ASSERT_FALSE(issued.ok());
  const std::string prefix = "Wallet API key issue request failed: ";
  EXPECT_THAT(issued.error(), StartsWith(prefix));
  // Only the client's summary, not its chain of causes.
  EXPECT_EQ(issued.error().find(": ", prefix.size()), std::string::npos) << issued.error();
}

}  // namespace
}  // namespace account
