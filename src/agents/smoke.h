#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agents/records.h"
#include "support/http_client.h"
#include "support/result.h"

// Proves the route after an agent was configured: one small streamed model request through the
// service, read as server-sent events only until the first model text arrives.
namespace agents {

// Request bodies; their members go out in sorted key order.
nlohmann::json openai_responses_smoke_payload(std::string_view model);
nlohmann::json anthropic_messages_smoke_payload(std::string_view model);

// The model text a stream line carries: a Responses `delta`, a Messages `delta.text` or a
// chat-completion `choices[0].delta.content`, trimmed and not empty. Other lines carry none.
std::optional<std::string> extract_stream_text_delta(std::string_view line);

// Splits a streamed body into lines and finds the first text delta. Each chunk is decoded as UTF-8
// on its own (invalid sequences become U+FFFD), so a line split across chunks is examined once its
// line feed has arrived.
class SmokeStreamReader {
 public:
  // Appends a chunk and examines every line it completes; the first text delta found, if any.
  std::optional<std::string> feed(std::string_view chunk);
  // At the end of the body: examines what is left without a final line feed.
  std::optional<std::string> finish();

 private:
  std::string buffer_;
};

// Sends the smoke request for the options and reads the outcome; every outcome of the route is an
// answer, and only a client that cannot be built fails. `limits` lets tests shorten the time limits.
support::Result<SmokeResult> smoke_test(const SmokeOptions& options, support::HttpLimits limits = {});

}  // namespace agents
