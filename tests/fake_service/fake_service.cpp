/*
 * Runs an httplib server on a loopback port in its own thread and routes every request of the six
 * registered methods through State::serve. State::serve records the request, then finds the
 * handler for its method and path under the mutex. The reply goes out whole, or chunked by a
 * provider that writes fixed chunks, then generated ones, then finishes, cuts the connection or
 * waits. hold and release share a flag and condition variable.
 */
#include "fake_service/fake_service.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fake_service {

namespace {

// ASCII-only case folding; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Headers are scanned in arrival order, so the first matching name wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

struct FakeService::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Set when listen_after_bind returns, so the constructor's wait ends even if listening fails.
  std::atomic<bool> listen_ended{false};

  mutable std::mutex mutex;
  std::condition_variable released_cv;
  // Never reset: once release() has run, every later hold returns at once.
  bool released = false;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::vector<RecordedRequest> requests;

  void wait_released() {
    std::unique_lock lock(mutex);
    released_cv.wait(lock, [this] { return released; });
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded;
    recorded.method = req.method;
    const auto question = req.target.find('?');
    // "/a?x=1" gives path "/a" and query "x=1"; without "?" the whole target is the path.
    recorded.path = req.target.substr(0, question);
    if (question != std::string::npos) recorded.query = req.target.substr(question + 1);
    // httplib adds the peer's address as headers of its own; they were not sent.
    for (const auto& [key, value] : req.headers) {
      if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" && key != "LOCAL_PORT") {
        recorded.headers.emplace_back(key, value);
      }
    }
    recorded.body = req.body;

    Handler handler;
    {
      std::lock_guard lock(mutex);
      // Recorded before dispatch, so requests answered with 404 are listed too.
      requests.push_back(recorded);
      const auto it = handlers.find({recorded.method, recorded.path});
      // The handler is copied out and called after the lock is dropped, since a handler calling
      // hold, on or requests would otherwise deadlock on this mutex.
      if (it != handlers.end()) handler = it->second;
    }
    if (!handler) {
      res.status = 404;
      return;
    }
    Response reply = handler(recorded);
    res.status = reply.status;
    for (const auto& [key, value] : reply.headers) res.set_header(key, value);
    if (!reply.chunks && !reply.generate) {
      res.set_content(reply.body, reply.content_type);
      return;
    }
    // The provider runs after serve returns, so the chunks and generator are moved into storage it
    // captures.
    auto chunks = std::make_shared<std::vector<std::string>>(reply.chunks ? std::move(*reply.chunks)
                                                                          : std::vector<std::string>());
    auto generate = std::make_shared<std::function<bool(std::string&)>>(std::move(reply.generate));
    const Response::After after = reply.after;
    res.set_chunked_content_provider(reply.content_type,
                                     [this, chunks, generate, after](std::size_t, httplib::DataSink& sink) {
                                       for (const std::string& chunk : *chunks) {
                                         if (!sink.write(chunk.data(), chunk.size())) return false;
                                       }
                                       // Fixed chunks go first, then the generator if set; the
                                       // chunk is cleared before each call.
                                       for (std::string chunk; *generate && (*generate)(chunk); chunk.clear()) {
                                         if (!sink.write(chunk.data(), chunk.size())) return false;
                                       }
                                       // Returning false without done() ends the connection
                                       // mid-body; Stall finishes normally after release.
                                       if (after == Response::After::Cut) return false;
                                       if (after == Response::After::Stall) wait_released();
                                       sink.done();
                                       return true;
                                     });
  }
};

FakeService::FakeService() : state_(std::make_unique<State>()) {
  State& s = *state_;
  const auto serve = [&s](const httplib::Request& req, httplib::Response& res) { s.serve(req, res); };
  const char* any = R"(.*)";
  s.server.Get(any, serve);
  s.server.Post(any, serve);
  s.server.Put(any, serve);
  s.server.Patch(any, serve);
  s.server.Delete(any, serve);
  s.server.Options(any, serve);
  // Bound before the thread starts, so port() is valid once the constructor returns.
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("fake service could not listen on 127.0.0.1");
  s.thread = std::thread([&s] {
    s.server.listen_after_bind();
    s.listen_ended = true;
  });
  // stop() only reaches a server that has entered its accept loop.
  while (!s.server.is_running() && !s.listen_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  // Release first, so a provider stalled in wait_released can return before stop and join.
  release();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int FakeService::port() const { return state_->port; }

std::string FakeService::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

void FakeService::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  // A later registration for the same method and path replaces the earlier one.
  state_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void FakeService::hold() { state_->wait_released(); }

void FakeService::release() {
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->released_cv.notify_all();
}

}  // namespace fake_service
