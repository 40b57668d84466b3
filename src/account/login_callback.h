#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

// The one-shot HTTP listener on the loopback interface that the browser comes back to after the
// user has signed in on the service's site.
namespace account {

// What the browser's redirect carried. A key present with an empty value gives an empty text.
struct LoginCallback {
  std::string code;
  std::string state;
  std::optional<std::string> authToken;

  bool operator==(const LoginCallback&) const = default;
};

// One connection's request, judged on the bytes of its single read.
struct CallbackRequest {
  // A CORS preflight: answered, and the wait goes on.
  bool preflight = false;
  // Otherwise the callback's query values; absent when the query does not name them.
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> authToken;
};

// Each connection is judged on what one read of at most this many bytes gives.
inline constexpr std::size_t kCallbackReadLimit = 8192;

// The constant answers, written whole.
extern const std::string_view kPreflightAnswer;
extern const std::string_view kCallbackPageAnswer;

// Reads the request line: fewer than two parts fail with "Login callback request was
// malformed.", a target that does not give a URL with "Login callback URL was malformed: {}".
// Any method but OPTIONS (in any letter case) is the callback, whatever its path.
support::Result<CallbackRequest> read_callback_request(std::string_view bytes);

// A TCP listener on 127.0.0.1 at a port the system picks; closed when the object goes away.
class CallbackListener {
 public:
  // Fails with "Could not allocate local callback port: {}".
  static support::Result<CallbackListener> bind_loopback();

  CallbackListener(CallbackListener&& other) noexcept;
  CallbackListener& operator=(CallbackListener&& other) noexcept;
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;
  ~CallbackListener();

  // Fails with "Could not read local callback port: {}".
  support::Result<std::uint16_t> port() const;

  int native_handle() const { return fd_; }

 private:
  explicit CallbackListener(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// How long an accepted connection may stay silent before it is closed unanswered; the wait goes on.
inline constexpr std::chrono::milliseconds kCallbackIdleLimit = std::chrono::seconds(5);

// Serves connections until the first request that is not a preflight, and closes the listener when
// it ends. A connection is judged on its first read as soon as it sends; one that sends nothing
// within `idle_limit` is closed, so a silent connection never holds up the callback behind it. An
// answer is followed by the end of the stream and the connection is kept until the peer closes its
// side (a second at most), its remaining bytes read and dropped, so the browser keeps the page.
// Gives the callback, nullopt when `deadline` passes first, or one of "Login callback failed: {}",
// "Login callback read failed: {}", "Login callback request was malformed.", "Login callback URL
// was malformed: {}", "Login callback is missing code or state.".
support::Result<std::optional<LoginCallback>> wait_for_login_callback(
    CallbackListener listener, std::chrono::steady_clock::time_point deadline,
    std::chrono::milliseconds idle_limit = kCallbackIdleLimit);

}  // namespace account
