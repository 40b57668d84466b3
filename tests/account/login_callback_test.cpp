/*
 * Tests for the login callback: how read_callback_request turns the first bytes of a request into
 * a preflight flag and query values, and how wait_for_login_callback serves a real loopback
 * listener until a callback, a bad request or the deadline ends it. The wait tests bind a
 * CallbackListener and read its port before moving the listener into the wait, since the listener
 * is consumed there. Peer sockets then play the browser against that port. start_wait runs the
 * wait on its own thread so the test can connect meanwhile and collect the result through a
 * future.
 */
#include "account/login_callback.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace account {
namespace {

using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

// ---- The request line ------------------------------------------------------------------------

struct LineCase {
  // Raw bytes handed to the parser as one read; header lines may follow the request line but never
  // affect the result.
  std::string bytes;
  // nullopt: a preflight. Otherwise the three query values.
  bool preflight = false;
  std::optional<std::string> code, state, token;
};

// Beyond the plain cases, this shows the rules for repeated and alternate keys: the first code
// wins (code=c then code=d gives c), and whichever of authToken or auth_token appears first
// supplies the token (t1 in one order, t2 in the other). Query values are percent-decoded with '+'
// read as a space. Only OPTIONS, in any letter case, marks a preflight; any other method is read
// as a callback.
TEST(ReadCallbackRequest, TakesTheQueryOfAnyNonPreflightRequest) {
  const std::vector<LineCase> cases = {
      {"OPTIONS /callback HTTP/1.1\r\nOrigin: https://kavuro.com\r\n\r\n", true, {}, {}, {}},
      {"options * HTTP/1.1\r\n\r\n", true, {}, {}, {}},
      {"GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, "abc", "xyz", {}},
      {"GET /?code=abc&state=xyz HTTP/1.1\r\n\r\n", false, "abc", "xyz", {}},
      {"GET /callback?state=s&authToken=t1&auth_token=t2&code=c&code=d HTTP/1.1", false, "c", "s", "t1"},
      {"GET /callback?auth_token=t2&authToken=t1&code=c&state=s HTTP/1.1", false, "c", "s", "t2"},
      {"GET /callback?code=a%2Bb+c&state=x HTTP/1.1", false, "a+b c", "x", {}},
      {"GET /callback?error=access_denied HTTP/1.1", false, {}, {}, {}},
      {"GET /callback?code=&state= HTTP/1.1", false, "", "", {}},
      {"GET /callback HTTP/1.1", false, {}, {}, {}},
      // No version, other methods, a target without a leading slash, a fragment.
      {"GET /cb?code=1&state=2", false, "1", "2", {}},
      {"POST /cb?code=1&state=2 HTTP/1.1", false, "1", "2", {}},
      {"HEAD ?code=1&state=2 HTTP/1.1", false, "1", "2", {}},
      {"GET /cb?code=1&state=2#state=3 HTTP/1.1", false, "1", "2", {}},
      // Runs of white space of any kind split the line, Unicode spaces included.
      {"GET \t  /cb?code=1&state=2   HTTP/1.1", false, "1", "2", {}},
      {"GET\xE3\x80\x80/cb?code=1&state=2", false, "1", "2", {}},
      // Header lines are not looked at.
      {"GET /cb HTTP/1.1\r\nX-Query: code=1&state=2\r\n\r\n", false, {}, {}, {}},
      // Bytes that are not UTF-8 become U+FFFD and are percent-encoded by the URL.
      {"\xFF\xFE /cb?code=%FF&state=\xC3 HTTP/1.1", false, "\xEF\xBF\xBD", "\xEF\xBF\xBD", {}},
  };
  // ASSERT stops at the first case that fails to parse, because the field checks below would
  // dereference an error result.
  for (const LineCase& c : cases) {
    auto request = read_callback_request(c.bytes);
    ASSERT_TRUE(request.ok()) << c.bytes << ": " << request.error();
    EXPECT_EQ(request->preflight, c.preflight) << c.bytes;
    EXPECT_EQ(request->code, c.code) << c.bytes;
    EXPECT_EQ(request->state, c.state) << c.bytes;
    EXPECT_EQ(request->authToken, c.token) << c.bytes;
  }
}

// Two kinds of failure: a line with no target after the method gets one fixed message, while a
// target present but unusable as a URL gets a prefix plus a detail. A leading CRLF counts as an
// empty request line, and NUL bytes count as no target.
TEST(ReadCallbackRequest, RejectsLinesWithoutTargetAndTargetsWithoutUrl) {
  for (const std::string& bytes :
       std::vector<std::string>{"", "OPTIONS", "OPTIONS\r\n\r\n", "GET", "   \r\n", "\r\nGET /?code=1&state=2 HTTP/1.1",
                                std::string("\0\0\0", 3)}) {
    auto request = read_callback_request(bytes);
    ASSERT_FALSE(request.ok()) << bytes;
    EXPECT_EQ(request.error(), "Login callback request was malformed.") << bytes;
  }
  for (const std::string bytes : {"GET :99999/callback HTTP/1.1", "GET :port/x HTTP/1.1", "GET @/x HTTP/1.1"}) {
    auto request = read_callback_request(bytes);
    ASSERT_FALSE(request.ok()) << bytes;
    EXPECT_THAT(request.error(), StartsWith("Login callback URL was malformed: ")) << bytes;
    // The URL error must carry some detail after its prefix, not the bare prefix.
    EXPECT_GT(request.error().size(), std::string("Login callback URL was malformed: ").size());
  }
}

// The answers are pinned by size and shape. The page answer sends no Content-Length, so its body
// ends only when the connection closes, which is why the head ends with Connection: close.
TEST(CallbackAnswers, AreTheFixedByteStrings) {
  EXPECT_EQ(kPreflightAnswer.size(), 258u);
  const std::string_view body = "<h1>Kavuro connected</h1><p>You can close this window.</p>";
  ASSERT_TRUE(kCallbackPageAnswer.ends_with(body));
  const std::string_view head = kCallbackPageAnswer.substr(0, kCallbackPageAnswer.size() - body.size());
  EXPECT_EQ(head.size(), 168u);
  EXPECT_TRUE(head.ends_with("\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(head.find("Content-Length"), std::string_view::npos);
}

// ---- The wait on a real listener ---------------------------------------------------------------

// A client connection to the listener's port.
class Peer {
 public:
  // If socket() fails, fd_ is -1, connect fails too and connected() reports false instead of the
  // test crashing.
  explicit Peer(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Peer() { close(); }
  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL keeps a send to a connection the listener already closed from raising
      // SIGPIPE; such a send just stops quietly.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Everything until the other side closes (or resets) the connection.
  std::string receive_all() { return receive_to_end().first; }
  // The same, and whether the stream ended cleanly (not reset).
  std::pair<std::string, bool> receive_to_end() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // recv returns 0 on an orderly close (clean end) and a negative value on an error such as a
      // reset (not clean).
      if (n <= 0) return {out, n == 0};
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

using WaitResult = support::Result<std::optional<LoginCallback>>;

// The port is kept apart because the listener itself moves into the waiting thread.
struct Waiting {
  std::uint16_t port = 0;
  std::future<WaitResult> result;
};

// EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
Waiting start_wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto listener = CallbackListener::bind_loopback();
  EXPECT_TRUE(listener.ok());
  auto port = listener->port();
  EXPECT_TRUE(port.ok());
  Waiting w;
  w.port = *port;
  // The deadline is taken when the thread starts, so limit measures from the start of the wait.
  w.result = std::async(std::launch::async, [l = std::move(listener).value(), limit]() mutable {
    return wait_for_login_callback(std::move(l), Clock::now() + limit);
  });
  return w;
}

// Both listeners are alive at once, so they must hold distinct, nonzero ports chosen by the
// system.
TEST(WaitForLoginCallback, BindsAFreshLoopbackPortEachTime) {
  auto a = CallbackListener::bind_loopback();
  auto b = CallbackListener::bind_loopback();
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(a->port().ok() && b->port().ok());
  EXPECT_NE(*a->port(), 0);
  EXPECT_NE(*a->port(), *b->port());
}

// Each of the three preflights gets its own answer and closed connection while the wait goes on;
// only the GET ends it.
TEST(WaitForLoginCallback, AnswersPreflightsAndEndsWithTheCallback) {
  Waiting w = start_wait();
  for (int i = 0; i < 3; ++i) {
    Peer preflight(w.port);
    ASSERT_TRUE(preflight.connected());
    preflight.send("OPTIONS /callback HTTP/1.1\r\nAccess-Control-Request-Method: GET\r\n\r\n");
    EXPECT_EQ(preflight.receive_all(), kPreflightAnswer);
  }
  Peer callback(w.port);
  callback.send("GET /callback?code=abc&state=xyz&authToken=tok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(callback.receive_all(), kCallbackPageAnswer);

  WaitResult result = w.result.get();
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->has_value());
  // LoginCallback compares as code, state, token, in that order.
  EXPECT_EQ(**result, (LoginCallback{"abc", "xyz", "tok"}));
  // The listener is gone once the wait has ended.
  EXPECT_FALSE(Peer(w.port).connected());
}

// One bad request to send to a fresh wait, the error text it must start with, and what the peer
// reads back.
struct FailureCase {
  const char* name;
  std::optional<std::string> request;  // nullopt: connect and close without sending
  std::string message;
  std::string peer_receives;
};

// Requests that cannot be parsed end the wait with no answer at all, while a parsed callback
// lacking code or state still gets the page before the wait fails.
TEST(WaitForLoginCallback, EndsAtTheFirstBadRequest) {
  const std::vector<FailureCase> cases = {
      {"no bytes", std::nullopt, "Login callback request was malformed.", ""},
      {"method only", "OPTIONS\r\n\r\n", "Login callback request was malformed.", ""},
      {"binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xFC\x03\x03", 11),
       "Login callback request was malformed.", ""},
      {"port out of range", "GET :99999/callback HTTP/1.1\r\n\r\n", "Login callback URL was malformed: ", ""},
      {"no code", "GET /callback?error=access_denied HTTP/1.1\r\n\r\n", "Login callback is missing code or state.",
       std::string(kCallbackPageAnswer)},
      {"no state", "GET /callback?code=1 HTTP/1.1\r\n\r\n", "Login callback is missing code or state.",
       std::string(kCallbackPageAnswer)},
  };
  for (const FailureCase& c : cases) {
    Waiting w = start_wait();
    Peer peer(w.port);
    ASSERT_TRUE(peer.connected()) << c.name;
    if (c.request)
      peer.send(*c.request);
    else
      peer.close();
    // A peer that closed without sending has nothing to read, so its received bytes stand as
    // empty.
    const std::string received = c.request ? peer.receive_all() : "";
    WaitResult result = w.result.get();
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_THAT(result.error(), StartsWith(c.message)) << c.name;
    EXPECT_EQ(received, c.peer_receives) << c.name;
    EXPECT_FALSE(Peer(w.port).connected()) << c.name;
  }
}

// The padding alone fills the whole read limit, so code and state fall inside the first read and
// the trailing authToken does not.
TEST(WaitForLoginCallback, JudgesAnOversizedRequestOnItsFirstRead) {
  Waiting w = start_wait();
  std::string request =
      "GET /callback?code=c&state=s&pad=" + std::string(kCallbackReadLimit, 'p') + "&authToken=late HTTP/1.1\r\n\r\n";
  Peer peer(w.port);
  peer.send(request);
  WaitResult result = w.result.get();
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->code, "c");
  EXPECT_EQ((*result)->state, "s");
  // The token stood past the bytes of the one read.
  EXPECT_EQ((*result)->authToken, std::nullopt);
}

// The first piece holds state and only "co", which is no code key, so the request is judged to
// lack code. The second send goes to a connection already closed.
TEST(WaitForLoginCallback, ARequestSentInPiecesIsJudgedOnTheFirstPiece) {
  Waiting w = start_wait();
  Peer peer(w.port);
  peer.send("GET /callback?state=s&co");
  // The answer comes after the first piece alone; the rest arrives too late to count.
  EXPECT_EQ(peer.receive_all(), kCallbackPageAnswer);
  peer.send("de=c HTTP/1.1\r\n\r\n");
  WaitResult result = w.result.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Login callback is missing code or state.");
}

// A browser that sends more than the one read takes (a long cookie header for 127.0.0.1, say) must
// still get the whole page with a clean end: a reset makes it show an error instead.
TEST(WaitForLoginCallback, ThePeerKeepsTheWholeAnswerWhenItSentMoreThanTheRead) {
  // Three times the read limit leaves many bytes unread on the listener's side when it closes, the
  // case where a close can turn into a reset.
  const std::string cookies = "Cookie: " + std::string(3 * kCallbackReadLimit, 'c') + "\r\n\r\n";
  for (const std::string_view line : {"OPTIONS /callback HTTP/1.1\r\n", "GET /callback?code=c&state=s HTTP/1.1\r\n"}) {
    SCOPED_TRACE(line);
    const bool preflight = line.starts_with("OPTIONS");
    Waiting w = start_wait();
    Peer peer(w.port);
    ASSERT_TRUE(peer.connected());
    peer.send(std::string(line) + cookies);
    const auto [received, clean] = peer.receive_to_end();
    EXPECT_EQ(received, preflight ? kPreflightAnswer : kCallbackPageAnswer);
    EXPECT_TRUE(clean) << "the connection was reset";
    peer.close();
    // A preflight does not end the wait, so a real callback must follow before the result can be
    // taken.
    if (preflight) {
      Peer callback(w.port);
      callback.send("GET /callback?code=c&state=s HTTP/1.1\r\n\r\n");
      EXPECT_EQ(callback.receive_all(), kCallbackPageAnswer);
    }
    WaitResult result = w.result.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->has_value());
  }
}

// The three connects complete through the listen backlog before any accept. They are taken in
// order: the preflight is answered, the second ends the wait and the third is never read.
TEST(WaitForLoginCallback, ServesQueuedConnectionsOneAtATimeInOrder) {
  auto listener = CallbackListener::bind_loopback();
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = *listener->port();
  // All three are queued before the wait begins.
  Peer first(port), second(port), third(port);
  first.send("OPTIONS / HTTP/1.1\r\n\r\n");
  second.send("GET /callback?code=two&state=s HTTP/1.1\r\n\r\n");
  third.send("GET /callback?code=three&state=s HTTP/1.1\r\n\r\n");
  // Called on this thread because every peer is already queued and nothing more needs sending
  // during the wait.
  WaitResult result = wait_for_login_callback(std::move(listener).value(), Clock::now() + std::chrono::seconds(20));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->code, "two");
  EXPECT_EQ(first.receive_all(), kPreflightAnswer);
  EXPECT_EQ(second.receive_all(), kCallbackPageAnswer);
  // The third was still queued when the listener closed: it is dropped unanswered.
  EXPECT_EQ(third.receive_all(), "");
}

// Silent connections opened first (a browser's spare connection, a port scan) must not keep the
// real callback waiting; the sign-in deadline here is far beyond what serving it takes.
TEST(WaitForLoginCallback, SilentConnectionsOpenedFirstDoNotHoldTheCallback) {
  // A thousand client sockets and the listener's own: more than the usual soft limit of descriptors.
  rlimit files{};
  // The soft limit is raised to the hard limit. setrlimit's result is not checked; the limit is
  // read back and checked instead.
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  // 1200 leaves room for the 1000 silent peers, the callback peer, the listener and the test's own
  // descriptors.
  ASSERT_GE(files.rlim_cur, rlim_t{1200}) << "too few file descriptors allowed for this test";
  // One silent connection and a thousand: the callback queued behind them must still be served
  // well before the deadline.
  for (const int silent_count : {1, 1000}) {
    SCOPED_TRACE(silent_count);
    // A 60-second deadline, so a result with no value means the silent peers held the callback
    // back.
    Waiting w = start_wait(std::chrono::seconds(60));
    std::vector<std::unique_ptr<Peer>> silent;
    for (int i = 0; i < silent_count; ++i) {
      silent.push_back(std::make_unique<Peer>(w.port));
      ASSERT_TRUE(silent.back()->connected()) << i;
    }
    Peer callback(w.port);
    ASSERT_TRUE(callback.connected());
    callback.send("GET /callback?code=c&state=s HTTP/1.1\r\n\r\n");
    EXPECT_EQ(callback.receive_all(), kCallbackPageAnswer);
    WaitResult result = w.result.get();
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->has_value()) << "the wait ran into its deadline";
    EXPECT_EQ(**result, (LoginCallback{"c", "s", std::nullopt}));
    // None of them is answered.
    EXPECT_EQ(silent.front()->receive_all(), "");
  }
}

// The third argument is the per-connection read deadline, 200 ms here, far shorter than the
// 60-second wait.
TEST(WaitForLoginCallback, ASilentConnectionIsClosedAtItsReadDeadlineAndTheWaitGoesOn) {
  auto listener = CallbackListener::bind_loopback();
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = *listener->port();
  auto result = std::async(std::launch::async, [l = std::move(listener).value()]() mutable {
    return wait_for_login_callback(std::move(l), Clock::now() + std::chrono::seconds(60),
                                   std::chrono::milliseconds(200));
  });
  Peer silent(port);
  ASSERT_TRUE(silent.connected());
  // Ends when the listener closes the connection, long before the wait's own deadline.
  EXPECT_EQ(silent.receive_all(), "");
  // A zero wait_for only polls the future: timeout means the wait is still running after closing
  // the silent peer.
  EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the wait goes on";

  Peer preflight(port);
  preflight.send("OPTIONS /callback HTTP/1.1\r\n\r\n");
  EXPECT_EQ(preflight.receive_all(), kPreflightAnswer);
  Peer callback(port);
  callback.send("GET /callback?code=c&state=s HTTP/1.1\r\n\r\n");
  EXPECT_EQ(callback.receive_all(), kCallbackPageAnswer);
  WaitResult got = result.get();
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->code, "c");
}

// A deadline already passed ends the wait with an ok result holding no callback, not an error,
// even with a request queued; that request is dropped unanswered.
TEST(WaitForLoginCallback, APassedDeadlineEndsTheWaitBeforeAnyConnection) {
  auto listener = CallbackListener::bind_loopback();
  ASSERT_TRUE(listener.ok());
  Peer queued(*listener->port());
  queued.send("GET /callback?code=c&state=s HTTP/1.1\r\n\r\n");
  WaitResult result = wait_for_login_callback(std::move(listener).value(), Clock::now());
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(queued.receive_all(), "");
}

}  // namespace
}  // namespace account
