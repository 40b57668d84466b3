#include "account/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "account/service_reply.h"
#include "fake_service/fake_service.h"
#include "fake_service/test_util.h"

namespace account {
namespace {

using fake_service::FakeService;
using fake_service::Response;
using nlohmann::json;
using support::format_request_error;
using support::HttpClient;
using support::HttpLimits;
using support::Method;
using support::Request;
using support::SendResult;
using test_util::repeat;
using ::testing::HasSubstr;
using ::testing::Not;

// Short limits so that replies that never come end quickly.
constexpr HttpLimits kShortLimits{std::chrono::milliseconds(2000), test_util::kHeldReplyLimit};
constexpr HttpLimits kTestLimits{std::chrono::milliseconds(2000), test_util::kPatience};

HttpClient client(HttpLimits limits = kTestLimits) {
  auto built = auth_http_client(limits);
  EXPECT_TRUE(built.ok());
  return built.value();
}

// ---- The client against the fake service -------------------------------------------------------

TEST(AuthHttpClient, DefaultsToTheProductLimitsAndUserAgent) {
  auto built = auth_http_client();
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->limits().connect, std::chrono::milliseconds(8000));
  EXPECT_EQ(built->limits().total, std::chrono::milliseconds(20000));
  EXPECT_EQ(user_agent(), "Mozilla/5.0 KavuroDesktop/0.1.4");
}

TEST(RequestPattern, SendsBearerJsonBodyAndSiteHeaders) {
  FakeService service;
  service.on("POST", "/api/v1/telemetry/events", [](const auto&) { return Response{200, R"({"ok":true})"}; });

  Request request(Method::Post, service.url("/api/v1/telemetry/events?x=1"));
  request.bearer("tok-1").json(json{{"zeta", 1}, {"alpha", json{{"b", 2}, {"a", "é"}}}});
  with_auth_origin_headers(request, "https://kavuro.com/app");
  const SendResult sent = client().send(request);
  ASSERT_TRUE(sent.ok()) << format_request_error(sent.error());
  ASSERT_TRUE(read_json_reply(sent.reply(), "Telemetry").ok());

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/v1/telemetry/events");
  EXPECT_EQ(r.query, "x=1");
  EXPECT_EQ(r.body, R"({"alpha":{"a":"é","b":2},"zeta":1})");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("Origin"), "https://kavuro.com");
  EXPECT_EQ(r.header("Referer"), "https://kavuro.com/app/");
  EXPECT_EQ(r.header("User-Agent"), "Mozilla/5.0 KavuroDesktop/0.1.4");
  EXPECT_EQ(r.header("Expect"), std::nullopt);
}

TEST(RequestPattern, GetCarriesNoBody) {
  FakeService service;
  service.on("GET", "/api/user/me", [](const auto&) { return Response{200, R"({"userId":"u1"})"}; });
  const SendResult sent = client().send(Request(Method::Get, service.url("/api/user/me")));
  ASSERT_TRUE(sent.ok());
  const auto value = read_json_reply(sent.reply(), "User profile");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(pick_string(*value, {"userId", "user_id"}), "u1");
  const auto r = service.requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("Content-Type"), std::nullopt);
}

TEST(RequestPattern, RefusesHeaderValuesThatWouldStartAnotherHeader) {
  FakeService service;
  service.on("GET", "/x", [](const auto&) { return Response{200, "{}"}; });
  for (const std::string& credential :
       std::vector<std::string>{"abc\r\nX-Injected: 1", "abc\ndef", std::string("abc\0d", 5)}) {
    Request request(Method::Get, service.url("/x"));
    request.bearer(credential);
    const SendResult sent = client().send(request);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().text(), "invalid request header");
    // The credential itself never enters the error text.
    EXPECT_THAT(format_request_error(sent.error()), Not(HasSubstr("abc")));
  }
  EXPECT_TRUE(service.requests().empty());
}

struct ErrorReplyCase {
  std::string name;
  int status;
  std::string body;
  std::string content_type;
  std::string expected;
};

TEST(ReadJsonReply, ErrorStatusesCarryTheExtractedMessage) {
  const std::string html = "<html>" + repeat("x", 1000) + "</html>";
  const std::string blank_inner = R"({"error":{"message":" "},"message":"top level"})";
  const std::vector<ErrorReplyCase> cases = {
      {"error.message", 404, R"({"error":{"message":"  not here  "}})", "application/json",
       "User profile failed with HTTP 404: not here"},
      {"message", 401, R"({"message":"\tsession expired\n"})", "application/json",
       "User profile failed with HTTP 401: session expired"},
      {"error.message wins", 400, R"({"error":{"message":"inner"},"message":"outer"})", "application/json",
       "User profile failed with HTTP 400: inner"},
      {"non-text error.message falls back", 400, R"({"error":{"message":7},"message":"outer"})", "application/json",
       "User profile failed with HTTP 400: outer"},
      {"blank error.message ends the search", 500, blank_inner, "application/json",
       "User profile failed with HTTP 500: " + blank_inner},
      {"plain text", 503, "  Service Unavailable \n", "text/plain",
       "User profile failed with HTTP 503: Service Unavailable"},
      {"html", 502, html, "text/html", "User profile failed with HTTP 502: " + html.substr(0, 240)},
      {"empty", 500, "", "text/plain", "User profile failed with HTTP 500: "},
      {"json array", 422, R"(["bad"])", "application/json", R"(User profile failed with HTTP 422: ["bad"])"},
      {"redirect is not followed", 302, "", "text/plain", "User profile failed with HTTP 302: "},
  };
  FakeService service;
  for (const auto& c : cases) {
    service.on("GET", "/api/user/me", [&c](const auto&) {
      Response r{c.status, c.body, c.content_type};
      if (c.status == 302) r.headers.emplace_back("Location", "/elsewhere");
      return r;
    });
    const SendResult sent = client().send(Request(Method::Get, service.url("/api/user/me")));
    ASSERT_TRUE(sent.ok()) << c.name;
    EXPECT_EQ(sent.reply().status, c.status) << c.name;
    const auto value = read_json_reply(sent.reply(), "User profile");
    ASSERT_FALSE(value.ok()) << c.name;
    EXPECT_EQ(value.error(), c.expected) << c.name;
  }
}

TEST(ReadJsonReply, SuccessBodiesMustBeOneJsonValue) {
  struct Case {
    std::string body;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"", false},     {"  \n", false},    {R"({"a":1} x)", false}, {"<html></html>", false}, {R"( {"a":1} )", true},
      {"[1,2]", true}, {"\"text\"", true}, {"null", true},
  };
  FakeService service;
  for (const auto& c : cases) {
    service.on("GET", "/v1/billing/me/balance", [&c](const auto&) { return Response{200, c.body}; });
    const SendResult sent = client().send(Request(Method::Get, service.url("/v1/billing/me/balance")));
    ASSERT_TRUE(sent.ok());
    const auto value = read_json_reply(sent.reply(), "Wallet balance");
    EXPECT_EQ(value.ok(), c.ok) << c.body;
    if (!c.ok) {
      EXPECT_THAT(value.error(), ::testing::StartsWith("Wallet balance response was not valid JSON: ")) << c.body;
      EXPECT_THAT(value.error(), Not(HasSubstr("json.exception"))) << c.body;
    }
  }
}

TEST(ReadJsonReply, ArrayReplyHoldsNoKeys) {
  FakeService service;
  service.on("GET", "/list", [](const auto&) { return Response{201, R"([{"a":"x"}])"}; });
  const SendResult sent = client().send(Request(Method::Get, service.url("/list")));
  ASSERT_TRUE(sent.ok());
  const auto value = read_json_reply(sent.reply(), "Provider discounts");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(pick_string(*value, {"a"}), std::nullopt);
  EXPECT_EQ(pick_f64(*value, {"a"}), std::nullopt);
  EXPECT_EQ(pick_i64(*value, {"a"}), std::nullopt);
  EXPECT_EQ(pick_u64(*value, {"a"}), std::nullopt);
  EXPECT_EQ(&payload_data(*value), &*value);
}

TEST(ReadJsonReply, InvalidUtf8InTheBodyIsReplaced) {
  FakeService service;
  service.on("GET", "/e", [](const auto&) { return Response{400, "bad \xff byte", "text/plain"}; });
  const SendResult sent = client().send(Request(Method::Get, service.url("/e")));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(read_json_reply(sent.reply(), "User profile").error(),
            "User profile failed with HTTP 400: bad \uFFFD byte");
}

// ---- A body cut short --------------------------------------------------------------------------

TEST(Transport, BodyThatStallsAfterTheHeadReadsAsEmpty) {
  FakeService service;
  service.on("GET", "/ok", [](const auto&) {
    Response r{200};
    r.chunks = std::vector<std::string>{R"({"partial":)"};
    r.after = Response::After::Stall;
    return r;
  });
  service.on("GET", "/denied", [](const auto&) {
    Response r{401};
    r.chunks = std::vector<std::string>{R"({"message":"no")"};
    r.after = Response::After::Stall;
    return r;
  });
  const SendResult ok = client(kShortLimits).send(Request(Method::Get, service.url("/ok")));
  ASSERT_TRUE(ok.ok()) << format_request_error(ok.error());
  EXPECT_EQ(ok.reply().status, 200);
  ASSERT_TRUE(ok.reply().body_error.has_value());
  EXPECT_EQ(ok.reply().body_error->text(), "request timed out");
  EXPECT_EQ(ok.reply().text(), "");
  EXPECT_THAT(read_json_reply(ok.reply(), "Wallet balance").error(),
              ::testing::StartsWith("Wallet balance response was not valid JSON: "));

  const SendResult denied = client(kShortLimits).send(Request(Method::Get, service.url("/denied")));
  ASSERT_TRUE(denied.ok());
  EXPECT_EQ(read_json_reply(denied.reply(), "User profile").error(), "User profile failed with HTTP 401: ");
}

// ---- Site headers ------------------------------------------------------------------------------

TEST(WithAuthOriginHeaders, OriginFormOfTheSiteUrl) {
  struct Case {
    std::string site, origin, referer;
  };
  const std::vector<Case> cases = {
      {"https://kavuro.com", "https://kavuro.com", "https://kavuro.com/"},
      {"https://KAVURO.com:8443/app?q=1#f", "https://kavuro.com:8443", "https://KAVURO.com:8443/app?q=1#f/"},
      {"https://user:pw@host.example/x", "https://user:pw@host.example", "https://user:pw@host.example/x/"},
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173", "http://127.0.0.1:5173/"},
      {"not a url//", "not a url", "not a url///"},
  };
  for (const auto& c : cases) {
    Request request(Method::Get, "http://127.0.0.1/");
    request.header("Accept", "*/*");
    with_auth_origin_headers(request, c.site);
    ASSERT_EQ(request.headers.size(), 3u) << c.site;  // "accept" replaced "Accept"
    EXPECT_EQ(request.headers[0].value, "application/json");
    EXPECT_EQ(request.headers[1].name, "origin");
    EXPECT_EQ(request.headers[1].value, c.origin) << c.site;
    EXPECT_EQ(request.headers[2].name, "referer");
    EXPECT_EQ(request.headers[2].value, c.referer) << c.site;
  }
}

TEST(Timestamp, WholeSecondsWithZeroBeforeTheEpoch) {
  using std::chrono::system_clock;
  EXPECT_EQ(timestamp(system_clock::time_point(std::chrono::milliseconds(1700000000999))), "1700000000");
  EXPECT_EQ(timestamp(system_clock::time_point(std::chrono::seconds(-86400))), "0");
  EXPECT_EQ(timestamp(system_clock::time_point(std::chrono::milliseconds(-500))), "0");
  EXPECT_EQ(timestamp(system_clock::time_point()), "0");
  const std::string now = timestamp();
  EXPECT_FALSE(now.empty());
  EXPECT_NE(now.front(), '0');
  EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace account
