/*
 * Exercises smoke_test against a local FakeService that records each request and answers with
 * scripted replies or event streams. The model decides between the /messages and /responses paths,
 * which differ in headers, body and success text. The tests also pin how single stream lines yield
 * text and how SmokeStreamReader joins chunks into lines. Results are classified as success,
 * empty_stream, stream_error, an HTTP error carrying the code and message taken from the body, or
 * a transport failure with no status.
 */
#include "agents/smoke.h"

#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "fake_service/test_util.h"

using namespace agents;
using fake_service::FakeService;
using fake_service::RecordedRequest;
using fake_service::Response;
using test_util::closed_port;

namespace {

// Fixes the key so that the header checks can expect it exactly.
agents::SmokeOptions smoke_options(const std::string& base, const std::string& model) {
  agents::SmokeOptions o;
  o.apiBaseUrl = base;
  o.apiKey = "sk-belvo-1";
  o.model = model;
  return o;
}

// Replies 200 with an event-stream type, sends the body as separate chunks, and then finishes,
// stalls or cuts the connection as after says.
Response sse(std::vector<std::string> chunks, Response::After after = Response::After::Finish) {
  Response r(200, "", "text/event-stream");
  r.chunks = std::move(chunks);
  r.after = after;
  return r;
}

}  // namespace

// After trimming, a line must begin with lowercase "data:". The text is taken from a string delta,
// delta.text or the first choice's delta.content, and is trimmed, so " Hi " gives "Hi".
// Whitespace-only text counts as none, but a later source on the same line is still tried. [DONE],
// non-JSON text and a bare JSON string yield nothing.
TEST(SmokeDelta, LinesThatCarryText) {
  struct Case {
    std::string line;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {R"(data: {"type":"response.output_text.delta","delta":" Hi "})", "Hi"},
      {R"(  data:{"delta":{"type":"text_delta","text":"Hello"}}  )", "Hello"},
      {R"(data: {"choices":[{"delta":{"content":"yo"}}]})", "yo"},
      {R"(data: {"delta":" "})", std::nullopt},
      {R"(data: {"delta":" ","choices":[{"delta":{"content":"after a blank delta"}}]})", "after a blank delta"},
      {R"(data: {"delta":{"text":"  "}})", std::nullopt},
      {R"(data: {"choices":{"0":{"delta":{"content":"an object is not an array"}}}})", "an object is not an array"},
      {R"(data: {"choices":[]})", std::nullopt},
      {"data: [DONE]", std::nullopt},
      {"data:", std::nullopt},
      {"data: not json", std::nullopt},
      {R"(event: {"delta":"x"})", std::nullopt},
      {R"(id: {"delta":"x"})", std::nullopt},
      {R"(: {"delta":"x"})", std::nullopt},
      {R"(Data: {"delta":"x"})", std::nullopt},
      {R"(data: "just a string")", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(extract_stream_text_delta(c.line), c.text);
  }
}

// feed returns text as soon as a complete line carries it, and it buffers partial lines across
// chunks. A final line with no line feed is found only by finish(); a lone trailing "\r" does not
// end it.
TEST(SmokeReader, ChunksAndLineEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool found_while_reading;
    bool found_at_end;
  };
  const std::string delta = R"(data: {"delta":"hi"})";
  const std::vector<Case> cases = {
      {"delta in the first event", {delta + "\n\n"}, true, false},
      {"after events without text",
       {"event: response.created\ndata: {\"type\":\"x\"}\n\n", "data: [DONE]\n", delta + "\n"},
       true,
       false},
      {"line split across chunks", {"data: {\"del", "ta\":\"hi\"}", "\n"}, true, false},
      {"carriage-return line ends", {"data: {}\r\n\r\n" + delta + "\r\n"}, true, false},
      {"last line without a line feed", {"data: {}\n", delta + "\r"}, false, true},
      {"blank delta only", {"data: {\"delta\":\" \"}\n"}, false, false},
      {"nothing", {}, false, false},
      {"first data line is [DONE]", {"data: [DONE]\n\n"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmokeStreamReader reader;
    bool found = false;
    for (const std::string& chunk : c.chunks) {
      if (reader.feed(chunk)) {
        found = true;
        break;
      }
    }
    EXPECT_EQ(found, c.found_while_reading);
    if (!found) {
      EXPECT_EQ(reader.finish().has_value(), c.found_at_end);
    }
  }
}

// Each chunk is converted on its own, so the three-byte sequence split across two feeds becomes
// three replacement characters. The first feed holds an incomplete line and returns nothing.
TEST(SmokeReader, InvalidUtf8IsReplacedPerChunk) {
  SmokeStreamReader reader;
  EXPECT_FALSE(reader.feed("data: {\"delta\":\"\xe4"));
  EXPECT_EQ(reader.feed("\xbd\xa0\"}\n"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Leading spaces in the model are ignored when the path is chosen but case is not, and the
// trailing slashes on the base are dropped.
TEST(Smoke, PathHeadersAndBodyByModel) {
  struct Case {
    std::string base_suffix;
    std::string model;
    std::string path;
    bool messages;
  };
  const std::vector<Case> cases = {
      {"/v1", "claude-sonnet-4-6", "/v1/messages", true},   {"/v1", "  claude-sonnet-4-6", "/v1/messages", true},
      {"/v1", "Claude-sonnet-4-6", "/v1/responses", false}, {"/v1/", "gpt-5.5", "/v1/responses", false},
      {"/v1//", "gpt-5.5", "/v1/responses", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " " + c.base_suffix);
    FakeService service;
    const std::string event =
        c.messages ? R"(data: {"type":"content_block_delta","delta":{"text":"Hi"}})" : R"(data: {"delta":"Hi"})";
    // The service matches on method and path only, so a request sent to the wrong path gets no
    // scripted reply.
    service.on("POST", c.path, [&](const RecordedRequest&) { return sse({event + "\n\n"}); });
    const auto result = smoke_test(smoke_options(service.url(c.base_suffix), c.model));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok) << result->message;
    EXPECT_EQ(result->status, 200);
    EXPECT_FALSE(result->errorType);
    EXPECT_EQ(result->message, c.messages ? "Claude smoke test succeeded" : "路由验证通过。");

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& r = requests[0];
    EXPECT_EQ(r.path, c.path);
    // Both paths send the bearer key; only /messages also sends the key header and the version
    // header.
    EXPECT_EQ(r.header("authorization"), "Bearer sk-belvo-1");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("x-api-key"), c.messages ? std::optional<std::string>("sk-belvo-1") : std::nullopt);
    EXPECT_EQ(r.header("anthropic-version"), c.messages ? std::optional<std::string>("2023-06-01") : std::nullopt);
    EXPECT_FALSE(r.header("origin"));
    EXPECT_FALSE(r.header("referer"));
    // The model is JSON-encoded as given, so its leading spaces reach the body. The body keys
    // appear in sorted order, as an nlohmann object dumps them.
    const std::string model_json = nlohmann::json(c.model).dump();
    EXPECT_EQ(r.body, c.messages
                          ? R"({"max_tokens":16,"messages":[{"content":"hi","role":"user"}],"model":)" + model_json +
                                R"(,"stream":true})"
                          : R"({"input":"hi","max_output_tokens":16,"model":)" + model_json + R"(,"stream":true})");
  }
}

// Any 2xx reply without a text line, including a plain JSON body, gives ok false with
// empty_stream, status 200 and no error code.
TEST(Smoke, StreamOutcomes) {
  struct Case {
    const char* name;
    Response reply;
    bool ok;
    std::optional<std::string> error_type;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"delta after events without text",
       sse({"event: response.created\n", "data: {\"type\":\"response.created\"}\n\n", "data: {\"delta\":\"Hi\"}\n"}),
       true, std::nullopt, "路由验证通过。"},
      {"line split across chunks", sse({"data: {\"del", "ta\":\"Hi\"}\n"}), true, std::nullopt, "路由验证通过。"},
      {"last line without a line feed", sse({"data: {}\n\n", "data: {\"delta\":\"Hi\"}"}), true, std::nullopt,
       "路由验证通过。"},
      {"CRLF lines", sse({"data: {}\r\n\r\ndata: {\"delta\":\"Hi\"}\r\n\r\n"}), true, std::nullopt, "路由验证通过。"},
      {"blank delta then text", sse({"data: {\"delta\":\" \"}\n", "data: {\"delta\":\"x\"}\n"}), true, std::nullopt,
       "路由验证通过。"},
      {"[DONE] first, then the end", sse({"data: [DONE]\n\n"}), false, "empty_stream",
       "接口返回成功，但未收到模型文本片段。"},
      {"2xx without any text", sse({"event: ping\n\n", "data: {\"delta\":\" \"}\n"}), false, "empty_stream",
       "接口返回成功，但未收到模型文本片段。"},
      {"plain 2xx body", Response(200, "{}"), false, "empty_stream", "接口返回成功，但未收到模型文本片段。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    service.on("POST", "/v1/responses", [&](const RecordedRequest&) { return c.reply; });
    const auto result = smoke_test(smoke_options(service.url("/v1"), "gpt-5.5"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->ok, c.ok);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->errorType, c.error_type);
    EXPECT_FALSE(result->errorCode);
    EXPECT_EQ(result->message, c.message);
  }
}

TEST(Smoke, StallsAndBrokenStreams) {
  // A 2000 ms limit keeps the stall cases short.
  const support::HttpLimits short_limits{std::chrono::milliseconds(2000), test_util::kHeldReplyLimit};
  {
    SCOPED_TRACE("stream stalls after the head: stream_error with the status");
    FakeService service;
    // The head and one empty event arrive, then the stream stalls, so the read times out after the
    // status is known.
    service.on("POST", "/v1/responses", [](const RecordedRequest&) {
      return sse({"data: {\"type\":\"response.created\"}\n\n"}, Response::After::Stall);
    });
    const auto result = smoke_test(smoke_options(service.url("/v1"), "gpt-5.5"), short_limits);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->errorType, "stream_error");
    EXPECT_EQ(result->message.rfind("读取流式响应失败: ", 0), 0u) << result->message;
    EXPECT_NE(result->message.find("timed out"), std::string::npos) << result->message;
  }
  {
    SCOPED_TRACE("delta arrives before the stall: the rest is not waited for");
    FakeService service;
    // Reading stops at the first text, so the stall that follows is never waited on.
    service.on("POST", "/v1/messages", [](const RecordedRequest&) {
      return sse({"data: {\"delta\":{\"text\":\"Hi\"}}\n"}, Response::After::Stall);
    });
    const auto result = smoke_test(smoke_options(service.url("/v1"), "claude-opus-4-7"), short_limits);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok) << result->message;
  }
  {
    SCOPED_TRACE("connection cut mid-stream");
    FakeService service;
    service.on("POST", "/v1/responses",
               [](const RecordedRequest&) { return sse({"data: {}\n"}, Response::After::Cut); });
    const auto result = smoke_test(smoke_options(service.url("/v1"), "gpt-5.5"), short_limits);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->errorType, "stream_error");
    EXPECT_EQ(result->status, 200);
  }
  for (const std::string model : {"gpt-5.5", "claude-sonnet-4-6"}) {
    SCOPED_TRACE("no reply head before the limit: a send failure, " + model);
    FakeService service;
    service.on("POST", model == "gpt-5.5" ? "/v1/responses" : "/v1/messages", [&service](const RecordedRequest&) {
      // Called inside the handler, so no reply head is sent until release().
      service.hold();
      return Response(200, "");
    });
    const auto result = smoke_test(smoke_options(service.url("/v1"), model), short_limits);
    // Released only after smoke_test has returned, which lets the held reply end before the
    // service goes away.
    service.release();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->ok);
    EXPECT_FALSE(result->status);
    // The two paths differ only in errorType: /messages reports network_error and /responses
    // reports none.
    EXPECT_EQ(result->errorType, model == "gpt-5.5" ? std::nullopt : std::optional<std::string>("network_error"));
    EXPECT_NE(result->message.find("timed out"), std::string::npos) << result->message;
  }
}

// The code comes from error.code or a top-level code, as a number or a numeric string ("40201"
// gives 40201). The message comes from error.message or message, and a non-JSON body becomes the
// message whole. Only the /responses path prefixes "HTTP <status>: ".
TEST(Smoke, ErrorReplies) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::uint16_t> code;
    std::optional<std::string> type;
    std::string reply_message;
  };
  const std::vector<Case> cases = {
      {401, R"({"error":{"message":"invalid api key","type":"authentication_error","code":401}})", 401,
       "authentication_error", "invalid api key"},
      {402, R"({"error":{"message":"余额不足","type":"insufficient_balance","code":"40201"}})", 40201,
       "insufficient_balance", "余额不足"},
      {429, R"({"message":"slow down","type":"rate_limit","code":429})", 429, "rate_limit", "slow down"},
      {500, "upstream exploded", std::nullopt, std::nullopt, "upstream exploded"},
  };
  for (const Case& c : cases) {
    for (const bool messages : {false, true}) {
      SCOPED_TRACE(std::to_string(c.status) + (messages ? " messages" : " responses"));
      FakeService service;
      service.on("POST", messages ? "/v1/messages" : "/v1/responses",
                 [&](const RecordedRequest&) { return Response(c.status, c.body); });
      const auto result = smoke_test(smoke_options(service.url("/v1"), messages ? "claude-x" : "gpt-5.5"));
      ASSERT_TRUE(result) << result.error();
      EXPECT_FALSE(result->ok);
      EXPECT_EQ(result->status, c.status);
      EXPECT_EQ(result->errorCode, c.code);
      EXPECT_EQ(result->errorType, c.type);
      EXPECT_EQ(result->message,
                messages ? c.reply_message : "HTTP " + std::to_string(c.status) + ": " + c.reply_message);
    }
  }
}

// closed_port gives a port that refuses connections, so no status is ever received.
TEST(Smoke, RefusedConnection) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
  const auto responses = smoke_test(smoke_options(base, "gpt-5.5"));
  ASSERT_TRUE(responses) << responses.error();
  EXPECT_FALSE(responses->ok);
  EXPECT_FALSE(responses->status);
  EXPECT_FALSE(responses->errorType);
  EXPECT_NE(responses->message.find("connection failed"), std::string::npos) << responses->message;

  const auto messages = smoke_test(smoke_options(base, "claude-sonnet-4-6"));
  ASSERT_TRUE(messages) << messages.error();
  // Only /messages marks the refusal as network_error; the /responses result above has no
  // errorType.
  EXPECT_EQ(messages->errorType, "network_error");
  // Both paths report the same failure; only libcurl's elapsed time in it may differ.
  const std::regex elapsed("after [0-9]+ ms");
  EXPECT_EQ(std::regex_replace(messages->message, elapsed, "after N ms"),
            std::regex_replace(responses->message, elapsed, "after N ms"));
}
