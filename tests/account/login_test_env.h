#pragma once

// Shared by the sign-in and session tests: temporary directories, environment overrides and a
// fake URL opener program that plays the browser.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace login_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "belvo-login-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets an environment variable for the life of the object (tests in one program run one at a
// time, so the process environment is theirs).
class EnvOverride {
 public:
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvOverride() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void put_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A port on 127.0.0.1 where nothing listens.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Waits for a file that a background program writes when it is done; a missing file after the
// bound is the test's failure, not a measurement.
inline bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The browser, as the URL opener program (`xdg-open`) on a temporary PATH. It records the URL it
// is given in opened-url, takes the redirect URI's port and the state from it, and then acts
// after the word in the file "mode":
//   ok               GET /callback?code=the-code&state=<state>
//   token            the same with &auth_token=callback-token
//   wrong-state      GET /callback?code=the-code&state=not-the-state
//   missing-code     GET /callback?state=<state>
//   preflight        an OPTIONS request first (its answer goes to preflight-answer), then "ok"
//   empty            connects and closes without sending anything
//   bad-target       GET :99999/callback HTTP/1.1
//   none             nothing at all
// The answer to the last request goes to callback-answer; "done" is written at the end.
class FakeBrowser {
 public:
  FakeBrowser() : path_override_("PATH", (dir_.path().string() + ":" + current_path())) {
    const fs::path opener = dir_ / "xdg-open";
    put_file(opener, script(dir_.path().string()));
    ::chmod(opener.c_str(), 0755);
    mode("ok");
  }
  // A program that has started its work is let finish it before its directory goes away.
  ~FakeBrowser() {
    if (opened_url()) done();
  }
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // Sets what the next run does, after letting an earlier run finish.
  void mode(std::string_view word) {
    if (opened_url()) done();
    std::error_code ec;
    for (const char* name : {"done", "opened-url", "callback-answer", "preflight-answer"}) fs::remove(dir_ / name, ec);
    put_file(dir_ / "mode", word);
  }
  fs::path file(const std::string& name) const { return dir_ / name; }
  std::optional<std::string> opened_url() const {
    if (!fs::exists(dir_ / "opened-url")) return std::nullopt;
    return read_bytes(dir_ / "opened-url");
  }
  // Waits until the program has finished its work.
  bool done() const { return wait_for_file(dir_ / "done"); }

 private:
  static std::string current_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
  }

  static std::string script(const std::string& dir) {
    return R"SH(#!/bin/bash
dir=')SH" + dir +
           R"SH('
url="$1"
printf '%s' "$url" > "$dir/opened-url.tmp" && mv "$dir/opened-url.tmp" "$dir/opened-url"
mode=$(cat "$dir/mode")
state_re='[?&]state=([^&]*)'
port_re='redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A([0-9]+)%2Fcallback'
[[ $url =~ $state_re ]] && state="${BASH_REMATCH[1]}"
[[ $url =~ $port_re ]] && port="${BASH_REMATCH[1]}"
send() {
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return
  printf '%s' "$1" >&3
  cat <&3 > "$2"
  exec 3<&-
}
get="GET /callback?code=the-code&state=$state HTTP/1.1"$'\r\n'"Host: 127.0.0.1:$port"$'\r\n\r\n'
case "$mode" in
  ok) send "$get" "$dir/callback-answer" ;;
  token) send "GET /callback?code=the-code&state=$state&auth_token=callback-token HTTP/1.1"$'\r\n\r\n' "$dir/callback-answer" ;;
  wrong-state) send "GET /callback?code=the-code&state=not-the-state HTTP/1.1"$'\r\n\r\n' "$dir/callback-answer" ;;
  missing-code) send "GET /callback?state=$state HTTP/1.1"$'\r\n\r\n' "$dir/callback-answer" ;;
  preflight)
    send "OPTIONS /callback HTTP/1.1"$'\r\n'"Origin: https://kavuro.com"$'\r\n\r\n' "$dir/preflight-answer"
    send "$get" "$dir/callback-answer" ;;
  empty) exec 3<>"/dev/tcp/127.0.0.1/$port" && exec 3<&- ;;
  bad-target) send "GET :99999/callback HTTP/1.1"$'\r\n\r\n' "$dir/callback-answer" ;;
esac
touch "$dir/done"
)SH";
  }

  TempDir dir_;
  EnvOverride path_override_;
};

}  // namespace login_test
