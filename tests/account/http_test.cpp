/*
 * Tests the HTTP layer under the account calls: a client with connect and total limits, Requests
 * with bearer, JSON and site headers, and the reading of replies into JSON. send yields a
 * SendResult holding either a reply (status, text and an optional body_error) or a RequestError
 * whose chain of causes format_request_error flattens. stream hands body chunks to a callback that
 * may stop early. The pickers and payload_data read values out of parsed replies. The remaining
 * tests cover small helpers: the normalizers, account_credential and timestamp. Most tests run
 * against a FakeService whose handlers can answer, hold, stall or cut a reply.
 */
#include "account/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "fake_service/test_util.h"

namespace account {
namespace {

using fake_service::FakeService;
using fake_service::Response;
using nlohmann::json;
using test_util::closed_port;
using test_util::repeat;
using ::testing::HasSubstr;
using ::testing::Not;

// Short limits so that replies that never come end quickly.
constexpr HttpLimits kShortLimits{std::chrono::milliseconds(2000), test_util::kHeldReplyLimit};
// Ordinary limits for tests whose replies arrive. kShortLimits above bounds the tests that wait on
// a held or stalled reply.
constexpr HttpLimits kTestLimits{std::chrono::milliseconds(2000), test_util::kPatience};

// A failed build marks the current test failed rather than aborting it.
HttpClient client(HttpLimits limits = kTestLimits) {
  auto built = auth_http_client(limits);
  EXPECT_TRUE(built.ok());
  return built.value();
}

// ---- The client against the fake service -------------------------------------------------------

TEST(AuthHttpClient, DefaultsToTheProductLimitsAndUserAgent) {
  auto built = auth_http_client();
  ASSERT_TRUE(built.ok());
  // The defaults are 8 seconds to connect and 20 seconds for the whole exchange.
  EXPECT_EQ(built->limits().connect, std::chrono::milliseconds(8000));
  EXPECT_EQ(built->limits().total, std::chrono::milliseconds(20000));
  EXPECT_EQ(user_agent(), "Mozilla/5.0 KavuroDesktop/0.1.4");
}

TEST(RequestPattern, SendsBearerJsonBodyAndSiteHeaders) {
  FakeService service;
  service.on("POST", "/api/v1/telemetry/events", [](const auto&) { return Response{200, R"({"ok":true})"}; });

  Request request(Method::Post, service.url("/api/v1/telemetry/events?x=1"));
  // The JSON body is serialized with keys sorted ("alpha" before "zeta", "a" before "b"), and "é"
  // stays as raw UTF-8 rather than being escaped.
  request.bearer("tok-1").json(json{{"zeta", 1}, {"alpha", json{{"b", 2}, {"a", "é"}}}});
  // Origin keeps only the scheme and host of the site, dropping "/app". Referer keeps the full
  // site and appends "/".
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
  // The body is sent without an Expect header, so the server is not asked for an interim reply
  // before receiving it.
  EXPECT_EQ(r.header("Expect"), std::nullopt);
}

// A GET sends neither a body nor a Content-Type. pick_string returns the first listed key that
// holds text.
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

// Bearer values containing CR, LF or NUL are refused before anything is sent. The error text is
// generic, leaves the credential out even when formatted in full, and the service records no
// request.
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

// For a non-success status, read_json_reply fails with "<label> failed with HTTP <status>:
// <message>". The message is a trimmed error.message, otherwise a trimmed message. A non-string
// error.message falls through, but a blank string ends the search and the whole body is used.
// Non-JSON bodies are trimmed and cut to 240 characters, and an empty body leaves the message
// empty.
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
    // Registering the route again serves this case's reply, as the status check confirms. The
    // handler reads the case by reference while the request runs.
    service.on("GET", "/api/user/me", [&c](const auto&) {
      Response r{c.status, c.body, c.content_type};
      // A 302 with a Location header is returned as is, proving redirects are not followed.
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

// A success body must parse as exactly one JSON value; surrounding whitespace is allowed. Empty
// bodies, trailing text and HTML fail. Scalars and null are accepted. The error text shows no
// library exception identifier.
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

// A 201 counts as success. An array has no keys, so every picker gives nothing, and payload_data
// returns the value itself, at the same address.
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

// An invalid UTF-8 byte in the body becomes U+FFFD in the reported message.
TEST(ReadJsonReply, InvalidUtf8InTheBodyIsReplaced) {
  FakeService service;
  service.on("GET", "/e", [](const auto&) { return Response{400, "bad \xff byte", "text/plain"}; });
  const SendResult sent = client().send(Request(Method::Get, service.url("/e")));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(read_json_reply(sent.reply(), "User profile").error(),
            "User profile failed with HTTP 400: bad \uFFFD byte");
}

// ---- Transport failures ------------------------------------------------------------------------

TEST(Transport, NoReplyHeadWithinTheLimitIsATimeout) {
  // hold() keeps the reply from being sent, so with the short limits send fails as "request timed
  // out". The formatted chain adds a cause that mentions milliseconds.
  FakeService service;
  service.on("GET", "/slow", [&service](const auto&) {
    service.hold();
    return Response{200, "{}"};
  });
  const SendResult sent = client(kShortLimits).send(Request(Method::Get, service.url("/slow")));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text(), "request timed out");
  const std::string full = format_request_error(sent.error());
  EXPECT_THAT(full, ::testing::StartsWith("request timed out: "));
  EXPECT_THAT(full, HasSubstr("milliseconds"));
}

// When the status head arrives and the body then stalls, send still succeeds. The reply carries
// body_error and empty text. The 200 case therefore fails as invalid JSON, while the 401 case
// reports an empty message.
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

TEST(Transport, RefusedConnectionNamesTheUnderlyingFailureOnce) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/user/me";
  const SendResult sent = client().send(Request(Method::Get, url));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text(), "connection failed");
  const std::string full = format_request_error(sent.error());
  EXPECT_THAT(full, ::testing::StartsWith("connection failed: "));
  // The refused-connection cause appears exactly once in the formatted text, although the
  // underlying causes may name it more than once.
  const auto first = full.find("Connection refused");
  ASSERT_NE(first, std::string::npos) << full;
  EXPECT_EQ(full.find("Connection refused", first + 1), std::string::npos) << full;
}

TEST(Transport, UnsupportedSchemeIsRefused) {
  // A non-HTTP scheme is rejected as an invalid URL before any connection is attempted.
  const SendResult sent = client().send(Request(Method::Get, "file:///etc/passwd"));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text(), "invalid request URL");
}

// ---- Streamed bodies ---------------------------------------------------------------------------

TEST(Stream, StopsAtTheCallersRequest) {
  FakeService service;
  service.on("POST", "/v1/responses", [](const auto&) {
    Response r{200};
    r.content_type = "text/event-stream";
    r.chunks = std::vector<std::string>{"data: one\n\n"};
    // The rest never comes: only stopping ends the exchange before the limit.
    r.after = Response::After::Stall;
    return r;
  });
  std::vector<std::string> seen;
  const StreamResult result = client().stream(Request(Method::Post, service.url("/v1/responses")),
                                              [&](std::uint16_t status, std::string_view chunk) {
                                                EXPECT_EQ(status, 200);
                                                seen.emplace_back(chunk);
                                                // Returning false after the first chunk stops the
                                                // exchange. The result shows the 200 status, stopped
                                                // set and no error. Without stopping, the stalled
                                                // reply would run until the total limit.
                                                return false;
                                              });
  EXPECT_EQ(result.status, 200);
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.error.has_value()) << format_request_error(*result.error);
  EXPECT_EQ(seen, std::vector<std::string>{"data: one\n\n"});
}

TEST(Stream, ReadsToTheEndAndReportsACutBody) {
  FakeService service;
  service.on("POST", "/whole", [](const auto&) {
    Response r{200};
    r.chunks = std::vector<std::string>{"a", "b"};
    return r;
  });
  service.on("POST", "/cut", [](const auto&) {
    Response r{200};
    r.chunks = std::vector<std::string>{"a"};
    r.after = Response::After::Cut;
    return r;
  });
  std::string body;
  const auto collect = [&body](std::uint16_t, std::string_view chunk) {
    body.append(chunk);
    // Returning true keeps reading. Both requests share body, but it is checked only after the
    // first.
    return true;
  };
  const StreamResult whole = client().stream(Request(Method::Post, service.url("/whole")), collect);
  EXPECT_EQ(whole.status, 200);
  EXPECT_FALSE(whole.stopped);
  EXPECT_FALSE(whole.error.has_value());
  EXPECT_EQ(body, "ab");

  // A connection closed mid-body still reports the 200 status, along with a "connection broken"
  // error.
  const StreamResult cut = client().stream(Request(Method::Post, service.url("/cut")), collect);
  EXPECT_EQ(cut.status, 200);
  ASSERT_TRUE(cut.error.has_value());
  EXPECT_EQ(cut.error->text(), "connection broken");
}

// When the connection fails before any head arrives, the result has no status and the callback is
// never called.
TEST(Stream, FailureBeforeTheHeadHasNoStatus) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/messages";
  bool called = false;
  const StreamResult result = client().stream(Request(Method::Post, url), [&](std::uint16_t, std::string_view) {
    called = true;
    return true;
  });
  EXPECT_FALSE(result.status.has_value());
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->text(), "connection failed");
  EXPECT_FALSE(called);
}

// ---- Site headers ------------------------------------------------------------------------------

TEST(WithAuthOriginHeaders, OriginFormOfTheSiteUrl) {
  struct Case {
    std::string site, origin, referer;
  };
  // Origin lowercases the host, drops path, query and fragment, and keeps the port and userinfo.
  // Referer is the site text unchanged plus "/", even after a query or fragment. For unparseable
  // text, the trailing "//" is dropped from the origin.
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
    // Header names match without regard to case. The earlier "Accept" is replaced in its slot by
    // "accept", so three headers remain and accept stays first.
    ASSERT_EQ(request.headers.size(), 3u) << c.site;  // "accept" replaced "Accept"
    EXPECT_EQ(request.headers[0].value, "application/json");
    EXPECT_EQ(request.headers[1].name, "origin");
    EXPECT_EQ(request.headers[1].value, c.origin) << c.site;
    EXPECT_EQ(request.headers[2].name, "referer");
    EXPECT_EQ(request.headers[2].value, c.referer) << c.site;
  }
}

// ---- Error replies -----------------------------------------------------------------------------

TEST(ExtractResponseMessage, CutsAt240CodePointsNeverInsideOne) {
  // Plain-text bodies are trimmed and then cut to 240 characters, each multi-byte character
  // counting as one. 300 two-byte "é" give 240, 241 four-byte emoji give 240, and exactly 240 are
  // kept whole.
  const std::string two_byte = repeat("é", 300);
  const std::string four_byte = repeat("😀", 241);
  const std::string exact = repeat("字", 240);
  EXPECT_EQ(extract_response_message(two_byte), repeat("é", 240));
  EXPECT_EQ(extract_response_message("  " + four_byte + "  "), repeat("😀", 240));
  EXPECT_EQ(extract_response_message(exact), exact);
  // White space is trimmed before the cut, so it does not take up the allowance.
  EXPECT_EQ(extract_response_message("\u3000\n" + repeat("a", 250)), repeat("a", 240));
  // A message found in the JSON is not cut.
  const std::string long_message = repeat("m", 300);
  EXPECT_EQ(extract_response_message(json{{"message", long_message}}.dump()), long_message);
}

// The code comes from error.code when that member exists, as text that is trimmed, may carry a
// plus, holds digits only and fits 0..65535. Otherwise it comes from a top-level integer in the
// same range. A present error.code, even null, blocks the fallback, while an error object without
// code, or a string error, allows it. 429.0, arrays and non-JSON give nothing.
TEST(ExtractResponseErrorCode, ReadsTheChosenMember) {
  struct Case {
    std::string body;
    std::optional<std::uint16_t> expected;
  };
  const std::vector<Case> cases = {
      {R"({"error":{"code":"429"}})", 429},
      {R"({"error":{"code":" +42 "}})", 42},
      {R"({"error":{"code":"-1"}})", std::nullopt},
      {R"({"error":{"code":"4 2"}})", std::nullopt},
      {R"({"error":{"code":"65536"}})", std::nullopt},
      {R"({"error":{"code":""}})", std::nullopt},
      {R"({"code":70000})", std::nullopt},
      {R"({"code":65535})", 65535},
      {R"({"code":0})", 0},
      {R"({"code":-3})", std::nullopt},
      {R"({"code":429.0})", std::nullopt},
      {R"({"error":{"code":null},"code":5})", std::nullopt},
      {R"({"error":{"message":"x"},"code":5})", 5},
      {R"({"error":"text","code":6})", 6},
      {R"([{"code":1}])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_response_error_code(c.body), c.expected) << c.body;
}

// error.type is used when the error object holds it, otherwise the top-level type. A blank or
// non-string inner type gives nothing without falling back, and a blank outer type gives nothing
// too.
TEST(ExtractResponseErrorType, UsableTextOnlyWithoutFallbackFromAPresentInnerType) {
  struct Case {
    std::string body;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {R"({"error":{"type":" insufficient_balance "}})", "insufficient_balance"},
      {R"({"error":{"message":"x"},"type":"outer"})", "outer"},
      {R"({"error":{"type":" "},"type":"outer"})", std::nullopt},
      {R"({"error":{"type":3},"type":"outer"})", std::nullopt},
      {R"({"type":""})", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_response_error_type(c.body), c.expected) << c.body;
}

// ---- format_request_error ----------------------------------------------------------------------

TEST(FormatRequestError, WalksTheChainWithoutRepeatingACause) {
  const RequestError lone("request timed out");
  EXPECT_EQ(format_request_error(lone), "request timed out");

  // The summary is followed by each cause, joined with ": ". A cause whose whole text already
  // occurs in what has been written is skipped, as are empty texts. So "(os error 111)" text is
  // kept, but the innermost "connection failed" is dropped.
  const RequestError chain("connection failed", RequestError("Failed to connect to host: Connection refused",
                                                             RequestError("Connection refused (os error 111)",
                                                                          RequestError("connection failed"))));
  // The innermost cause repeats the summary and is left out; "Connection refused" alone is no
  // repetition of a whole cause text.
  EXPECT_EQ(format_request_error(chain),
            "connection failed: Failed to connect to host: Connection refused: Connection refused (os error 111)");

  // The cause text occurs inside the summary, so only the summary is printed.
  const RequestError contained("error sending request: dns lookup failed", RequestError("dns lookup failed"));
  EXPECT_EQ(format_request_error(contained), "error sending request: dns lookup failed");

  const RequestError empty_cause("summary", RequestError("", RequestError("root")));
  EXPECT_EQ(format_request_error(empty_cause), "summary: root");
}

// ---- Pickers -----------------------------------------------------------------------------------

TEST(PickString, FirstStringMemberDecides) {
  struct Case {
    json value;
    std::optional<std::string> expected;
  };
  // The first key holding a string decides, after trimming. A blank string gives nothing without
  // trying later keys, non-string members are skipped, and a non-object gives nothing.
  const std::vector<Case> cases = {
      {json{{"a", 5}, {"b", "x"}}, "x"},
      {json{{"a", " "}, {"b", "x"}}, std::nullopt},
      {json{{"a", " y "}, {"b", "x"}}, "y"},
      {json{{"a", nullptr}, {"b", json::array()}}, std::nullopt},
      {json{{"b", "x"}}, "x"},
      {json{{"c", "x"}}, std::nullopt},
      {json("a"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_string(c.value, {"a", "b"}), c.expected) << c.value.dump();
}

TEST(PickF64, FirstPresentMemberDecides) {
  struct Case {
    json value;
    std::optional<double> expected;
  };
  // The first present key decides, even when it is null. Numbers convert directly. Strings are
  // trimmed and must parse whole as a decimal with an optional sign, a leading or trailing dot and
  // an exponent. Comma, hex, a lone dot, a dangling exponent and booleans fail.
  const std::vector<Case> cases = {
      {json{{"a", nullptr}, {"b", 3}}, std::nullopt},
      {json{{"a", " 2.5 "}}, 2.5},
      {json{{"a", 7}}, 7.0},
      {json{{"a", -7}}, -7.0},
      {json{{"a", 1.25}}, 1.25},
      {json{{"a", "abc"}}, std::nullopt},
      {json{{"a", ""}}, std::nullopt},
      {json{{"a", "1,5"}}, std::nullopt},
      {json{{"a", "0x10"}}, std::nullopt},
      {json{{"a", "+1e3"}}, 1000.0},
      {json{{"a", "-.5"}}, -0.5},
      {json{{"a", "5."}}, 5.0},
      {json{{"a", "."}}, std::nullopt},
      {json{{"a", "1e"}}, std::nullopt},
      {json{{"a", true}}, std::nullopt},
      {json{{"b", "4"}}, 4.0},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_f64(c.value, {"a", "b"}), c.expected) << c.value.dump();

  EXPECT_EQ(pick_f64(json{{"a", "-Infinity"}}, {"a"}), -HUGE_VAL);
  EXPECT_EQ(pick_f64(json{{"a", "INF"}}, {"a"}), HUGE_VAL);
  // Overflow such as "1e400" becomes infinity, and infinity and NaN spellings are accepted.
  EXPECT_EQ(pick_f64(json{{"a", "1e400"}}, {"a"}), HUGE_VAL);
  const auto nan = pick_f64(json{{"a", "NaN"}}, {"a"});
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(PickI64, FirstPresentMemberDecides) {
  struct Case {
    json value;
    std::optional<std::int64_t> expected;
  };
  // Strings are trimmed and may carry one sign before the digits. Floats, even 5.0, fail. The
  // accepted range is exactly that of int64: the minimum parses, while one past either end, or an
  // unsigned value above the maximum, gives nothing. A present null decides.
  const std::vector<Case> cases = {
      {json{{"a", "-42"}}, -42},
      {json{{"a", " +42 "}}, 42},
      {json{{"a", "-"}}, std::nullopt},
      {json{{"a", "+"}}, std::nullopt},
      {json{{"a", ""}}, std::nullopt},
      {json{{"a", "+-1"}}, std::nullopt},
      {json{{"a", "1.0"}}, std::nullopt},
      {json{{"a", 5.0}}, std::nullopt},
      {json{{"a", 18446744073709551615ull}}, std::nullopt},
      {json{{"a", 9223372036854775807ll}}, 9223372036854775807ll},
      {json{{"a", "9223372036854775808"}}, std::nullopt},
      {json{{"a", "-9223372036854775808"}}, std::numeric_limits<std::int64_t>::min()},
      {json{{"a", "-9223372036854775809"}}, std::nullopt},
      {json{{"a", -3}}, -3},
      {json{{"a", nullptr}, {"b", 1}}, std::nullopt},
      {json{{"b", 1}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_i64(c.value, {"a", "b"}), c.expected) << c.value.dump();
}

TEST(PickU64, FirstNonNegativeIntegerMemberDecides) {
  struct Case {
    json value;
    std::optional<std::uint64_t> expected;
  };
  // Members that are not non-negative integers are skipped, null included, so -1 falls through to
  // 300. Strings never count, so "1" does not rescue the 3.0 case. Zero is a valid value.
  const std::vector<Case> cases = {
      {json{{"a", -1}, {"b", 300}}, 300},
      {json{{"a", "300"}}, std::nullopt},
      {json{{"a", 3.0}, {"b", "1"}}, std::nullopt},
      {json{{"a", 18446744073709551615ull}}, 18446744073709551615ull},
      {json{{"a", 0}, {"b", 9}}, 0},
      {json{{"a", nullptr}, {"b", 2}}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_u64(c.value, {"a", "b"}), c.expected) << c.value.dump();
}

// The "data" member is returned by reference only when it is an object; otherwise the value itself
// is returned. Addresses are compared to show that no copy is made.
TEST(PayloadData, UnwrapsOnlyAnObject) {
  const json wrapped = json::parse(R"({"data":{"balance":1},"code":0})");
  EXPECT_EQ(&payload_data(wrapped), &wrapped["data"]);
  const json array_data = json::parse(R"({"data":[1],"balance":2})");
  EXPECT_EQ(&payload_data(array_data), &array_data);
  const json not_object = json::array({1});
  EXPECT_EQ(&payload_data(not_object), &not_object);
}

// ---- Normalizers -------------------------------------------------------------------------------

TEST(Normalizers, TrimAndRequire) {
  // Trimming covers U+3000 as well, and a blank result becomes absent. Inner spaces are kept.
  EXPECT_EQ(normalize_optional(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_optional(std::string(" \u3000")), std::nullopt);
  EXPECT_EQ(normalize_optional(std::string(" a b ")), "a b");

  // Blank required input yields the field label followed by a fixed suffix.
  EXPECT_EQ(normalize_required("  13800000000 ", "手机号").value(), "13800000000");
  const auto blank = normalize_required("\t\n", "验证码");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "验证码不能为空。");
}

// A trimmed session token is preferred. A blank or absent token falls back to the trimmed API key,
// and when both are blank or absent a fixed error asks the user to log in again.
TEST(AccountCredential, SessionTokenWinsThenApiKey) {
  struct Case {
    std::optional<std::string> token, key;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"tok", "sk-belvo-1", "tok"},
      {" tok ", std::nullopt, "tok"},
      {"  ", " sk-belvo-1 ", "sk-belvo-1"},
      {std::nullopt, "sk-belvo-1", "sk-belvo-1"},
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto credential =
        account_credential(account::AuthenticatedRouterOptions{"https://kavuro.com", c.token, c.key});
    if (c.expected) {
      ASSERT_TRUE(credential.ok());
      EXPECT_EQ(credential.value(), *c.expected);
    } else {
      ASSERT_FALSE(credential.ok());
      EXPECT_EQ(credential.error(), "登录态已失效，请重新登录后再试。");
    }
  }
}

TEST(Timestamp, WholeSecondsWithZeroBeforeTheEpoch) {
  using std::chrono::system_clock;
  // Whole seconds since the epoch as decimal digits, with milliseconds dropped: 1700000000999 ms
  // gives "1700000000". Any time before the epoch, including -500 ms, gives "0".
  EXPECT_EQ(timestamp(system_clock::time_point(std::chrono::milliseconds(1700000000999))), "1700000000");
  EXPECT_EQ(timestamp(system_clock::time_point(std::chrono::seconds(-86400))), "0");
  EXPECT_EQ(timestamp(system_clock::time_point(std::chrono::milliseconds(-500))), "0");
  EXPECT_EQ(timestamp(system_clock::time_point()), "0");
  // The current time yields a non-empty run of digits with no leading zero.
  const std::string now = timestamp();
  EXPECT_FALSE(now.empty());
  EXPECT_NE(now.front(), '0');
  EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace account
