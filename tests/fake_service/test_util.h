#pragma once

// Small helpers the native test suites share: temporary folders, scoped environment variables,
// files and fake programs on disk, a loopback port with nothing behind it, and a bounded wait.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace test_util {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it at the end of
// the object's life.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "belvo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Folders a test made read-only or unlistable must become usable again to be removed; links
    // are left alone, as chmod would follow them out of the folder.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets (a value) or unsets (nullopt) one environment variable for the life of the object, and then
// puts back what was there. Tests in one program run one at a time, so the environment is theirs.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) const {
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

  std::string name_;
  std::optional<std::string> old_;
};

// The whole file as bytes; "" when it cannot be read.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the file with `bytes`, making missing parent folders. With `mode` the file gets exactly
// those permission bits whatever the umask; without it a file that was there keeps its own.
inline void write_file(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode = std::nullopt) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("could not write " + path.string());
  if (mode && ::chmod(path.c_str(), *mode) != 0) throw std::runtime_error("could not chmod " + path.string());
}

// A fake program: `body` after a "#!" line naming `interpreter`, executable by everyone.
inline fs::path write_script(const fs::path& path, std::string_view body, std::string_view interpreter = "/bin/sh") {
  write_file(path, "#!" + std::string(interpreter) + "\n" + std::string(body), 0755);
  return path;
}

// `unit` `times` times over.
inline std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A port on 127.0.0.1 where nothing listens: one the system just handed out and took back.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("could not bind a loopback port");
  return ntohs(addr.sin_port);
}

// How long a test waits for what a step brings. Generous, because a loaded machine can make a step
// many times slower than usual; a wait ends as soon as the thing is there, so only a fault costs it.
inline constexpr std::chrono::seconds kPatience{60};

// The total time limit of a request whose reply is held back on purpose: the request ends at it, so
// it stays short, but the head sent before the hold must still arrive in it on a loaded machine.
inline constexpr std::chrono::milliseconds kHeldReplyLimit{2000};

// Waits for something another process or thread does. The bound only keeps a broken build from
// hanging; a condition still false after it is the test's failure, not a measurement.
inline bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < give_up) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace test_util
