/*
 * Runs the account code's HTTP requests through libcurl and supplies the JSON helpers that read
 * the service's replies. A Request holds the method, URL, headers and body. HttpClient::send and
 * HttpClient::stream both go through run_transfer, which checks the headers and URL, initializes
 * libcurl once per process, sets limits and callbacks, and learns the final status from a Transfer
 * record shared with those callbacks. send collects the whole body into a Reply, while stream
 * passes each chunk to a caller that may stop early. read_json_reply turns statuses outside 2xx
 * into messages taken from the body, and the pick_ helpers read the first key found in loosely
 * typed reply objects.
 */
#include "account/http.h"

#include <curl/curl.h>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>

#include "app_config/config.h"
#include "support/text.h"
#include "support/url.h"

namespace account {

namespace {

constexpr std::string_view kClientBuildFailed = "Could not build auth HTTP client: {}";
// The request label, the status number, then the message extract_response_message takes from the
// body.
constexpr std::string_view kHttpFailed = "{} failed with HTTP {}: {}";
constexpr std::string_view kInvalidJson = "{} response was not valid JSON: {}";
constexpr std::string_view kRequiredBlank = "{}不能为空。";
constexpr std::string_view kNoCredential = "登录态已失效，请重新登录后再试。";

// A reply body enters a message as at most this many code points.
constexpr std::size_t kMessageCodePoints = 240;

// Every trailing slash is removed, so "a//" gives "a" and a bare "/" gives an empty string.
std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// ---- libcurl -------------------------------------------------------------------------------

CURLcode global_init_result() {
  // The first caller runs curl_global_init under call_once. Every later caller gets the stored
  // result, so a failed init is never retried in the same process.
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// Owns the easy handle in run_transfer, so that each early return, and an exception rethrown after
// perform, frees it.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// Owns the header list. It is declared in the same scope as the easy handle, so it lives through
// curl_easy_perform, which reads it.
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the failed transfer was, in words that also tell the front end's failure texts apart
// (time limits say "timed out", network failures say "connection" or "dns").
std::string summary_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dns lookup failed";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "dns lookup of the proxy failed";
    case CURLE_COULDNT_CONNECT:
      return "connection failed";
    case CURLE_OPERATION_TIMEDOUT:
      return "request timed out";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return "tls connection failed";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return "connection broken";
    case CURLE_GOT_NOTHING:
      return "connection closed without a reply";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return "invalid reply from the server";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "invalid request URL";
    default:
      // Codes not listed above use libcurl's own text for the code.
      return curl_easy_strerror(code);
  }
}

// The summary, then libcurl's description of this transfer's failure, then the system's error
// beneath it (such as "Connection refused"), each only when it adds something.
RequestError transfer_error(CURLcode code, std::string_view detail_buffer, long os_errno) {
  // Builds the chain from the inside out: the OS error, then libcurl's detail wrapping it, then
  // the summary wrapping both. format_request_error later drops any link whose text is already
  // shown.
  std::optional<RequestError> chain;
  if (os_errno != 0) {
    chain = RequestError(support::format(
        "{} (os error {})",
        {std::error_code(static_cast<int>(os_errno), std::generic_category()).message(), std::to_string(os_errno)}));
  }
  // libcurl's buffer may be empty or end in a newline. When it is empty, the generic text for the
  // code is used.
  std::string detail(support::trim(detail_buffer));
  if (detail.empty()) detail = curl_easy_strerror(code);
  RequestError detailed = chain ? RequestError(detail, std::move(*chain)) : RequestError(detail);
  return RequestError(summary_of(code), std::move(detailed));
}

// Header names and values go onto the wire as given; a line break or other control character in
// one would let its text start a header of its own.
bool header_safe(std::string_view text, bool allow_tab) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && !(allow_tab && b == '\t')) || b == 0x7F) return false;
  }
  return true;
}

// Rejects the request before any network work. A header name must be non-empty and may not hold a
// colon or a space, which would move where the name ends. A value may hold a tab but no other
// control character.
std::optional<RequestError> check_request(const Request& request) {
  for (const Header& h : request.headers) {
    if (h.name.empty() || !header_safe(h.name, false) || h.name.find(':') != std::string::npos ||
        h.name.find(' ') != std::string::npos) {
      return RequestError("invalid request header", RequestError("a header name holds a character not allowed there"));
    }
    if (!header_safe(h.value, true)) {
      return RequestError("invalid request header",
                          RequestError(support::format("the value of {} holds a control character", {h.name})));
    }
  }
  // The URL is checked as well, because it is passed to libcurl as a C string.
  if (!header_safe(request.url, false) || request.url.find(' ') != std::string::npos) {
    return RequestError("invalid request URL", RequestError("the URL holds a space or a control character"));
  }
  return std::nullopt;
}

// State shared between run_transfer and the two callbacks through libcurl's user pointers. status
// is set once the final head is complete, stopped marks a handler that refused a chunk, and
// failure holds an exception thrown by the handler.
struct Transfer {
  CURL* handle = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  std::optional<std::uint16_t> status;
  bool stopped = false;
  // Exceptions must not unwind through libcurl's C frames. They are stored here and rethrown once
  // curl_easy_perform has returned.
  std::exception_ptr failure;
};

std::uint16_t response_code(CURL* handle) {
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  // libcurl reports 0 while no status is known, and values that do not fit in 16 bits also map to
  // 0.
  return code < 0 || code > 65535 ? 0 : static_cast<std::uint16_t>(code);
}

// The blank line after a final (not 1xx) status marks the arrival of the reply head.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Each head of a followed redirect starts with its own status line; only the last head counts.
  if (line.substr(0, 5) == "HTTP/") t->status.reset();
  if (!t->status && (line == "\r\n" || line == "\n")) {
    const std::uint16_t code = response_code(t->handle);
    // The heads of 1xx replies such as "100 Continue" also end in a blank line. Their codes are
    // below 200, so status stays unset until the final head ends.
    if (code >= 200) t->status = code;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // If the header callback never set a status, it is read here, so the handler always gets a
  // status with its first chunk.
  if (!t->status) t->status = response_code(t->handle);
  try {
    // Returning fewer bytes than libcurl passed makes it abort the transfer with a write error.
    // `stopped` lets run_transfer tell that apart from a real failure.
    if (!(*t->on_chunk)(*t->status, std::string_view(data, size * count))) {
      t->stopped = true;
      return 0;
    }
  } catch (...) {
    t->failure = std::current_exception();
    return 0;
  }
  return size * count;
}

StreamResult run_transfer(const Request& request, const HttpLimits& limits, const ChunkHandler& on_chunk) {
  StreamResult result;
  if (auto invalid = check_request(request)) {
    result.error = std::move(invalid);
    return result;
  }
  if (global_init_result() != CURLE_OK) {
    result.error = RequestError("could not start the request", RequestError(curl_easy_strerror(global_init_result())));
    return result;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    result.error = RequestError("could not start the request");
    return result;
  }
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // curl_slist_append returns null on failure and leaves the old list alone. The flag records
  // this, so a request is never sent with a header missing.
  bool headers_complete = true;
  auto add_header = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) {
      headers_complete = false;
      return;
    }
    // The return value is the head of the same list, or of a new one when the list was empty.
    // Releasing first stops reset from freeing the list it is about to own.
    headers.release();
    headers.reset(head);
  };
  for (const Header& hd : request.headers) {
    // "name;" is libcurl's spelling of a header with an empty value.
    add_header(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  // libcurl would otherwise hold large bodies back waiting for "100 Continue".
  add_header("Expect:");
  if (!headers_complete) {
    result.error = RequestError("could not start the request");
    return result;
  }

  // libcurl writes this transfer's message here. The buffer must stay in scope until
  // curl_easy_perform returns, and transfer_error reads it then.
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.handle = h;
  transfer.on_chunk = &on_chunk;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Only http and https are accepted, both for the request and, below, for followed redirects.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl must not use signals for its timeouts, which matters when other threads run.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent().c_str());
  // Both limits are in milliseconds. The total limit covers the whole transfer, the body included,
  // so a long reply can time out partway through.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (request.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  }
  // A POST without a body sends an empty one of length 0. A GET that carries a body is sent with
  // the method forced back to GET. The body's bytes belong to the request, which outlives the
  // transfer.
  if (request.method == Method::Post || request.body) {
    const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    if (request.method == Method::Get) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(h);
  // A handler exception is rethrown only here. Unwinding from this point still frees the easy
  // handle and the header list through their owners.
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  result.status = transfer.status;
  result.stopped = transfer.stopped;
  // A transfer stopped by the handler is not reported as an error, even though libcurl returns a
  // write failure for it.
  if (code != CURLE_OK && !transfer.stopped) {
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    result.error = transfer_error(code, error_buffer, os_errno);
  }
  return result;
}

// ---- JSON helpers --------------------------------------------------------------------------

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  // Returns null for a value that is not an object and for a missing key, so callers can chain
  // lookups without checking types first.
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<nlohmann::json> parse_lenient(std::string_view text) {
  // Parses without exceptions. Invalid text yields a discarded value, which becomes none.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The reader's message without its "[json.exception.parse_error.101] " tag.
std::string reader_message(const std::exception& e) {
  std::string_view what = e.what();
  // Only a leading bracketed tag followed by a space is removed; any other message is kept whole.
  if (!what.empty() && what.front() == '[') {
    const auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Text of an optional "+" or "-" and decimal digits, in the signed 64-bit range.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t magnitude = 0;
  // from_chars reports an error for magnitudes beyond the unsigned 64-bit range. The all_digits
  // check above already refused stray signs, spaces and other characters.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  // The negative range reaches one further than the positive one. "-9223372036854775808" has a
  // magnitude of max + 1 and maps straight to the minimum, because negating max + 1 as a signed
  // value would overflow.
  if (magnitude > max + 1) return std::nullopt;
  return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

// Accepts an optional sign, digits with an optional fraction and at least one digit overall, then
// an optional exponent that must have digits. So ".5" and "5." pass, while "." and "1e" fail. Hex
// forms are refused, and inf, infinity and nan pass in any letter case.
bool is_float_text(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (support::iequals_ascii(text, "inf") || support::iequals_ascii(text, "infinity") ||
      support::iequals_ascii(text, "nan"))
    return true;
  std::size_t i = 0, digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == start) return false;
  }
  return i == text.size();
}

// Reads validated decimal text in the C locale: the window toolkit may have switched the
// process's numeric locale to one with a decimal comma.
double read_float(const std::string& text) {
  // Created once and kept for the life of the process.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

// ---- Errors ------------------------------------------------------------------------------------

std::string format_request_error(const RequestError& error) {
  // Adds each cause only if its text is not already part of the output. So a detail that repeats
  // the summary, or is contained in it, is printed once.
  std::string out = error.text();
  for (const RequestError* cause = error.cause(); cause; cause = cause->cause()) {
    if (out.find(cause->text()) == std::string::npos) {
      out += ": ";
      out += cause->text();
    }
  }
  return out;
}

// ---- Requests ----------------------------------------------------------------------------------

Request& Request::header(std::string_view name, std::string_view value) {
  // Names match ignoring ASCII case. Setting a header a second time replaces the value in place,
  // keeping its first position and the first spelling of its name.
  for (Header& h : headers) {
    if (support::iequals_ascii(h.name, name)) {
      h.value = std::string(value);
      return *this;
    }
  }
  headers.push_back(Header{std::string(name), std::string(value)});
  return *this;
}

Request& Request::bearer(std::string_view credential) {
  return header("Authorization", support::format("Bearer {}", {credential}));
}

Request& Request::json(const nlohmann::json& value) {
  // Compact output with no indentation. Invalid UTF-8 in strings is replaced instead of making
  // dump throw.
  body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return header("content-type", "application/json");
}

// A body whose transfer failed partway reads as empty. Otherwise, invalid UTF-8 bytes are
// replaced.
std::string Reply::text() const { return body_error ? std::string() : support::lossy_utf8(body); }

const std::string& user_agent() {
  // Built once from the app version and reused by every transfer.
  static const std::string agent = support::format("Mozilla/5.0 KavuroDesktop/{}", {app_config::kAppVersion});
  return agent;
}

// A Reply exists as soon as any status was seen. A failure after that point is kept as body_error,
// and the partial body is dropped.
SendResult HttpClient::send(const Request& request) const {
  std::string body;
  StreamResult streamed = run_transfer(request, limits_, [&body](std::uint16_t, std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  if (!streamed.status) {
    return SendResult(streamed.error ? std::move(*streamed.error) : RequestError("no reply from the server"));
  }
  Reply reply;
  reply.status = *streamed.status;
  if (streamed.error) {
    reply.body_error = std::move(streamed.error);
  } else {
    reply.body = std::move(body);
  }
  return SendResult(std::move(reply));
}

StreamResult HttpClient::stream(const Request& request, const ChunkHandler& on_chunk) const {
  StreamResult result = run_transfer(request, limits_, on_chunk);
  // Guarantees that a result with no status always carries an error.
  if (!result.status && !result.error) result.error = RequestError("no reply from the server");
  return result;
}

support::Result<HttpClient> auth_http_client(HttpLimits limits) {
  const CURLcode init = global_init_result();
  if (init != CURLE_OK) return support::fail(support::format(kClientBuildFailed, {curl_easy_strerror(init)}));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // Fails up front when libcurl has no TLS support, instead of failing on the first https request.
  if (!info || !(info->features & CURL_VERSION_SSL)) {
    return support::fail(support::format(kClientBuildFailed, {"libcurl was built without TLS support"}));
  }
  return HttpClient(limits);
}

// The origin is the site URL with its path, query and fragment cleared, then trailing slashes
// removed. An unparsable site URL is used as given, minus trailing slashes. The referer is the
// site URL exactly as given, plus one slash.
void with_auth_origin_headers(Request& request, std::string_view site_url) {
  std::string origin;
  if (auto parsed = support::Url::parse(site_url)) {
    support::Url url = std::move(parsed.value());
    url.set_pathname("");
    url.set_query(std::nullopt);
    url.set_fragment(std::nullopt);
    origin = strip_trailing_slashes(url.href());
  } else {
    origin = strip_trailing_slashes(std::string(site_url));
  }
  request.header("accept", "application/json");
  request.header("origin", origin);
  request.header("referer", support::format("{}/", {site_url}));
}

support::Result<nlohmann::json> read_json_reply(const Reply& reply, std::string_view label) {
  const std::string body = reply.text();
  // Statuses outside 200 to 299 fail with the message taken from the body. The body is parsed as
  // JSON only on success, and the parser's exception is caught and turned into a failure.
  if (reply.status < 200 || reply.status > 299) {
    return support::fail(
        support::format(kHttpFailed, {label, std::to_string(reply.status), extract_response_message(body)}));
  }
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return support::fail(support::format(kInvalidJson, {label, reader_message(e)}));
  }
}

// ---- Error replies -----------------------------------------------------------------------------

std::string extract_response_message(std::string_view body) {
  // Prefers error.message, then the top-level message, each only when it is a string. If neither
  // is usable or the text is blank, the trimmed body itself is used, cut to 240 code points.
  if (auto value = parse_lenient(body); value && value->is_object()) {
    const nlohmann::json* text = nullptr;
    const nlohmann::json* error = member(*value, "error");
    if (const nlohmann::json* m = error ? member(*error, "message") : nullptr; m && m->is_string()) {
      text = m;
    } else if (const nlohmann::json* top = member(*value, "message"); top && top->is_string()) {
      text = top;
    }
    if (text) {
      const std::string_view trimmed = support::trim(text->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::string(support::first_code_points(support::trim(body), kMessageCodePoints));
}

namespace {

// `error.<name>` when `error` is an object holding it, else the top-level member.
const nlohmann::json* error_member(const nlohmann::json& value, std::string_view name) {
  if (const nlohmann::json* error = member(value, "error")) {
    if (const nlohmann::json* inner = member(*error, name)) return inner;
  }
  return member(value, name);
}

}  // namespace

std::optional<std::uint16_t> extract_response_error_code(std::string_view body) {
  const auto value = parse_lenient(body);
  if (!value || !value->is_object()) return std::nullopt;
  const nlohmann::json* code = error_member(*value, "code");
  if (!code) return std::nullopt;
  // A digit string also counts as a code, so " +404 " gives 404. A value past 65535 makes
  // from_chars fail, which gives none.
  if (code->is_string()) {
    std::string_view text = support::trim(code->get_ref<const std::string&>());
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (!all_digits(text)) return std::nullopt;
    std::uint16_t parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return parsed;
  }
  // Only whole numbers from 0 to 65535 count. A float such as 404.0 gives none.
  if (code->is_number_unsigned()) {
    const auto n = code->get<std::uint64_t>();
    if (n <= 65535) return static_cast<std::uint16_t>(n);
  } else if (code->is_number_integer()) {
    const auto n = code->get<std::int64_t>();
    if (n >= 0 && n <= 65535) return static_cast<std::uint16_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> extract_response_error_type(std::string_view body) {
  const auto value = parse_lenient(body);
  if (!value || !value->is_object()) return std::nullopt;
  const nlohmann::json* type = error_member(*value, "type");
  if (!type || !type->is_string()) return std::nullopt;
  const std::string_view trimmed = support::trim(type->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// ---- Pickers -----------------------------------------------------------------------------------

std::optional<std::string> pick_string(const nlohmann::json& value, KeyList keys) {
  // The first key holding a string decides. If that string is blank, none is returned without
  // trying later keys, while a missing or non-string member moves on to the next key.
  for (std::string_view key : keys) {
    const nlohmann::json* m = member(value, key);
    if (!m || !m->is_string()) continue;
    const std::string_view trimmed = support::trim(m->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

// The first key that is present decides, whatever its type, so a non-numeric value ends the search
// with none. Strings such as "1.5" or "1e3" are read as numbers too.
std::optional<double> pick_f64(const nlohmann::json& value, KeyList keys) {
  for (std::string_view key : keys) {
    const nlohmann::json* m = member(value, key);
    if (!m) continue;
    if (m->is_number()) return m->get<double>();
    if (m->is_string()) {
      const std::string text(support::trim(m->get_ref<const std::string&>()));
      if (is_float_text(text)) return read_float(text);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::int64_t> pick_i64(const nlohmann::json& value, KeyList keys) {
  for (std::string_view key : keys) {
    const nlohmann::json* m = member(value, key);
    if (!m) continue;
    // An unsigned value above the signed 64-bit maximum falls through to none.
    if (m->is_number_unsigned()) {
      const auto n = m->get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(n);
      }
    } else if (m->is_number_integer()) {
      return m->get<std::int64_t>();
    } else if (m->is_string()) {
      return parse_signed(support::trim(m->get_ref<const std::string&>()));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// A member of another type, a float or a negative number moves on to the next key, and strings are
// never read as numbers.
std::optional<std::uint64_t> pick_u64(const nlohmann::json& value, KeyList keys) {
  for (std::string_view key : keys) {
    const nlohmann::json* m = member(value, key);
    if (!m) continue;
    if (m->is_number_unsigned()) return m->get<std::uint64_t>();
    // "-0" reads as a signed integer but is no negative number.
    if (m->is_number_integer() && m->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(m->get<std::int64_t>());
  }
  return std::nullopt;
}

const nlohmann::json& payload_data(const nlohmann::json& value) {
  // A reply wrapped in an object under "data" is unwrapped. Any other reply is used as it is.
  const nlohmann::json* data = member(value, "data");
  return data && data->is_object() ? *data : value;
}

// ---- Normalizers -------------------------------------------------------------------------------

std::optional<std::string> normalize_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = support::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

support::Result<std::string> normalize_required(std::string_view text, std::string_view label) {
  const std::string_view trimmed = support::trim(text);
  if (trimmed.empty()) return support::fail(support::format(kRequiredBlank, {label}));
  return std::string(trimmed);
}

support::Result<std::string> account_credential(const AuthenticatedRouterOptions& options) {
  // A session token wins over an API key, and blank values count as absent.
  if (auto token = normalize_optional(options.authToken)) return std::move(*token);
  if (auto key = normalize_optional(options.apiKey)) return std::move(*key);
  return support::fail(std::string(kNoCredential));
}

std::string timestamp(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Whole seconds since the epoch. A time at or before the epoch gives "0".
  return seconds <= 0 ? std::string("0") : std::to_string(seconds);
}

}  // namespace account
