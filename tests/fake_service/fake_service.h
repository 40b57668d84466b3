#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An HTTP service on 127.0.0.1 for tests: it listens on an ephemeral port in a background thread
// from construction to destruction, answers each request with the handler registered for its
// method and path, and records every request it receives.
namespace fake_service {

struct RecordedRequest {
  std::string method;
  std::string path;                                          // as sent, without the query
  std::string query;                                         // the text after "?", as sent; "" when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The first value of the header `name` (any letter case).
  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  Response(int status_code = 200, std::string body_text = "", std::string type = "application/json")
      : status(status_code), body(std::move(body_text)), content_type(std::move(type)) {}

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body is sent as these chunks with chunked transfer encoding (the head goes out
  // first) instead of `body`.
  std::optional<std::vector<std::string>> chunks;
  // When set instead of `chunks`, the body is sent chunked as it is made: one chunk per call, until
  // it answers false or the client stops reading. For bodies too large to hold.
  std::function<bool(std::string& chunk)> generate;
  // After the last chunk: finish the reply, keep it open until the service is released or
  // stopped, or cut the connection.
  enum class After { Finish, Stall, Cut };
  After after = After::Finish;
};

using Handler = std::function<Response(const RecordedRequest&)>;

class FakeService {
 public:
  FakeService();
  // Releases every held reply, then stops listening and joins the thread.
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

  // Answers requests with `method` ("GET", "POST", ...) and exactly `path` (query not included).
  // Requests without a handler get an empty 404.
  void on(std::string method, std::string path, Handler handler);

  // The requests received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;

  // Called from a handler: waits until release() or until the service stops, so that a reply
  // can outlast a client's time limit without the test sleeping.
  void hold();
  void release();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fake_service
