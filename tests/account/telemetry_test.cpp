/*
 * Exercises track_telemetry_event against a FakeService that records every request and answers
 * with a scripted Response. The function posts the payload to a fixed path below the site's origin
 * and treats a 2xx status as success without reading the body. Any other status becomes an error
 * that quotes at most 300 characters of the raw body. kTestLimits and kShortLimits differ only in
 * their second field, and the short one is paired with a held or stalled reply to force a timeout.
 */
#include "account/telemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "fake_service/test_util.h"

namespace account {
namespace {

using fake_service::FakeService;
using fake_service::RecordedRequest;
using fake_service::Response;
using nlohmann::json;
using test_util::closed_port;
using test_util::repeat;
using ::testing::StartsWith;

constexpr support::HttpLimits kTestLimits{std::chrono::milliseconds(2000), test_util::kPatience};
constexpr support::HttpLimits kShortLimits{std::chrono::milliseconds(2000), test_util::kHeldReplyLimit};
// The site URL's own path, query and fragment never reach this path, as the first test shows with
// "/v1/?from=app#x".
constexpr const char* kPath = "/api/v1/telemetry/events";

// The payload carries a token field, yet no authorization or cookie header is sent. origin is the
// service root, and referer is that root with a slash.
TEST(Telemetry, PostsThePayloadUnchangedWithTheSiteHeadersAndNoCredential) {
  FakeService service;
  service.on("POST", kPath, [](const auto&) { return Response{204, "", ""}; });
  const json payload = json::parse(R"({"event":"desktop.app_started","user":{"userId":"u","token":"t"},
    "properties":{"z":1,"a":[true,null,"é"]},"at":1.5})");
  const auto sent = track_telemetry_event(service.url("/v1/?from=app#x"), payload, kTestLimits);
  ASSERT_TRUE(sent.ok()) << sent.error();

  const auto requests = service.requests();
  // Exactly one request is recorded for one call.
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, kPath);
  EXPECT_EQ(r.query, "");
  // Compact, with the members of every object in sorted order.
  EXPECT_EQ(r.body,
            R"({"at":1.5,"event":"desktop.app_started","properties":{"a":[true,null,"é"],"z":1},)"
            R"("user":{"token":"t","userId":"u"}})");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("accept"), "application/json");
  EXPECT_EQ(r.header("origin"), service.url());
  EXPECT_EQ(r.header("referer"), service.url("/"));
  EXPECT_EQ(r.header("authorization"), std::nullopt);
  EXPECT_EQ(r.header("cookie"), std::nullopt);
}

// A new service per case means requests()[0] is the only request, and each non-object payload is
// serialized as it stands.
TEST(Telemetry, APayloadThatIsNotAnObjectIsPostedJustTheSame) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json::array({1, "two"}), R"([1,"two"])"},
      {json("event"), R"("event")"},
      {json(nullptr), "null"},
      {json(42), "42"},
  };
  for (const auto& [payload, body] : cases) {
    FakeService service;
    service.on("POST", kPath, [](const auto&) { return Response{200, R"({"accepted":true})"}; });
    const auto sent = track_telemetry_event(service.url(), payload, kTestLimits);
    ASSERT_TRUE(sent.ok()) << body << ": " << sent.error();
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].body, body);
  }
}

// Statuses 204, 200 and 299 all succeed, with empty, non-JSON or undecodable bodies alike.
TEST(Telemetry, AnySuccessAnswersWithoutLookingAtTheBody) {
  std::vector<Response> replies = {Response{204, "", ""}, Response{200, "<html>not json</html>", "text/html"},
                                   Response{299, "\xff\xfe"}};
  // A body that never ends is not waited for.
  Response stalled{202};
  // The body stops partway through a JSON value and the connection stays open. Success under
  // kTestLimits shows the body is not awaited.
  stalled.chunks = std::vector<std::string>{"{\"queued\":"};
  stalled.after = Response::After::Stall;
  replies.push_back(stalled);
  for (const Response& reply : replies) {
    FakeService service;
    service.on("POST", kPath, [&](const auto&) { return reply; });
    const auto sent = track_telemetry_event(service.url(), json::object(), kTestLimits);
    EXPECT_TRUE(sent.ok()) << reply.status << ": " << sent.error();
  }
}

// The limit counts characters, not bytes. 400 two-byte characters give 300 of them. "ab" plus 301
// four-byte characters gives ab and 298 more, 300 in all. The 10,200,000-byte body (17 bytes
// repeated 600,000 times) is cut to its first 300 characters, and an invalid byte becomes U+FFFD.
TEST(Telemetry, AFailedStatusQuotesTheFirst300CharactersOfTheRawBody) {
  const std::string json_error = R"(  {"error": {"message": "bad event"}}  )";
  const std::string two_byte = repeat("é", 400);
  const std::string four_byte = repeat("😀", 301);
  const std::string huge = repeat("<p>overloaded</p>", 600000);
  const std::vector<std::tuple<int, std::string, std::string>> cases = {
      // Not parsed and not trimmed: white space and quotes stand as sent.
      {500, json_error, "Telemetry failed with HTTP 500: " + json_error},
      {400, repeat("x", 300), "Telemetry failed with HTTP 400: " + repeat("x", 300)},
      {400, two_byte, "Telemetry failed with HTTP 400: " + repeat("é", 300)},
      {429, "ab" + four_byte, "Telemetry failed with HTTP 429: ab" + repeat("😀", 298)},
      {503, huge, "Telemetry failed with HTTP 503: " + huge.substr(0, 300)},
      {418, "bad \xff byte", "Telemetry failed with HTTP 418: bad \uFFFD byte"},
      {404, "", "Telemetry failed with HTTP 404: "},
      // Redirects are not followed; they are no success.
      {302, "moved", "Telemetry failed with HTTP 302: moved"},
  };
  for (const auto& [status, body, expected] : cases) {
    FakeService service;
    service.on("POST", kPath, [&](const auto&) { return Response{status, body, "text/plain"}; });
    const auto sent = track_telemetry_event(service.url(), json::object(), kTestLimits);
    ASSERT_FALSE(sent.ok()) << status;
    EXPECT_EQ(sent.error(), expected) << status;
  }
}

// A 500 body cut off after 3,200 bytes, and a 502 body that stalls under kShortLimits, both yield
// the message with an empty quote rather than the partial text. The captured stderr shows nothing
// is printed along the way.
TEST(Telemetry, AnErrorBodyThatCannotBeReadCountsAsEmpty) {
  FakeService service;
  service.on("POST", "/api/v1/telemetry/events", [](const auto&) {
    Response r{500};
    r.chunks = std::vector<std::string>{repeat("partial ", 400)};
    r.after = Response::After::Cut;
    return r;
  });
  FakeService slow;
  slow.on("POST", kPath, [](const auto&) {
    Response r{502};
    r.chunks = std::vector<std::string>{"upstream"};
    r.after = Response::After::Stall;
    return r;
  });
  ::testing::internal::CaptureStderr();
  const auto cut = track_telemetry_event(service.url(), json::object(), kTestLimits);
  const auto stalled = track_telemetry_event(slow.url(), json::object(), kShortLimits);
  slow.release();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(cut.error(), "Telemetry failed with HTTP 500: ");
  EXPECT_EQ(stalled.error(), "Telemetry failed with HTTP 502: ");
}

// A closed port and a held reply both fail under the "Telemetry request failed: " prefix. A site
// without a scheme is refused by site-URL validation.
TEST(Telemetry, FailuresBeforeAnyReply) {
  const auto refused =
      track_telemetry_event("http://127.0.0.1:" + std::to_string(closed_port()), json::object(), kTestLimits);
  EXPECT_EQ(refused.error(), "Telemetry request failed: connection failed");

  FakeService service;
  service.on("POST", kPath, [&service](const auto&) {
    // Holding inside the handler delays the reply after the request has arrived, so the timeout
    // falls on waiting for the answer.
    service.hold();
    return Response{204, "", ""};
  });
  const auto slow = track_telemetry_event(service.url(), json::object(), kShortLimits);
  service.release();
  EXPECT_EQ(slow.error(), "Telemetry request failed: request timed out");

  const auto invalid = track_telemetry_event("kavuro", json::object(), kTestLimits);
  EXPECT_THAT(invalid.error(), StartsWith("Invalid site URL: "));
}

}  // namespace
}  // namespace account
