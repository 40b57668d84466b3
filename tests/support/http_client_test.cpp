/*
 * Tests HttpClient against a local FakeService and against a closed port, covering the User-Agent
 * header, how transport failures map to short error texts, streamed bodies read through a chunk
 * callback, and how format_request_error walks a cause chain. Each test builds its own service,
 * registers handlers with on(), sends through a fresh client, then checks the recorded requests or
 * the fields of SendResult or StreamResult. The summary is checked through text() and the full
 * chain through format_request_error.
 */
#include "support/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "fake_service/test_util.h"

namespace support {
namespace {

using fake_service::FakeService;
using fake_service::Response;
using test_util::closed_port;
using ::testing::HasSubstr;

// Short limits so that replies that never come end quickly.
constexpr HttpLimits kShortLimits{std::chrono::milliseconds(2000), test_util::kHeldReplyLimit};
constexpr HttpLimits kTestLimits{std::chrono::milliseconds(2000), test_util::kPatience};

// Builds a new client on each call with a fixed agent string; limits default to kTestLimits, and
// the timeout test passes kShortLimits.
HttpClient client(HttpLimits limits = kTestLimits) { return HttpClient("belvo-test", limits); }

// The caller's User-Agent goes out as given; no other default takes its place.
TEST(HttpClient, SendsTheUserAgentItWasGiven) {
  FakeService service;
  service.on("GET", "/ua", [](const auto&) { return Response{200, "{}"}; });
  const HttpClient agent("belvo-test/2.0 (loopback)", kTestLimits);
  EXPECT_EQ(agent.user_agent(), "belvo-test/2.0 (loopback)");
  const SendResult sent = agent.send(Request(Method::Get, service.url("/ua")));
  ASSERT_TRUE(sent.ok()) << format_request_error(sent.error());
  // at(0) reads the first recorded request and throws if the service recorded none, so a request
  // that never arrived fails the test rather than reading out of range.
  EXPECT_EQ(service.requests().at(0).header("User-Agent"), "belvo-test/2.0 (loopback)");
}

// ---- Transport failures ------------------------------------------------------------------------

TEST(Transport, NoReplyHeadWithinTheLimitIsATimeout) {
  FakeService service;
  service.on("GET", "/slow", [&service](const auto&) {
    // The test relies on hold() keeping the reply head back, so only the client's limit can end
    // the exchange.
    service.hold();
    return Response{200, "{}"};
  });
  const SendResult sent = client(kShortLimits).send(Request(Method::Get, service.url("/slow")));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text(), "request timed out");
  const std::string full = format_request_error(sent.error());
  EXPECT_THAT(full, ::testing::StartsWith("request timed out: "));
  // The full text adds a cause after the summary that names the limit in milliseconds.
  EXPECT_THAT(full, HasSubstr("milliseconds"));
}

TEST(Transport, RefusedConnectionNamesTheUnderlyingFailureOnce) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/user/me";
  const SendResult sent = client().send(Request(Method::Get, url));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text(), "connection failed");
  const std::string full = format_request_error(sent.error());
  EXPECT_THAT(full, ::testing::StartsWith("connection failed: "));
  // The second find starts one past the first match and must miss, so the underlying failure
  // appears exactly once in the formatted chain.
  const auto first = full.find("Connection refused");
  ASSERT_NE(first, std::string::npos) << full;
  EXPECT_EQ(full.find("Connection refused", first + 1), std::string::npos) << full;
}

TEST(Transport, UnsupportedSchemeIsRefused) {
  // The scheme is rejected as an invalid URL before any connection is tried.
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
                                                // Returning false asks the client to stop after the
                                                // first chunk, so the call returns with stopped set
                                                // and no error even though the service stalls.
                                                return false;
                                              });
  EXPECT_EQ(result.status, 200);
  EXPECT_TRUE(result.stopped);
  // gtest builds the streamed message only when the expectation fails, which is when an error is
  // present, so the dereference only runs then.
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
  // Returning true keeps reading to the end. body is shared and never cleared, so the cut run
  // appends to it and only its status and error are checked.
  const auto collect = [&body](std::uint16_t, std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  const StreamResult whole = client().stream(Request(Method::Post, service.url("/whole")), collect);
  EXPECT_EQ(whole.status, 200);
  EXPECT_FALSE(whole.stopped);
  EXPECT_FALSE(whole.error.has_value());
  EXPECT_EQ(body, "ab");

  const StreamResult cut = client().stream(Request(Method::Post, service.url("/cut")), collect);
  // The 200 head arrives before the cut, so the status is set while the error reports the broken
  // connection.
  EXPECT_EQ(cut.status, 200);
  ASSERT_TRUE(cut.error.has_value());
  EXPECT_EQ(cut.error->text(), "connection broken");
}

TEST(Stream, FailureBeforeTheHeadHasNoStatus) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/messages";
  bool called = false;
  const StreamResult result = client().stream(Request(Method::Post, url), [&](std::uint16_t, std::string_view) {
    called = true;
    return true;
  });
  // The connection fails before any head arrives, so status stays empty and the callback is never
  // called.
  EXPECT_FALSE(result.status.has_value());
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->text(), "connection failed");
  EXPECT_FALSE(called);
}

// ---- format_request_error ----------------------------------------------------------------------

TEST(FormatRequestError, WalksTheChainWithoutRepeatingACause) {
  const RequestError lone("request timed out");
  EXPECT_EQ(format_request_error(lone), "request timed out");

  const RequestError chain("connection failed", RequestError("Failed to connect to host: Connection refused",
                                                             RequestError("Connection refused (os error 111)",
                                                                          RequestError("connection failed"))));
  // The innermost cause repeats the summary and is left out; "Connection refused" alone is no
  // repetition of a whole cause text.
  EXPECT_EQ(format_request_error(chain),
            "connection failed: Failed to connect to host: Connection refused: Connection refused (os error 111)");

  // The cause's whole text already appears in the summary, so it is left out and the output is the
  // summary alone.
  const RequestError contained("error sending request: dns lookup failed", RequestError("dns lookup failed"));
  EXPECT_EQ(format_request_error(contained), "error sending request: dns lookup failed");

  // A cause with empty text adds nothing, so the output jumps from "summary" straight to "root".
  const RequestError empty_cause("summary", RequestError("", RequestError("root")));
  EXPECT_EQ(format_request_error(empty_cause), "summary: root");
}

}  // namespace
}  // namespace support
