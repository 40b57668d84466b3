/*
 * Runs the smoke test. smoke_test picks the request form from the model name and posts a streamed
 * request. It feeds each successful chunk to a SmokeStreamReader, which splits the lines and asks
 * extract_stream_text_delta for model text, and cuts the stream once one delta is found. The
 * outcome is then sorted into a network failure, an HTTP error with fields parsed from the body, a
 * pass, a stream error or an empty stream.
 */
#include "agents/smoke.h"

#include <cstdint>

#include "account/http.h"
#include "account/service_reply.h"
#include "support/text.h"

namespace agents {

using nlohmann::json;

namespace {

constexpr std::string_view kDataPrefix = "data:";
constexpr std::string_view kDoneMarker = "[DONE]";
constexpr std::string_view kMessagesModelPrefix = "claude-";
constexpr std::string_view kAnthropicVersion = "2023-06-01";

constexpr std::string_view kNetworkError = "network_error";
constexpr std::string_view kStreamError = "stream_error";
constexpr std::string_view kEmptyStream = "empty_stream";
constexpr std::string_view kStreamReadFailed = "读取流式响应失败: {}";
constexpr std::string_view kNoTextDelta = "接口返回成功，但未收到模型文本片段。";
constexpr std::string_view kResponsesPassed = "路由验证通过。";
constexpr std::string_view kMessagesPassed = "Claude smoke test succeeded";
constexpr std::string_view kHttpStatusMessage = "HTTP {}: {}";

constexpr int kMaxOutputTokens = 16;

// Drops leading whitespace only. It relies on support::trim returning a view into text, so the
// offset of the trimmed core marks the cut: "  ab " gives "ab ", and a blank text gives an empty
// view.
std::string_view trim_start(std::string_view text) {
  const std::string_view core = support::trim(text);
  if (core.empty()) return {};
  return text.substr(static_cast<std::size_t>(core.data() - text.data()));
}

// Only a JSON string with something left after trimming counts; objects, numbers and blank strings
// give nothing.
std::optional<std::string> non_blank(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = support::trim(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The value an RFC 6901 pointer names, or null when it names nothing.
const json* at_pointer(const json& root, std::initializer_list<std::string_view> tokens) {
  const json* node = &root;
  for (const std::string_view token : tokens) {
    if (node->is_object()) {
      const auto it = node->find(token);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else if (node->is_array()) {
      // Array tokens must be plain decimals with no leading zero: "0" and "12" pass, while "",
      // "01" and "-1" name nothing.
      if (token.empty() || (token.size() > 1 && token.front() == '0')) return nullptr;
      std::size_t index = 0;
      for (const char c : token) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
        // Stops as soon as the running index passes the size, so a long digit string cannot
        // overflow index.
        if (index > node->size()) return nullptr;
      }
      if (index >= node->size()) return nullptr;
      node = &(*node)[index];
    } else {
      return nullptr;
    }
  }
  return node;
}

std::optional<std::string> examine(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return extract_stream_text_delta(line);
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

json openai_responses_smoke_payload(std::string_view model) {
  return json{
      {"input", "hi"}, {"max_output_tokens", kMaxOutputTokens}, {"model", std::string(model)}, {"stream", true}};
}

json anthropic_messages_smoke_payload(std::string_view model) {
  return json{{"max_tokens", kMaxOutputTokens},
              {"messages", json::array({json{{"content", "hi"}, {"role", "user"}}})},
              {"model", std::string(model)},
              {"stream", true}};
}

std::optional<std::string> extract_stream_text_delta(std::string_view line) {
  const std::string_view trimmed = support::trim(line);
  if (trimmed.substr(0, kDataPrefix.size()) != kDataPrefix) return std::nullopt;
  const std::string_view payload = support::trim(trimmed.substr(kDataPrefix.size()));
  if (payload.empty() || payload == kDoneMarker) return std::nullopt;
  // Parses without exceptions: malformed JSON yields a discarded value and so no text.
  const json value = json::parse(payload, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  if (value.is_object()) {
    // A top-level delta is tried first, and it gives text only when it is a string, so a delta
    // that is an object falls through to the pointers. Example: data: {"delta":{"text":" Hi "}}
    // yields "Hi".
    if (const auto delta = value.find("delta"); delta != value.end()) {
      if (auto text = non_blank(*delta)) return text;
    }
  }
  for (const json* candidate :
       {at_pointer(value, {"delta", "text"}), at_pointer(value, {"choices", "0", "delta", "content"})}) {
    if (candidate) {
      if (auto text = non_blank(*candidate)) return text;
    }
  }
  return std::nullopt;
}

std::optional<std::string> SmokeStreamReader::feed(std::string_view chunk) {
  if (chunk.empty()) return std::nullopt;
  buffer_.append(support::lossy_utf8(chunk));
  std::size_t begin = 0;
  std::optional<std::string> found;
  for (std::size_t lf; !found && (lf = buffer_.find('\n', begin)) != std::string::npos; begin = lf + 1) {
    found = examine(std::string_view(buffer_).substr(begin, lf - begin));
  }
  // Examined lines are dropped. Whatever follows them stays in the buffer, including complete
  // lines left unexamined once a delta was found.
  buffer_.erase(0, begin);
  return found;
}

std::optional<std::string> SmokeStreamReader::finish() {
  std::optional<std::string> found = examine(buffer_);
  buffer_.clear();
  return found;
}

support::Result<SmokeResult> smoke_test(const SmokeOptions& options, support::HttpLimits limits) {
  // The Messages form is chosen when the model, after any leading whitespace, starts with
  // kMessagesModelPrefix; every other model uses the Responses form.
  const bool messages = trim_start(options.model).substr(0, kMessagesModelPrefix.size()) == kMessagesModelPrefix;
  std::string_view base = options.apiBaseUrl;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string url = support::format(messages ? "{}/messages" : "{}/responses", {base});

  auto client = account::auth_http_client(limits);
  if (!client) return support::fail(client.error());

  support::Request request(support::Method::Post, url);
  request.json(messages ? anthropic_messages_smoke_payload(options.model)
                        : openai_responses_smoke_payload(options.model));
  // Both forms send the bearer header; the Messages form also carries the key and the version in
  // headers of its own.
  request.bearer(options.apiKey);
  if (messages) {
    request.header("x-api-key", options.apiKey);
    request.header("anthropic-version", kAnthropicVersion);
  }

  std::string error_body;
  SmokeStreamReader reader;
  std::optional<std::string> delta;
  const support::StreamResult streamed = client->stream(request, [&](std::uint16_t status, std::string_view chunk) {
    // A non-2xx body is collected whole, still undecoded, for the error fields below; returning
    // true keeps reading.
    if (!is_success(status)) {
      error_body.append(chunk);
      return true;
    }
    delta = reader.feed(chunk);
    // Stopping here drops the connection: the rest of the answer is not needed.
    return !delta.has_value();
  });

  SmokeResult result;
  // Without a status, the message is the formatted request error, or empty when there is none, and
  // only the Messages form sets errorType.
  if (!streamed.status) {
    result.message = streamed.error ? support::format_request_error(*streamed.error) : std::string();
    if (messages) result.errorType = std::string(kNetworkError);
    return result;
  }
  const std::uint16_t status = *streamed.status;
  result.status = status;

  if (!is_success(status)) {
    // A body that could not be read to its end counts as empty.
    const std::string body = streamed.error ? std::string() : support::lossy_utf8(error_body);
    result.errorCode = account::extract_response_error_code(body);
    result.errorType = account::extract_response_error_type(body);
    const std::string message = account::extract_response_message(body);
    // The Messages form reports the body's message alone; the Responses form puts the status in
    // front, as in "HTTP 401: " followed by the message.
    result.message = messages ? message : support::format(kHttpStatusMessage, {std::to_string(status), message});
    return result;
  }

  // A delta found while streaming wins over any stream error. finish runs only on a body read to
  // its end, to catch a last line that has no line feed.
  if (!delta && !streamed.error) delta = reader.finish();
  if (delta) {
    result.ok = true;
    result.message = std::string(messages ? kMessagesPassed : kResponsesPassed);
  } else if (streamed.error) {
    result.errorType = std::string(kStreamError);
    result.message = support::format(kStreamReadFailed, {support::format_request_error(*streamed.error)});
  } else {
    result.errorType = std::string(kEmptyStream);
    result.message = std::string(kNoTextDelta);
  }
  return result;
}

}  // namespace agents
