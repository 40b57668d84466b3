/*
 * Runs blocking HTTP(S) exchanges over libcurl and reports failures as chains of RequestError.
 * run_transfer is the single path: it checks the request's header and URL text, starts libcurl
 * once per process, builds the header list, configures one easy handle and performs the transfer.
 * The header and body callbacks share a Transfer record that carries the final status, whether the
 * chunk handler asked to stop, and any exception it threw. send gathers the body into a string,
 * stream forwards each chunk to the caller's handler, and format_request_error flattens an error
 * chain into one line.
 */
#include "support/http_client.h"

#include <curl/curl.h>

#include <exception>
#include <mutex>
#include <system_error>

#include "support/text.h"

namespace support {

namespace {

// ---- libcurl -------------------------------------------------------------------------------

CURLcode global_init_result() {
  // Global init runs at most once per process however many threads call this; its result is kept,
  // so every later caller sees the same outcome.
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// These deleters let unique_ptr free the easy handle and the header list on every return path,
// including the rethrow after curl_easy_perform.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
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
      return curl_easy_strerror(code);
  }
}

// The summary, then libcurl's description of this transfer's failure, then the system's error
// beneath it (such as "Connection refused"), each only when it adds something.
RequestError transfer_error(CURLcode code, std::string_view detail_buffer, long os_errno) {
  std::optional<RequestError> chain;
  // An errno of 0 means libcurl recorded no system error, so the chain then has only the summary
  // and the detail.
  if (os_errno != 0) {
    chain = RequestError(format(
        "{} (os error {})",
        {std::error_code(static_cast<int>(os_errno), std::generic_category()).message(), std::to_string(os_errno)}));
  }
  std::string detail(trim(detail_buffer));
  // When the error buffer is empty, libcurl's generic text for the code stands in; if it matches
  // the summary, format_request_error leaves the repeat out.
  if (detail.empty()) detail = curl_easy_strerror(code);
  RequestError detailed = chain ? RequestError(detail, std::move(*chain)) : RequestError(detail);
  return RequestError(summary_of(code), std::move(detailed));
}

// Header names and values go onto the wire as given; a line break or other control character in
// one would let its text start a header of its own.
bool header_safe(std::string_view text, bool allow_tab) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Tab passes only where allow_tab is set (header values); DEL and every byte below 0x20 are
    // refused, while bytes of 0x80 and above pass.
    if ((b < 0x20 && !(allow_tab && b == '\t')) || b == 0x7F) return false;
  }
  return true;
}

std::optional<RequestError> check_request(const Request& request) {
  for (const Header& h : request.headers) {
    // A colon or a space inside a name would move where the name ends on the wire, so both are
    // refused along with empty names.
    if (h.name.empty() || !header_safe(h.name, false) || h.name.find(':') != std::string::npos ||
        h.name.find(' ') != std::string::npos) {
      return RequestError("invalid request header", RequestError("a header name holds a character not allowed there"));
    }
    if (!header_safe(h.value, true)) {
      return RequestError("invalid request header",
                          RequestError(format("the value of {} holds a control character", {h.name})));
    }
  }
  // The URL gets the same control-character test with tabs refused, plus a ban on spaces.
  if (!header_safe(request.url, false) || request.url.find(' ') != std::string::npos) {
    return RequestError("invalid request URL", RequestError("the URL holds a space or a control character"));
  }
  return std::nullopt;
}

// Shared state of one transfer: both callbacks get a pointer to it through HEADERDATA and
// WRITEDATA, and run_transfer reads it after curl_easy_perform returns. failure holds an exception
// thrown by the chunk handler so it does not unwind through libcurl's C frames.
struct Transfer {
  CURL* handle = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  std::optional<std::uint16_t> status;
  bool stopped = false;
  std::exception_ptr failure;
};

std::uint16_t response_code(CURL* handle) {
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  // An out-of-range code becomes 0, which on_header never takes as a final status since it is
  // below 200.
  return code < 0 || code > 65535 ? 0 : static_cast<std::uint16_t>(code);
}

// The blank line after a final (not 1xx) status marks the arrival of the reply head.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Each head of a followed redirect starts with its own status line; only the last head counts.
  if (line.substr(0, 5) == "HTTP/") t->status.reset();
  // Example: a "100 Continue" head also ends with a blank line, but its code is below 200, so
  // status stays empty and the next head is awaited.
  if (!t->status && (line == "\r\n" || line == "\n")) {
    const std::uint16_t code = response_code(t->handle);
    if (code >= 200) t->status = code;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // A chunk can arrive while status is still empty; the code is then read from the handle at that
  // moment, so the handler always receives some status.
  if (!t->status) t->status = response_code(t->handle);
  try {
    if (!(*t->on_chunk)(*t->status, std::string_view(data, size * count))) {
      t->stopped = true;
      // Returning fewer bytes than given makes libcurl abort with a write error; stopped marks
      // that abort as requested, so run_transfer does not report it as a failure.
      return 0;
    }
  } catch (...) {
    t->failure = std::current_exception();
    // The exception is parked and the transfer aborted the same way; run_transfer rethrows it once
    // curl_easy_perform has returned.
    return 0;
  }
  return size * count;
}

StreamResult run_transfer(const Request& request, const std::string& user_agent, const HttpLimits& limits,
                          const ChunkHandler& on_chunk) {
  StreamResult result;
  if (auto invalid = check_request(request)) {
    result.error = std::move(invalid);
    return result;
  }
  // Calling global_init_result again just returns the stored code, so the same failure text is
  // reported.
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
  bool headers_complete = true;
  // curl_slist_append returns the head of the list, or null when it fails; release then reset
  // hands ownership to the returned head without freeing the nodes it still links. On null the
  // existing list stays owned by headers and is freed with it.
  auto add_header = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) {
      headers_complete = false;
      return;
    }
    headers.release();
    headers.reset(head);
  };
  for (const Header& hd : request.headers) {
    // "name;" is libcurl's spelling of a header with an empty value.
    add_header(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  // libcurl would otherwise hold large bodies back waiting for "100 Continue".
  add_header("Expect:");
  // A header that failed to append would be missing from the request, so the whole request is
  // refused instead.
  if (!headers_complete) {
    result.error = RequestError("could not start the request");
    return result;
  }

  // libcurl writes failure text into this buffer during curl_easy_perform, so it must live until
  // then; it starts zeroed, so an untouched buffer reads as empty.
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.handle = h;
  transfer.on_chunk = &on_chunk;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Only http and https URLs are accepted; redirects get the same limit below.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when several threads
  // make requests.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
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
  // A body forces an upload even with Method::Get, and CUSTOMREQUEST then restores the GET verb
  // while keeping the body. A POST without a body sends an empty one.
  if (request.method == Method::Post || request.body) {
    const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
    // The size is set explicitly, so libcurl sends exactly body.size() bytes instead of measuring
    // the text, and embedded zero bytes survive.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    if (request.method == Method::Get) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(h);
  // An exception from the chunk handler takes priority over any result; the easy handle and header
  // list are still freed by their owners as it unwinds.
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  result.status = transfer.status;
  result.stopped = transfer.stopped;
  // A stop requested by the handler shows up here as a libcurl write error and is deliberately not
  // reported.
  if (code != CURLE_OK && !transfer.stopped) {
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    result.error = transfer_error(code, error_buffer, os_errno);
  }
  return result;
}

}  // namespace

// ---- Errors ------------------------------------------------------------------------------------

std::string format_request_error(const RequestError& error) {
  // Example: with an empty error buffer and a code not named in summary_of, summary and detail are
  // the same libcurl text, so the output is that text once.
  std::string out = error.text();
  for (const RequestError* cause = error.cause(); cause; cause = cause->cause()) {
    // The test is a substring search against everything built so far, not only against the
    // previous link.
    if (out.find(cause->text()) == std::string::npos) {
      out += ": ";
      out += cause->text();
    }
  }
  return out;
}

// ---- Requests ----------------------------------------------------------------------------------

Request& Request::header(std::string_view name, std::string_view value) {
  // Names match regardless of ASCII case; the first match keeps its position and its original
  // spelling, and only its value changes.
  for (Header& h : headers) {
    if (iequals_ascii(h.name, name)) {
      h.value = std::string(value);
      return *this;
    }
  }
  headers.push_back(Header{std::string(name), std::string(value)});
  return *this;
}

Request& Request::bearer(std::string_view credential) {
  return header("Authorization", format("Bearer {}", {credential}));
}

Request& Request::json(const nlohmann::json& value) {
  // Dumping with no indent gives compact text; invalid UTF-8 in strings is replaced instead of
  // throwing.
  body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return header("content-type", "application/json");
}

std::string HttpReply::text() const { return body_error ? std::string() : lossy_utf8(body); }

SendResult HttpClient::send(const Request& request) const {
  std::string body;
  // This handler appends and never stops, so the whole body is gathered in memory.
  StreamResult streamed = run_transfer(request, user_agent_, limits_, [&body](std::uint16_t, std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  // No status means no final reply head arrived; the transport error, if any, becomes the failure.
  if (!streamed.status) {
    return SendResult(streamed.error ? std::move(*streamed.error) : RequestError("no reply from the server"));
  }
  HttpReply reply;
  reply.status = *streamed.status;
  // An error after the head still yields a reply with its status; any partly read body is dropped,
  // leaving body empty.
  if (streamed.error) {
    reply.body_error = std::move(streamed.error);
  } else {
    reply.body = std::move(body);
  }
  return SendResult(std::move(reply));
}

StreamResult HttpClient::stream(const Request& request, const ChunkHandler& on_chunk) const {
  StreamResult result = run_transfer(request, user_agent_, limits_, on_chunk);
  // This covers a transfer that ended without a final head and without a libcurl error.
  if (!result.status && !result.error) result.error = RequestError("no reply from the server");
  return result;
}

std::optional<std::string> https_unavailable() {
  const CURLcode init = global_init_result();
  if (init != CURLE_OK) return std::string(curl_easy_strerror(init));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // The CURL_VERSION_SSL feature bit shows whether this libcurl build can speak TLS.
  if (!info || !(info->features & CURL_VERSION_SSL)) return std::string("libcurl was built without TLS support");
  return std::nullopt;
}

}  // namespace support
