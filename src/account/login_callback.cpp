#include "account/login_callback.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <deque>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/form_urlencoded.h"
#include "support/text.h"
#include "support/url.h"

namespace account {

const std::string_view kPreflightAnswer =
    "HTTP/1.1 204 No Content\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
    "Access-Control-Allow-Headers: content-type, authorization\r\n"
    "Access-Control-Allow-Private-Network: true\r\n"
    "Vary: Origin\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n"
    "\r\n";

// No Content-Length: the end of the page is the closing of the connection.
const std::string_view kCallbackPageAnswer =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Private-Network: true\r\n"
    "Vary: Origin\r\n"
    "Connection: close\r\n"
    "\r\n"
    "<h1>Kavuro connected</h1><p>You can close this window.</p>";

namespace {

constexpr std::string_view kCouldNotAllocatePort = "Could not allocate local callback port: {}";
constexpr std::string_view kNoAddress = "could not resolve to any address";
constexpr std::string_view kCouldNotReadPort = "Could not read local callback port: {}";
constexpr std::string_view kCallbackFailed = "Login callback failed: {}";
constexpr std::string_view kReadFailed = "Login callback read failed: {}";
constexpr std::string_view kMalformedRequest = "Login callback request was malformed.";
constexpr std::string_view kMalformedUrl = "Login callback URL was malformed: {}";
constexpr std::string_view kMissingCodeOrState = "Login callback is missing code or state.";

constexpr std::string_view kListenAddress = "127.0.0.1";
// The request target is resolved against the listener's own address.
constexpr std::string_view kTargetBase = "http://127.0.0.1{}";

using Clock = std::chrono::steady_clock;

// Byte length of the code point starting at `i` of valid UTF-8 text.
std::size_t code_point_length(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return std::min(len, text.size() - i);
}

// The first two parts of `line` split at runs of Unicode white space.
std::vector<std::string_view> first_two_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size() && words.size() < 2) {
    while (i < line.size() && support::is_blank(line.substr(i, code_point_length(line, i))))
      i += code_point_length(line, i);
    const std::size_t start = i;
    while (i < line.size() && !support::is_blank(line.substr(i, code_point_length(line, i))))
      i += code_point_length(line, i);
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Milliseconds left until `deadline` for poll(), rounded up so that a wait never ends early;
// 0 once it has passed.
int poll_timeout(Clock::time_point deadline) {
  const Clock::time_point now = Clock::now();
  if (now >= deadline) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

enum class Ready { Yes, TimedOut, Failed };

// Waits until `fd` has one of `events` or the deadline passes; errno is kept on failure.
Ready wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    if (Clock::now() >= deadline) return Ready::TimedOut;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, poll_timeout(deadline));
    if (n > 0) return Ready::Yes;
    if (n < 0 && errno != EINTR) return Ready::Failed;
  }
}

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Pending {
  Connection connection;
  Clock::time_point idle_until;
};

// More silent connections than a browser ever opens at once; each one costs a descriptor.
constexpr std::size_t kMaxSilentConnections = 64;

// Writes the whole answer unless the peer goes away or the deadline passes; a failed write is
// of no consequence to the wait.
void write_answer(const Connection& connection, std::string_view answer, Clock::time_point deadline) {
  while (!answer.empty()) {
    const ssize_t n = ::send(connection.fd(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      answer.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_ready(connection.fd(), POLLOUT, deadline) != Ready::Yes) return;
    } else {
      return;
    }
  }
}

// How long an answered connection is kept open at most to take in what the peer still sends.
constexpr auto kLingerLimit = std::chrono::seconds(1);

// Answers and ends the connection. Closing a socket while bytes of the peer are still unread (a
// request longer than the one read, or one whose rest arrives after the answer) makes the system
// reset the connection, and a browser then drops the page it was given and shows an error: so the
// end of the answer is signalled on its own and the peer's remaining bytes are read and thrown away
// until it closes its side, or for `kLingerLimit` at most.
void answer_and_end(const Connection& connection, std::string_view answer, Clock::time_point deadline) {
  write_answer(connection, answer, deadline);
  ::shutdown(connection.fd(), SHUT_WR);
  const Clock::time_point until = std::min(deadline, Clock::now() + kLingerLimit);
  std::array<char, 4096> sink;
  while (wait_ready(connection.fd(), POLLIN, until) == Ready::Yes) {
    const ssize_t got = ::recv(connection.fd(), sink.data(), sink.size(), MSG_DONTWAIT);
    if (got == 0) return;
    if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
  }
}

}  // namespace

support::Result<CallbackRequest> read_callback_request(std::string_view bytes) {
  const std::string text = support::lossy_utf8(bytes);
  const std::string_view first_line = std::string_view(text).substr(0, text.find('\n'));
  const std::vector<std::string_view> words = first_two_words(first_line);
  if (words.size() < 2) return support::fail(std::string(kMalformedRequest));

  CallbackRequest request;
  if (support::iequals_ascii(words[0], "OPTIONS")) {
    request.preflight = true;
    return request;
  }
  auto url = support::Url::parse(support::format(kTargetBase, {words[1]}));
  if (!url) return support::fail(support::format(kMalformedUrl, {url.error()}));
  if (!url->query()) return request;
  // The first pair of each name counts; later duplicates are ignored.
  for (auto& [name, value] : support::parse_form_urlencoded(*url->query())) {
    if (name == "code" && !request.code) request.code = value;
    if (name == "state" && !request.state) request.state = value;
    if ((name == "auth_token" || name == "authToken") && !request.authToken) request.authToken = value;
  }
  return request;
}

support::Result<CallbackListener> CallbackListener::bind_loopback() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(std::string(kListenAddress).c_str(), "0", &hints, &found);
  if (resolved != 0) return support::fail(support::format(kCouldNotAllocatePort, {::gai_strerror(resolved)}));

  std::string last_error(kNoAddress);
  int bound = -1;
  for (addrinfo* a = found; a != nullptr && bound < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last_error = support::os_error_text(errno);
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      last_error = support::os_error_text(errno);
      ::close(fd);
      continue;
    }
    bound = fd;
  }
  ::freeaddrinfo(found);
  if (bound < 0) return support::fail(support::format(kCouldNotAllocatePort, {last_error}));
  return CallbackListener(bound);
}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

CallbackListener& CallbackListener::operator=(CallbackListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

CallbackListener::~CallbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

support::Result<std::uint16_t> CallbackListener::port() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return support::fail(support::format(kCouldNotReadPort, {support::os_error_text(errno)}));
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return support::fail(support::format(kCouldNotReadPort, {support::os_error_text(EAFNOSUPPORT)}));
}

support::Result<std::optional<LoginCallback>> wait_for_login_callback(CallbackListener listener,
                                                                      Clock::time_point deadline,
                                                                      std::chrono::milliseconds idle_limit) {
  using Outcome = support::Result<std::optional<LoginCallback>>;
  const int listen_fd = listener.native_handle();
  std::array<char, kCallbackReadLimit> buffer;
  // Accepted connections that have not sent anything yet, oldest first. Each waits for its request
  // on its own, so a connection that stays silent holds up neither the others nor the callback.
  std::deque<Pending> pending;
  std::vector<pollfd> polled;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Outcome(std::nullopt);
    while (!pending.empty() && pending.front().idle_until <= now) pending.pop_front();

    polled.assign(1, pollfd{listen_fd, POLLIN, 0});
    for (const Pending& p : pending) polled.push_back(pollfd{p.connection.fd(), POLLIN, 0});
    const Clock::time_point wake = pending.empty() ? deadline : std::min(deadline, pending.front().idle_until);
    const int ready = ::poll(polled.data(), polled.size(), poll_timeout(wake));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return support::fail(support::format(kCallbackFailed, {support::os_error_text(errno)}));
    }
    if (ready == 0) continue;

    // Requests in the order their connections came; one read decides each, whatever it gives.
    std::deque<Pending> still_silent;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      if (polled[i + 1].revents == 0) {
        still_silent.push_back(std::move(p));
        continue;
      }
      const ssize_t got = ::recv(p.connection.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
          still_silent.push_back(std::move(p));
          continue;
        }
        return support::fail(support::format(kReadFailed, {support::os_error_text(errno)}));
      }
      auto request = read_callback_request(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      if (!request) return support::fail(request.error());
      if (request->preflight) {
        answer_and_end(p.connection, kPreflightAnswer, deadline);
        continue;
      }
      answer_and_end(p.connection, kCallbackPageAnswer, deadline);
      if (!request->code || !request->state) return support::fail(std::string(kMissingCodeOrState));
      return Outcome(
          LoginCallback{std::move(*request->code), std::move(*request->state), std::move(request->authToken)});
    }
    pending = std::move(still_silent);

    if (polled[0].revents == 0) continue;
    // A bounded batch per turn, so a flood of connections cannot keep the loop from the requests.
    for (std::size_t accepted = 0; accepted < kMaxSilentConnections; ++accepted) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        // The peer may have given up between the poll and the accept.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        return support::fail(support::format(kCallbackFailed, {support::os_error_text(errno)}));
      }
      // The oldest silent connection gives way: the newest is the likeliest to be the browser.
      if (pending.size() == kMaxSilentConnections) pending.pop_front();
      pending.push_back(Pending{Connection(fd), Clock::now() + idle_limit});
    }
  }
}

}  // namespace account
