#pragma once

// Shared set-up of the detection, installer, relaunch and conflict-scan tests: a temporary HOME and a
// temporary PATH holding fake programs that record how they were started.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake_service/test_util.h"
#include "support/process.h"

namespace detect_test {

namespace fs = std::filesystem;

// The shared helpers, for the tests that use this namespace.
using test_util::ScopedEnv;
using test_util::TempDir;
using test_util::write_file;
using test_util::write_script;

inline std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A temporary HOME and a PATH of fake programs only, so that nothing real (a browser opener, npm, a
// virtual-terminal `open`) is ever started by the code under test. Every login shell start reads
// ~/.profile, which writes one "login" line to the log; every fake program writes its name and
// arguments there too.
class Sandbox {
 public:
  Sandbox()
      : home_(dir_.path() / "home"),
        bin_(dir_.path() / "bin"),
        log_(dir_.path() / "log"),
        home_var_("HOME", home_.string()),
        path_var_("PATH", bin_.string() + ":" + (dir_.path() / "tools").string()),
        shell_var_("SHELL", "/bin/sh"),
        // Should a real npm ever be reached, it must not go to the network.
        npm_offline_("npm_config_offline", "true") {
    fs::create_directories(home_);
    fs::create_directories(bin_);
    // The system's login profile asks `id` whether it runs as root before it sets PATH.
    fs::create_directories(dir_.path() / "tools");
    if (fs::exists("/usr/bin/id")) fs::create_symlink("/usr/bin/id", dir_.path() / "tools" / "id");
    write_profile("");
  }

  const fs::path& root() const { return dir_.path(); }
  const fs::path& home() const { return home_; }
  const fs::path& bin() const { return bin_; }

  // A fake program in bin (or `dir`) that logs "<name> <arguments>" and then runs `body`.
  fs::path program(const std::string& name, const std::string& body, std::optional<fs::path> dir = std::nullopt) {
    const fs::path path = (dir ? *dir : bin_) / name;
    return write_script(path, "printf '%s\\n' \"" + logged_name(name) + " $*\" >> " +
                                  support::quote_shell(log_.string()) + "\n" + body + "\n");
  }

  // Lets the plain login shell find the fake programs, as a user's ~/.profile would.
  void put_bin_on_login_path() { write_profile("PATH=" + support::quote_shell(bin_.string()) + ":\"$PATH\"\n"); }
  // A login PATH with only the fake programs (the system's folders are gone).
  void login_path_only_bin() { write_profile("PATH=" + support::quote_shell(bin_.string()) + "\n"); }

  std::vector<std::string> log() const { return read_lines(log_); }
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& line : log())
      if (line.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  void clear_log() const {
    std::error_code ec;
    fs::remove(log_, ec);
  }

  // Waits for a program that nobody waits for (the URL opener) to have logged `lines` lines starting
  // with `prefix`.
  bool wait_for_log(const std::string& prefix, std::size_t lines) const {
    return test_util::eventually([&] { return count(prefix) >= lines; });
  }

 private:
  static std::string logged_name(const std::string& name) {
    std::string out;
    for (char c : name)
      if (c != '"' && c != '\\' && c != '$' && c != '`') out.push_back(c);
    return out;
  }
  void write_profile(const std::string& extra) {
    write_file(home_ / ".profile",
               "printf '%s\\n' \"login $0\" >> " + support::quote_shell(log_.string()) + "\n" + extra);
  }

  TempDir dir_;
  fs::path home_, bin_, log_;
  ScopedEnv home_var_, path_var_, shell_var_, npm_offline_;
};

}  // namespace detect_test
