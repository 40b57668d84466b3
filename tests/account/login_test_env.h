#pragma once

// Shared by the sign-in tests: a fake URL opener program that plays the browser.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fake_service/test_util.h"

namespace login_test {

namespace fs = std::filesystem;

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
    test_util::write_script(dir_ / "xdg-open", script(dir_.path().string()), "/bin/bash");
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
    test_util::write_file(dir_ / "mode", word);
  }
  fs::path file(const std::string& name) const { return dir_ / name; }
  std::optional<std::string> opened_url() const {
    if (!fs::exists(dir_ / "opened-url")) return std::nullopt;
    return test_util::read_file(dir_ / "opened-url");
  }
  // Waits until the program has finished its work.
  bool done() const {
    return test_util::eventually([&] { return fs::exists(dir_ / "done"); });
  }

 private:
  static std::string current_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
  }

  static std::string script(const std::string& dir) {
    return R"SH(dir=')SH" + dir +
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

  test_util::TempDir dir_;
  test_util::ScopedEnv path_override_;
};

}  // namespace login_test
