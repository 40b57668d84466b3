#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A blocking HTTP(S) client: requests, replies and the chain of causes of a transport failure.
namespace support {

// ---- Errors of the HTTP client ---------------------------------------------------------------

// A transport failure: its own text and the chain of causes beneath it (the client's summary
// first, the underlying failure last).
class RequestError {
 public:
  explicit RequestError(std::string text) : text_(std::move(text)) {}
  RequestError(std::string text, RequestError cause)
      : text_(std::move(text)), cause_(std::make_shared<const RequestError>(std::move(cause))) {}

  // The top-level text, without its causes.
  const std::string& text() const { return text_; }
  // The direct cause, or nullptr at the end of the chain.
  const RequestError* cause() const { return cause_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const RequestError> cause_;
};

// The error's text followed by each cause's text after ": ", leaving out a cause whose text
// already stands in what has been built.
std::string format_request_error(const RequestError& error);

// ---- Requests and replies --------------------------------------------------------------------

enum class Method { Get, Post };

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  // Follow http and https redirects (at most 10); the reply is the last one's.
  bool follow_redirects = false;

  Request(Method m, std::string u) : method(m), url(std::move(u)) {}

  // Adds a header; a header of the same name (ignoring case) is replaced.
  Request& header(std::string_view name, std::string_view value);
  // The standard Authorization header with the Bearer scheme.
  Request& bearer(std::string_view credential);
  // A compact JSON body (objects with their members in sorted key order) with the content type
  // application/json.
  Request& json(const nlohmann::json& body);
};

// A reply whose head has arrived. When the body could not be read to its end, `body` is empty
// and `body_error` says why: callers treat such a body as empty.
struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
  std::optional<RequestError> body_error;

  // The body as UTF-8 text (invalid sequences replaced); empty when reading failed.
  std::string text() const;
};

// Either a reply or the failure that kept the request from getting one.
class SendResult {
 public:
  SendResult(HttpReply reply) : reply_(std::move(reply)) {}
  SendResult(RequestError error) : error_(std::move(error)) {}

  bool ok() const { return reply_.has_value(); }
  explicit operator bool() const { return ok(); }
  const HttpReply& reply() const { return *reply_; }
  HttpReply& reply() { return *reply_; }
  const RequestError& error() const { return *error_; }

 private:
  std::optional<HttpReply> reply_;
  std::optional<RequestError> error_;
};

// The outcome of a streamed exchange.
struct StreamResult {
  // Present once the reply head has arrived.
  std::optional<std::uint16_t> status;
  // The chunk callback asked to stop; the rest of the body was not read.
  bool stopped = false;
  // The transport failure, if any: before the head when `status` is absent, else while the body
  // was being read.
  std::optional<RequestError> error;
};

// Receives each chunk of the body as it arrives, with the reply's status; returning false stops
// the reading and closes the connection.
using ChunkHandler = std::function<bool(std::uint16_t status, std::string_view chunk)>;

// The two time limits of a request. Tests pass shorter ones.
struct HttpLimits {
  std::chrono::milliseconds connect{8000};
  // From sending until the body has been read.
  std::chrono::milliseconds total{20000};
};

// An HTTP(S) client on libcurl. Each request runs on its own easy handle, blocking the calling
// thread until the reply has been read or a limit has run out. Redirects are followed only when the
// request asks for it.
class HttpClient {
 public:
  // Every request goes out with `user_agent` as its User-Agent.
  explicit HttpClient(std::string user_agent, HttpLimits limits = {})
      : user_agent_(std::move(user_agent)), limits_(limits) {}

  const std::string& user_agent() const { return user_agent_; }
  const HttpLimits& limits() const { return limits_; }

  // Sends the request and reads the whole reply.
  SendResult send(const Request& request) const;
  // Sends the request and hands the body to `on_chunk` chunk by chunk.
  StreamResult stream(const Request& request, const ChunkHandler& on_chunk) const;

 private:
  std::string user_agent_;
  HttpLimits limits_;
};

// Why the client cannot make HTTPS requests in this process (libcurl failed to start, or was built
// without TLS), or nothing when it can.
std::optional<std::string> https_unavailable();

}  // namespace support
