#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/records.h"
#include "support/result.h"

// The HTTP conventions of every service call: one client per command, the site-origin headers,
// the reply check, and the tolerant reading of service replies.
namespace account {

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
struct Reply {
  std::uint16_t status = 0;
  std::string body;
  std::optional<RequestError> body_error;

  // The body as UTF-8 text (invalid sequences replaced); empty when reading failed.
  std::string text() const;
};

// Either a reply or the failure that kept the request from getting one.
class SendResult {
 public:
  SendResult(Reply reply) : reply_(std::move(reply)) {}
  SendResult(RequestError error) : error_(std::move(error)) {}

  bool ok() const { return reply_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Reply& reply() const { return *reply_; }
  Reply& reply() { return *reply_; }
  const RequestError& error() const { return *error_; }

 private:
  std::optional<Reply> reply_;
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

// The User-Agent of every request: "Mozilla/5.0 KavuroDesktop/" and the application version.
const std::string& user_agent();

// An HTTP(S) client on libcurl. Each request runs on its own easy handle, blocking the calling
// thread until the reply has been read or a limit has run out. Redirects are followed only when the
// request asks for it.
class HttpClient {
 public:
  explicit HttpClient(HttpLimits limits = {}) : limits_(limits) {}

  const HttpLimits& limits() const { return limits_; }

  // Sends the request and reads the whole reply.
  SendResult send(const Request& request) const;
  // Sends the request and hands the body to `on_chunk` chunk by chunk.
  StreamResult stream(const Request& request, const ChunkHandler& on_chunk) const;

 private:
  HttpLimits limits_;
};

// A new client with the product's User-Agent and time limits; fails with
// "Could not build auth HTTP client: {}".
support::Result<HttpClient> auth_http_client(HttpLimits limits = {});

// Adds the headers that present a request as coming from the service's own site: `accept`,
// `origin` (the origin form of `site_url`) and `referer` (`site_url` and "/"). Callers pass the
// canonical site URL.
void with_auth_origin_headers(Request& request, std::string_view site_url);

// The body of a 2xx reply as a JSON value; fails with "{} failed with HTTP {}: {}" for any other
// status and with "{} response was not valid JSON: {}" for a body that is not one JSON value.
support::Result<nlohmann::json> read_json_reply(const Reply& reply, std::string_view label);

// ---- Reading error replies -------------------------------------------------------------------

// The reply's message: `error.message`, else `message`, trimmed; otherwise the trimmed body cut
// to its first 240 code points.
std::string extract_response_message(std::string_view body);
// `error.code`, else `code`, as a number or decimal text in 0..65535.
std::optional<std::uint16_t> extract_response_error_code(std::string_view body);
// `error.type`, else `type`, when it is a non-blank text.
std::optional<std::string> extract_response_error_type(std::string_view body);

// ---- Tolerant pickers ------------------------------------------------------------------------
// Each looks a value up under a fixed list of alternative names, in order; a value that is not
// an object holds no names.

using KeyList = std::initializer_list<std::string_view>;

// The first member that is a string, trimmed; a blank one ends the search with none.
std::optional<std::string> pick_string(const nlohmann::json& value, KeyList keys);
// The first member present decides: a number, or text that reads as a decimal floating-point
// number (also inf, infinity and nan).
std::optional<double> pick_f64(const nlohmann::json& value, KeyList keys);
// The first member present decides: an integer in the signed 64-bit range, or text of an
// optional sign and decimal digits in that range.
std::optional<std::int64_t> pick_i64(const nlohmann::json& value, KeyList keys);
// The first member that is a non-negative integer number; other members are skipped.
std::optional<std::uint64_t> pick_u64(const nlohmann::json& value, KeyList keys);

// The `data` member when it is an object, otherwise the value itself.
const nlohmann::json& payload_data(const nlohmann::json& value);

// ---- Input normalizers -----------------------------------------------------------------------

// Trimmed; absent when absent or blank.
std::optional<std::string> normalize_optional(const std::optional<std::string>& text);
// Trimmed; fails with "{}不能为空。" filled with `label` when blank.
support::Result<std::string> normalize_required(std::string_view text, std::string_view label);
// The bearer of an authenticated request: the session token, else the API key; fails with
// "登录态已失效，请重新登录后再试。" when neither is given.
support::Result<std::string> account_credential(const AuthenticatedRouterOptions& options);

// Whole seconds since the Unix epoch in decimal; "0" for a time before it.
std::string timestamp(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace account
