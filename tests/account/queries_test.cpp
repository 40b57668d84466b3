/*
 * Runs the three account queries (user profile, wallet balance and per-engine discounts) against
 * an in-process fake HTTP service, then checks both the parsed results and the requests the
 * service recorded. Each test registers handlers by method and path, calls a query with signed-in
 * options and a pair of limits, and reads service.requests() afterwards to see what went over the
 * wire. Table tests build a fresh FakeService per case, so recorded requests never carry over
 * between cases. Tests of slow replies call hold() inside a handler and release() after the
 * queries return, and use the short limits so each call ends on its own.
 */
#include "account/queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "fake_service/test_util.h"
#include "support/text.h"

namespace account {
namespace {

using fake_service::FakeService;
using fake_service::RecordedRequest;
using fake_service::Response;
using test_util::closed_port;
using test_util::repeat;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Limits for services that do answer; the second member is the shared test patience, as opposed to
// the held-reply limit in kShortLimits below.
constexpr support::HttpLimits kTestLimits{std::chrono::milliseconds(2000), test_util::kPatience};
// Short enough that a reply that never comes ends the request quickly.
constexpr support::HttpLimits kShortLimits{std::chrono::milliseconds(2000), test_util::kHeldReplyLimit};

// Options carrying both a session token and an API key. The token wins, so every request made with
// these must carry "Bearer session-token".
account::AuthenticatedRouterOptions signed_in(const std::string& site_url) {
  return {site_url, std::string("session-token"), std::string("api-key")};
}

// The engine a discount request asked for.
std::string engine_of(const RecordedRequest& r) {
  // Takes the text after "engine=" up to the next '&' or the end of the query; 7 is the length of
  // "engine=". For "engine=openai&granularity=hour", start is 0 and end is 13, so substr(7, 6)
  // gives "openai". A query without the parameter yields the empty string.
  const auto start = r.query.find("engine=");
  if (start == std::string::npos) return "";
  const auto end = r.query.find('&', start);
  return r.query.substr(start + 7, end == std::string::npos ? std::string::npos : end - start - 7);
}

// ---- The user profile --------------------------------------------------------------------------

TEST(UserProfile, ReadsEveryFieldAndSendsTheAccountWithTheSiteHeaders) {
  FakeService service;
  // The reply pads userId and last_login_time with spaces and nests a second userId under data.
  // The asserts below therefore show trimming, reading an integer from a string, and that the
  // profile reads the top level rather than data.
  service.on("GET", "/api/user/me", [](const auto&) {
    return Response{200, R"({"userId":" u-1 ","username":"ann","email":"a@x.io","phonenumber":"138",
      "account_name":"Ann Co","last_login_time":" 1700000000 ","lastLoginSource":"web","data":{"userId":"inner"}})"};
  });
  // The site URL is normalized first: the API version, query and fragment go.
  const auto result = get_user_profile(signed_in(service.url("/v1/?tab=1#top")), kTestLimits);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->userId, "u-1");
  EXPECT_EQ(result->username, "ann");
  EXPECT_EQ(result->email, "a@x.io");
  EXPECT_EQ(result->phone, "138");
  EXPECT_EQ(result->accountName, "Ann Co");
  // last_login_time arrived as the string " 1700000000 "; it is trimmed and parsed as a whole
  // number.
  EXPECT_EQ(result->lastLoginTime, 1700000000);
  EXPECT_EQ(result->lastLoginSource, "web");

  // Exactly one request, with no query and no body: the /v1 path, the query and the fragment of
  // the site URL did not reach the request.
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/user/me");
  EXPECT_EQ(r.query, "");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("authorization"), "Bearer session-token");
  EXPECT_EQ(r.header("accept"), "application/json");
  // Origin is the bare normalized site and Referer is that site with a trailing slash, not the URL
  // that was passed in.
  EXPECT_EQ(r.header("origin"), service.url());
  EXPECT_EQ(r.header("referer"), service.url("/"));
  EXPECT_EQ(r.header("user-agent"), "Mozilla/5.0 KavuroDesktop/0.1.4");
}

TEST(UserProfile, ReadsTheTopLevelOfTheReplyOnly) {
  // When user_id is empty, the query must fail with the fixed user-id message; last_login is
  // compared only when the query succeeds.
  struct Case {
    std::string body;
    std::optional<std::string> user_id;  // none: the reply holds no usable user id
    std::optional<std::int64_t> last_login;
  };
  // Names are tried in order (userId, then user_id; lastLoginTime, then last_login_time). A string
  // value stops the user-id search even when it is blank, but a number does not. Neither data nor
  // a top-level array is searched. The login time must be a whole number: 1700000000.5 and 1.7e9
  // both give none, while a negative -5 is kept.
  const std::vector<Case> cases = {
      {R"({"user_id":"u-2"})", "u-2", std::nullopt},
      // A blank userId ends the search: user_id is never looked at.
      {R"({"userId":"  ","user_id":"u-3"})", std::nullopt, std::nullopt},
      // A number is no user id, so the next name is tried.
      {R"({"userId":42,"user_id":"u-4"})", "u-4", std::nullopt},
      {R"({"data":{"userId":"u-5"}})", std::nullopt, std::nullopt},
      {R"([{"userId":"u-6"}])", std::nullopt, std::nullopt},
      {R"({"userId":"u","lastLoginTime":"1700000000"})", "u", 1700000000},
      {R"({"userId":"u","lastLoginTime":1700000000.5})", "u", std::nullopt},
      {R"({"userId":"u","lastLoginTime":1.7e9})", "u", std::nullopt},
      // The first name present decides, even when its value is unusable.
      {R"({"userId":"u","lastLoginTime":null,"last_login_time":5})", "u", std::nullopt},
      {R"({"userId":"u","last_login_time":-5})", "u", -5},
  };
  // A fresh service per case keeps handlers and recorded requests apart. The handler captures c by
  // reference, which holds because each query finishes inside its own iteration.
  for (const Case& c : cases) {
    FakeService service;
    service.on("GET", "/api/user/me", [&](const auto&) { return Response{200, c.body}; });
    const auto result = get_user_profile(signed_in(service.url()), kTestLimits);
    if (!c.user_id) {
      ASSERT_FALSE(result.ok()) << c.body;
      EXPECT_EQ(result.error(), "User profile response did not contain user_id.") << c.body;
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.body << ": " << result.error();
    EXPECT_EQ(result->userId, *c.user_id) << c.body;
    EXPECT_EQ(result->lastLoginTime, c.last_login) << c.body;
  }
}

TEST(UserProfile, CredentialIsTheTokenElseTheKeyAndNothingIsSentWithout) {
  FakeService service;
  service.on("GET", "/api/user/me", [](const auto&) { return Response{200, R"({"userId":"u"})"}; });
  // A token of only white space counts as absent, so the key is used, trimmed from " key-1 " to
  // "key-1" in the Bearer header.
  account::AuthenticatedRouterOptions options{service.url(), std::string(" \t"), std::string(" key-1 ")};
  ASSERT_TRUE(get_user_profile(options, kTestLimits).ok());
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].header("authorization"), "Bearer key-1");

  // Neither absent nor blank credentials send anything: both fail before connecting, which the
  // single recorded request after the loop confirms.
  for (const auto& [token, key] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {std::nullopt, std::nullopt}, {std::string(""), std::string("  ")}}) {
    const auto result = get_user_profile({service.url(), token, key}, kTestLimits);
    ASSERT_FALSE(result.ok());
    // The fixed message for a query made without a usable credential.
    EXPECT_EQ(result.error(), "登录态已失效，请重新登录后再试。");
  }
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST(UserProfile, AnInvalidSiteUrlFailsFirst) {
  // Also without a credential: the site URL is checked before it.
  const auto result = get_user_profile({"not a url", std::nullopt, std::nullopt}, kTestLimits);
  ASSERT_FALSE(result.ok());
  // Only the prefix is compared; the rest of the message is the URL parser's own text.
  EXPECT_THAT(result.error(), StartsWith("Invalid site URL: "));
}

// ---- Replies the queries cannot use --------------------------------------------------------------

TEST(AccountQueries, FailedRepliesNameTheOperationAndThePlainStatus) {
  // expected holds "{}" where support::format puts each query's label. prefix_only cases end in
  // text from the JSON reader, so only their start is compared, and some text must follow it.
  struct Case {
    Response reply;
    std::string expected;  // the message of each query with its label in "{}"
    bool prefix_only = false;
  };
  // 500 two-byte characters make a body far past the cut. The 502 case expects "<html>" plus 234
  // é: 6 + 234 = 240 code points, not 240 bytes.
  const std::string html = "<html>" + repeat("é", 500) + "</html>";
  // The 401 case shows error.message is trimmed. The 500 case shows a blank error.message does not
  // fall back to the top-level message; the whole body is quoted instead.
  const std::vector<Case> cases = {
      // The front end takes "HTTP 401" for an expired session.
      {Response{401, R"({"error":{"message":"  token expired  "}})"}, "{} failed with HTTP 401: token expired"},
      {Response{500, R"({"error":{"message":" "},"message":"top"})"},
       R"({} failed with HTTP 500: {"error":{"message":" "},"message":"top"})"},
      {Response{502, html, "text/html"}, "{} failed with HTTP 502: <html>" + repeat("é", 234)},
      {Response{200, "<html>maintenance</html>", "text/html"}, "{} response was not valid JSON: ", true},
      {Response{200, ""}, "{} response was not valid JSON: ", true},
      {Response{200, R"({"userId":"u")"}, "{} response was not valid JSON: ", true},
  };
  for (const Case& c : cases) {
    FakeService service;
    // The same reply is served on all three paths, so one case checks the label each query puts in
    // its failure.
    for (const char* path : {"/api/user/me", "/v1/billing/me/balance", "/v1/billing/discounts"}) {
      service.on("GET", path, [&](const auto&) { return c.reply; });
    }
    const std::vector<std::pair<std::string, std::string>> outcomes = {
        {"User profile", get_user_profile(signed_in(service.url()), kTestLimits).error()},
        {"Wallet balance", get_wallet_balance(signed_in(service.url()), kTestLimits).error()},
        // The engine does not appear in a reply failure.
        {"Provider discounts", get_model_discounts(signed_in(service.url()), kTestLimits).error()},
    };
    for (const auto& [label, error] : outcomes) {
      // Fills the "{}" in the case text with this query's label, e.g. "{} failed with HTTP 401:
      // token expired" becomes "User profile failed with HTTP 401: token expired".
      const std::string expected = support::format(c.expected, {label});
      if (c.prefix_only) {
        EXPECT_THAT(error, StartsWith(expected)) << c.reply.body;
        EXPECT_GT(error.size(), expected.size()) << "the reader's own text is missing";
      } else {
        EXPECT_EQ(error, expected) << c.reply.body;
      }
    }
  }
}

TEST(AccountQueries, BrokenSlowAndEnormousRepliesEndWithinTheLimits) {
  FakeService service;
  // hold() keeps this reply from being sent until release(), so the profile call can only end when
  // the short limit runs out.
  service.on("GET", "/api/user/me", [&service](const auto&) {
    service.hold();
    return Response{200, R"({"userId":"u"})"};
  });
  // The wallet reply sends an unfinished body and then Cut; the discounts reply sends one and then
  // Stall. The asserts require both to be reported as invalid JSON rather than as a timeout.
  service.on("GET", "/v1/billing/me/balance", [](const auto&) {
    Response r{200};
    r.chunks = std::vector<std::string>{R"({"balance":)"};
    r.after = Response::After::Cut;
    return r;
  });
  service.on("GET", "/v1/billing/discounts", [](const auto&) {
    Response r{200};
    r.chunks = std::vector<std::string>{R"({"series":[)"};
    r.after = Response::After::Stall;
    return r;
  });
  ::testing::internal::CaptureStderr();
  const auto profile = get_user_profile(signed_in(service.url()), kShortLimits);
  const auto wallet = get_wallet_balance(signed_in(service.url()), kShortLimits);
  const auto discounts = get_model_discounts(signed_in(service.url()), kShortLimits);
  // Released only after all three calls have returned, so the held reply cannot arrive early.
  service.release();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(profile.error(), "User profile request failed: request timed out");
  // A body that breaks off reads as empty.
  ASSERT_FALSE(wallet.ok());
  EXPECT_THAT(wallet.error(), StartsWith("Wallet balance response was not valid JSON: "));
  ASSERT_FALSE(discounts.ok());
  EXPECT_THAT(discounts.error(), StartsWith("Provider discounts response was not valid JSON: "));

  FakeService big;
  // 800000 copies of an 11-byte tag make an 8.8 MB error body. The message still carries only its
  // first 240 characters; these are ASCII here, so a byte substr matches the code-point cut.
  const std::string huge = repeat("<p>down</p>", 800000);
  big.on("GET", "/v1/billing/me/balance", [&](const auto&) { return Response{503, huge, "text/html"}; });
  const auto refused = get_wallet_balance(signed_in(big.url()), kTestLimits);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Wallet balance failed with HTTP 503: " + huge.substr(0, 240));
}

TEST(AccountQueries, TransportFailuresUseTheClientsTopLevelText) {
  // closed_port() gives a port with no listener, so every query fails while connecting.
  const std::string site = "http://127.0.0.1:" + std::to_string(closed_port());
  EXPECT_EQ(get_user_profile(signed_in(site), kTestLimits).error(), "User profile request failed: connection failed");
  EXPECT_EQ(get_wallet_balance(signed_in(site), kTestLimits).error(),
            "Wallet balance request failed: connection failed");
  // Unlike reply failures, a transport failure in the discounts query names the engine; anthropic
  // is the first one asked.
  EXPECT_EQ(get_model_discounts(signed_in(site), kTestLimits).error(),
            "Provider discounts request failed for anthropic: connection failed");
}

// ---- The wallet --------------------------------------------------------------------------------

TEST(WalletBalance, ReadsEveryFieldFromTheDataObject) {
  FakeService service;
  service.on("GET", "/v1/billing/me/balance", [](const auto&) {
    // Values sit under data in mixed forms. "12.5" and "3e2" are strings parsed as numbers, 20 and
    // 1.25 are JSON numbers, currency is trimmed, and the deadline is a string read as an integer.
    return Response{200, R"({"code":0,"message":"ok","data":{"available_balance":"12.5","total_balance":20,
      "currency":" CNY ","user_id":"u-9","frozen_balance":1.25,"lifetimeSpent":"3e2","status":"active",
      "expired_time_deadline":"1800000000"}})"};
  });
  const auto result = get_wallet_balance(signed_in(service.url("/v1")), kTestLimits);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->availableBalance, 12.5);
  EXPECT_EQ(result->totalBalance, 20.0);
  // The reply has no balance member, so balance takes the available balance.
  EXPECT_EQ(result->balance, 12.5);
  EXPECT_EQ(result->currency, "CNY");
  EXPECT_EQ(result->userId, "u-9");
  EXPECT_EQ(result->frozenBalance, 1.25);
  EXPECT_EQ(result->lifetimeSpent, 300.0);
  EXPECT_EQ(result->status, "active");
  EXPECT_EQ(result->expiredTimeDeadline, 1800000000);

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The site URL ended in /v1, yet the path holds /v1 only once, so the version was removed before
  // the route was added.
  EXPECT_EQ(requests[0].path, "/v1/billing/me/balance");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer session-token");
  EXPECT_EQ(requests[0].header("origin"), service.url());
  EXPECT_EQ(requests[0].header("referer"), service.url("/"));
}

TEST(WalletBalance, BalancesCurrencyAndServiceErrors) {
  struct Case {
    std::string body;
    std::string outcome;  // "available/total/balance/currency" or the failure message
  };
  // std::to_string prints six decimals, so 5 becomes "5.000000"; an absent value prints as "-".
  auto text = [](const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("-"); };
  // Where available is absent, balance falls back to total. Currency is USD when it is missing,
  // blank or not a string. A non-zero integer code fails the query with message exactly as sent,
  // or with the fixed billing text when message is not a string.
  const std::vector<Case> cases = {
      {R"({"balance":5})", text(5) + "/-/" + text(5) + "/USD"},
      {R"({"balance":" 7.5 "})", text(7.5) + "/-/" + text(7.5) + "/USD"},
      // null ends the search of its names: neither available_balance nor balance is tried.
      {R"({"availableBalance":null,"available_balance":1,"balance":2,"totalBalance":10})",
       "-/" + text(10) + "/" + text(10) + "/USD"},
      {R"({"totalBalance":"x","availableBalance":"abc"})",
       "Wallet balance response did not contain available_balance or total_balance."},
      {R"({})", "Wallet balance response did not contain available_balance or total_balance."},
      {R"({"currency":"USD"})", "Wallet balance response did not contain available_balance or total_balance."},
      {R"({"balance":1,"currency":"   "})", text(1) + "/-/" + text(1) + "/USD"},
      {R"({"balance":1,"currency":7})", text(1) + "/-/" + text(1) + "/USD"},
      // `data` counts only when it is an object.
      {R"({"data":[1],"balance":2})", text(2) + "/-/" + text(2) + "/USD"},
      {R"({"data":{"totalBalance":3},"balance":2})", "-/" + text(3) + "/" + text(3) + "/USD"},
      {R"({"code":0,"data":{"availableBalance":4,"currency":"EUR"}})", text(4) + "/-/" + text(4) + "/EUR"},
      // The message is used as sent.
      {R"({"code":7,"message":"  quota  ","data":{"balance":1}})", "Wallet balance failed:   quota  "},
      {R"({"code":7,"message":""})", "Wallet balance failed: "},
      {R"({"code":-1,"message":3})", "Wallet balance failed: billing service returned an error"},
      {R"({"code":9223372036854775807})", "Wallet balance failed: billing service returned an error"},
      // Only an integer code in the signed 64-bit range counts.
      {R"({"code":18446744073709551615,"balance":1})", text(1) + "/-/" + text(1) + "/USD"},
      {R"({"code":1.0,"balance":1})", text(1) + "/-/" + text(1) + "/USD"},
      {R"({"code":"5","balance":1})", text(1) + "/-/" + text(1) + "/USD"},
      {R"({"code":null,"balance":1})", text(1) + "/-/" + text(1) + "/USD"},
      // The rule looks at the top level only.
      {R"({"data":{"code":5,"balance":1}})", text(1) + "/-/" + text(1) + "/USD"},
  };
  for (const Case& c : cases) {
    FakeService service;
    service.on("GET", "/v1/billing/me/balance", [&](const auto&) { return Response{200, c.body}; });
    const auto result = get_wallet_balance(signed_in(service.url()), kTestLimits);
    const std::string outcome =
        result.ok() ? text(result->availableBalance) + "/" + text(result->totalBalance) + "/" +
                          text(result->balance) + "/" + result->currency
                    : result.error();
    EXPECT_EQ(outcome, c.outcome) << c.body;
  }
}

// ---- The discounts -----------------------------------------------------------------------------

TEST(ModelDiscounts, AsksTheThreeEnginesInOrderAndReadsTheLatestPoint) {
  FakeService service;
  // anthropic answers through data with a padded string pct. openai answers at the top level with
  // generated_at. Every other engine, google here, answers with a last point that has no pct.
  service.on("GET", "/v1/billing/discounts", [](const RecordedRequest& r) {
    const std::string engine = engine_of(r);
    if (engine == "anthropic")
      return Response{200, R"({"code":0,"data":{"series":[{"pct":1},{"pct":" 12.5 "}],"generatedAt":"t1"}})"};
    if (engine == "openai") return Response{200, R"({"series":[{"pct":30}],"generated_at":" t2 "})"};
    return Response{200, R"({"series":[{"pct":5},{"time":"x"}]})"};
  });
  const auto result = get_model_discounts(signed_in(service.url()), kTestLimits);
  ASSERT_TRUE(result.ok()) << result.error();
  // 12.5 comes from the last point's trimmed string; the earlier pct of 1 is ignored.
  EXPECT_EQ(result->claude.latestPct, 12.5);
  // A usable last pct sets hasData, and generatedAt is taken from data or the top level in either
  // spelling.
  EXPECT_TRUE(result->claude.hasData);
  EXPECT_EQ(result->claude.generatedAt, "t1");
  EXPECT_EQ(result->gpt.latestPct, 30.0);
  EXPECT_TRUE(result->gpt.hasData);
  EXPECT_EQ(result->gpt.generatedAt, "t2");
  // An earlier point does not stand in for a last point without a pct.
  EXPECT_EQ(result->gemini.latestPct, std::nullopt);
  EXPECT_FALSE(result->gemini.hasData);
  EXPECT_EQ(result->gemini.generatedAt, std::nullopt);

  // Three requests, one per engine, in a fixed order, each with the same hourly two-day query and
  // the site headers.
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::vector<std::string> engines = {"anthropic", "openai", "google"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].path, "/v1/billing/discounts");
    EXPECT_EQ(requests[i].query, "engine=" + engines[i] + "&granularity=hour&days=2");
    EXPECT_EQ(requests[i].header("authorization"), "Bearer session-token");
    EXPECT_EQ(requests[i].header("referer"), service.url("/"));
  }
}

TEST(ModelDiscounts, SeriesWithoutAUsableLastPointHasNoData) {
  // Only an array series whose last element is an object with a numeric or numeric-text pct gives
  // data. When data is an object it is read instead of the top level, so the empty top-level
  // series in the last case is ignored.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {R"({"series":[]})", std::nullopt},
      {R"({"series":{"pct":3}})", std::nullopt},
      {R"({"series":"[{\"pct\":3}]"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([{"pct":3}])", std::nullopt},
      {R"({"series":[{"pct":3},{"pct":null}]})", std::nullopt},
      {R"({"series":[{"pct":3},{"pct":"n/a"}]})", std::nullopt},
      {R"({"series":[{"pct":3},7]})", std::nullopt},
      {R"({"series":[{"pct":-2.5}]})", -2.5},
      {R"({"data":{"series":[{"pct":"4"}]},"series":[]})", 4.0},
  };
  for (const auto& [body, pct] : cases) {
    FakeService service;
    service.on("GET", "/v1/billing/discounts", [&](const auto&) { return Response{200, body}; });
    const auto result = get_model_discounts(signed_in(service.url()), kTestLimits);
    ASSERT_TRUE(result.ok()) << body << ": " << result.error();
    // Every engine gets the same body, so all three summaries must agree.
    for (const auto* summary : {&result->claude, &result->gpt, &result->gemini}) {
      EXPECT_EQ(summary->latestPct, pct) << body;
      EXPECT_EQ(summary->hasData, pct.has_value()) << body;
    }
  }
}

TEST(ModelDiscounts, TheFirstFailingEngineEndsTheQuery) {
  struct Case {
    Response openai_reply;
    std::string expected;
  };
  // An HTTP failure reads like the other queries and names no engine. A non-zero code names the
  // engine, and " busy" keeps its leading space. Without a message the fixed discount text is
  // used.
  const std::vector<Case> cases = {
      {Response{500, R"({"message":"engine down"})"}, "Provider discounts failed with HTTP 500: engine down"},
      {Response{200, R"({"code":3,"message":" busy"})"}, "Provider discounts failed for openai:  busy"},
      {Response{200, R"({"code":3})"}, "Provider discounts failed for openai: provider discount service returned an error"},
  };
  for (const Case& c : cases) {
    FakeService service;
    // anthropic succeeds, so openai is the second request and the one that fails.
    service.on("GET", "/v1/billing/discounts", [&](const RecordedRequest& r) {
      if (engine_of(r) == "openai") return c.openai_reply;
      return Response{200, R"({"series":[{"pct":10}]})"};
    });
    const auto result = get_model_discounts(signed_in(service.url()), kTestLimits);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u) << "google must never be asked";
    EXPECT_EQ(engine_of(requests[0]), "anthropic");
    EXPECT_EQ(engine_of(requests[1]), "openai");
  }
}

TEST(ModelDiscounts, AnEngineThatDoesNotAnswerNamesItself) {
  FakeService service;
  service.on("GET", "/v1/billing/discounts", [&service](const RecordedRequest& r) {
    // Only google's reply is held, so the first two engines succeed and the third times out under
    // the short limits.
    if (engine_of(r) == "google") service.hold();
    return Response{200, R"({"series":[]})"};
  });
  const auto result = get_model_discounts(signed_in(service.url()), kShortLimits);
  // Release after the call so the held handler can finish before the service is destroyed.
  service.release();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Provider discounts request failed for google: request timed out");
}

}  // namespace
}  // namespace account
