#include "support/files.h"

#include <dirent.h>

#include <charconv>
#include <csignal>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

#include "support/json5.h"
#include "support/text.h"

namespace support {
namespace {

constexpr std::string_view kReadFailed = "Could not read {}: {}";
constexpr std::string_view kCreateFailed = "Could not create {}: {}";
constexpr std::string_view kWriteFailed = "Could not write {}: {}";
constexpr std::string_view kRemoveFailed = "Could not remove {}: {}";
constexpr std::string_view kSerializeFailed = "Could not serialize JSON config: {}";
constexpr std::string_view kParseFailed = "Could not parse JSON config {}: {}";
constexpr std::string_view kBackupDirFailed = "Could not read backup dir: {}";
constexpr std::string_view kBackupInfix = ".kavuro-backup-";
constexpr std::string_view kNotUtf8 = "file is not valid UTF-8 text";
constexpr std::string_view kNotRegular = "not a regular file";
constexpr std::string_view kTooLarge = "file is larger than {} bytes";
constexpr std::string_view kTempPrefix = ".kavuro-tmp-";

// Linux allows 40 links in one path resolution; a longer chain is a loop for our purposes too.
constexpr int kMaxLinkDepth = 40;

SecureWriteTestHooks g_hooks;

std::string message(std::string_view pattern, const std::filesystem::path& path, int error_number) {
  return format(pattern, {display_path(path), os_error_text(error_number)});
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

std::string temp_name() {
  std::uint8_t bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {
    // No kernel randomness: mix what differs between attempts and processes.
    static std::uint64_t counter = 0;
    std::uint64_t mix = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (static_cast<std::uint64_t>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    for (auto& b : bytes) {
      b = static_cast<std::uint8_t>(mix);
      mix >>= 8;
    }
  }
  static constexpr char hex[] = "0123456789abcdef";
  // The writer's process id is part of the name, so a later write can tell a file left by a writer
  // that was killed between naming and renaming from one that is still being written.
  std::string name(kTempPrefix);
  name += std::to_string(::getpid());
  name.push_back('-');
  for (const auto b : bytes) {
    name.push_back(hex[b >> 4]);
    name.push_back(hex[b & 0xF]);
  }
  return name;
}

namespace {

// Removes temporary files of writers that no longer run. A process killed in the instant between
// naming its complete file and renaming it over the target leaves one behind.
void remove_abandoned_temps(int dir_fd) {
  const int scan_fd = ::dup(dir_fd);
  if (scan_fd < 0) return;
  DIR* dir = ::fdopendir(scan_fd);
  if (!dir) {
    ::close(scan_fd);
    return;
  }
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, kTempPrefix.size()) != kTempPrefix) continue;
    const std::string_view rest = name.substr(kTempPrefix.size());
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() || *end != '-' || pid <= 0 || pid == self) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

// 0 or an errno value.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int fill_and_flush(int fd, std::string_view bytes, mode_t mode) {
  // The file is 0600 from creation (the umask can only narrow it); this gives it exactly its final mode.
  // Failing to widen a narrower owner-only mode does not harm the owner-only promise, so it is ignored;
  // a program file must be executable, so there it counts.
  if (::fchmod(fd, mode) != 0 && mode != 0600) return errno;
  if (const int err = write_all(fd, bytes)) return err;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// Why a file of this type cannot be read or replaced as text: empty for a regular file. A pipe or a
// device would block the reader or, replaced, lose what it stands for.
std::string not_regular_reason(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return os_error_text(EISDIR);
  return std::string(kNotRegular);
}

}  // namespace

int resolve_link_chain(std::filesystem::path& path) {
  for (int depth = 0;; ++depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return 0;
      return errno;
    }
    if (!S_ISLNK(st.st_mode)) return 0;
    if (depth == kMaxLinkDepth) return ELOOP;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) return errno;
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    const std::filesystem::path next(target);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
}

namespace {

enum class Outcome { done, failed, unsupported };

struct Attempt {
  Outcome outcome;
  int error = 0;
};

// Renames the complete temporary file over the target and makes the rename itself durable.
Attempt commit(int dir_fd, const std::string& temp, const std::string& name) {
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return {Outcome::failed, err};
  }
  // Some file systems cannot sync a directory (EINVAL); the rename has still happened.
  if (::fsync(dir_fd) != 0 && errno != EINVAL) return {Outcome::failed, errno};
  return {Outcome::done};
}

// The content goes into a file without a name; only the complete, flushed file is linked into the
// directory and at once renamed over the target. A process killed at any earlier point leaves nothing.
Attempt write_unnamed(int dir_fd, const std::filesystem::path& dir, const std::string& name, std::string_view bytes,
                      mode_t mode) {
  Fd fd(::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    const int err = errno;
    // Kernels and file systems without unnamed files refuse with one of these.
    if (err == EOPNOTSUPP || err == EISDIR || err == ENOENT) return {Outcome::unsupported};
    return {Outcome::failed, err};
  }
  if (const int err = fill_and_flush(fd.get(), bytes, mode)) return {Outcome::failed, err};
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  for (int attempt = 0;; ++attempt) {
    const std::string temp = temp_name();
    if (::linkat(AT_FDCWD, self.c_str(), dir_fd, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      if (g_hooks.on_temp_named) g_hooks.on_temp_named(dir / temp);
      return commit(dir_fd, temp, name);
    }
    const int err = errno;
    if (err == EEXIST && attempt < 16) continue;
    // No /proc to name the file through: write it again the named way.
    if (err == ENOENT) return {Outcome::unsupported};
    return {Outcome::failed, err};
  }
}

// For file systems without unnamed files: a new owner-only file under a random name, removed on failure.
Attempt write_named(int dir_fd, const std::filesystem::path& dir, const std::string& name, std::string_view bytes,
                    mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    const std::string temp = temp_name();
    Fd fd(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      const int err = errno;
      if (err == EEXIST && attempt < 16) continue;
      return {Outcome::failed, err};
    }
    if (g_hooks.on_temp_named) g_hooks.on_temp_named(dir / temp);
    if (const int err = fill_and_flush(fd.get(), bytes, mode)) {
      fd.reset();
      ::unlinkat(dir_fd, temp.c_str(), 0);
      return {Outcome::failed, err};
    }
    fd.reset();
    return commit(dir_fd, temp, name);
  }
}

Status write_replacing(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(message(kCreateFailed, parent, ec.value()));
  }

  std::filesystem::path target = path;
  if (const int err = resolve_link_chain(target)) return fail(message(kWriteFailed, path, err));
  if (struct stat st{}; ::lstat(target.c_str(), &st) == 0) {
    if (const std::string reason = not_regular_reason(st); !reason.empty())
      return fail(format(kWriteFailed, {display_path(path), reason}));
  }
  std::filesystem::path dir = target.parent_path();
  const std::string name = target.filename().native();
  if (dir.empty()) dir = ".";
  if (name.empty() || name == "." || name == "..") return fail(message(kWriteFailed, path, EISDIR));

  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return fail(message(kWriteFailed, path, errno));

  remove_abandoned_temps(dir_fd.get());
  Attempt attempt{Outcome::unsupported};
  if (!g_hooks.force_named_temp) attempt = write_unnamed(dir_fd.get(), dir, name, bytes, mode);
  if (attempt.outcome == Outcome::unsupported) attempt = write_named(dir_fd.get(), dir, name, bytes, mode);
  if (attempt.outcome != Outcome::done) return fail(message(kWriteFailed, path, attempt.error));
  return ok_status();
}

}  // namespace

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

Result<std::optional<std::string>> read_optional(const std::filesystem::path& path) {
  return read_optional(path, std::numeric_limits<std::size_t>::max());
}

Result<std::optional<std::string>> read_optional(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so a named pipe in place of a file cannot hold the reader forever.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(message(kReadFailed, path, errno));
  }
  std::string text;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(message(kReadFailed, path, errno));
  if (const std::string reason = not_regular_reason(st); !reason.empty())
    return fail(format(kReadFailed, {display_path(path), reason}));
  const auto too_large = [&] {
    return fail(format(kReadFailed, {display_path(path), format(kTooLarge, {std::to_string(max_bytes)})}));
  };
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
  if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(message(kReadFailed, path, errno));
    }
    if (n == 0) break;
    // The size told at the start does not bind a file that is still growing.
    if (static_cast<std::size_t>(n) > max_bytes - text.size()) return too_large();
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return fail(format(kReadFailed, {display_path(path), kNotUtf8}));
  return std::optional<std::string>(std::move(text));
}

Status write_file_secure(const std::filesystem::path& path, std::string_view bytes) {
  return write_replacing(path, bytes, 0600);
}

Status write_program_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_replacing(path, bytes, 0755);
}

Status write_json_file(const std::filesystem::path& path, const nlohmann::json& value) {
  std::string text;
  try {
    text = value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(format(kSerializeFailed, {e.what()}));
  }
  text.push_back('\n');
  return write_file_secure(path, text);
}

Result<nlohmann::json> read_json_file(const std::filesystem::path& path, nlohmann::json default_value) {
  auto text = read_optional(path);
  if (!text) return fail(text.error());
  if (!text->has_value() || is_blank(**text)) return default_value;
  auto value = parse_json5(**text);
  if (!value) return fail(format(kParseFailed, {display_path(path), value.error()}));
  return std::move(value).value();
}

int remove_through_links(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  const int resolved = resolve_link_chain(target);
  // A chain that loops leads to no content; only the link itself is there to remove.
  if (resolved != 0 && resolved != ELOOP) return resolved;
  if (resolved == 0 && target != path) {
    // What the links lead to goes first: removing only the link would leave its content on disk.
    // Only a regular file can hold what this system wrote; a directory, pipe or device node the
    // link leads to stays, and only the link goes.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(target.c_str()) != 0 && errno != ENOENT)
      return errno;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

Status remove_file_if_exists(const std::filesystem::path& path) {
  if (const int err = remove_through_links(path)) return fail(message(kRemoveFailed, path, err));
  return ok_status();
}

bool backup_name_filter(const std::filesystem::path& entry, std::string_view file_name) {
  const std::string name = entry.filename().native();
  if (!is_valid_utf8(name)) return false;
  const std::string_view view(name);
  return view.size() >= file_name.size() + kBackupInfix.size() && view.substr(0, file_name.size()) == file_name &&
         view.substr(file_name.size(), kBackupInfix.size()) == kBackupInfix;
}

Result<std::optional<std::filesystem::path>> backup_existing(const std::filesystem::path& path, OnlyOurs only_ours) {
  const std::string file_name = path.filename().native();
  const bool has_name = !file_name.empty() && file_name != "." && file_name != "..";
  if (has_name && is_valid_utf8(file_name)) {
    // A bare file name lives in the working directory.
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::vector<std::string> family;
    if (DIR* listing = ::opendir(dir.c_str())) {
      while (const dirent* entry = ::readdir(listing)) {
        if (backup_name_filter(entry->d_name, file_name)) family.emplace_back(entry->d_name);
      }
      ::closedir(listing);
    } else if (errno != ENOENT) {
      return fail(format(kBackupDirFailed, {os_error_text(errno)}));
    }
    if (!family.empty()) {
      // Names of one directory in byte order; with ten-digit timestamps the first is the oldest.
      const auto first = std::min_element(family.begin(), family.end());
      return std::optional<std::filesystem::path>(path.parent_path() / *first);
    }
  }

  auto text = read_optional(path);
  if (!text) return fail(text.error());
  if (!text->has_value() || (only_ours && only_ours(**text))) return std::optional<std::filesystem::path>();

  // Built from the path's own bytes, so the backup lands beside the file even when the path is not UTF-8.
  std::string backup = path.native();
  backup.append(kBackupInfix);
  backup.append(timestamp());
  const std::filesystem::path backup_path(std::move(backup));
  if (auto written = write_file_secure(backup_path, **text); !written) return fail(written.error());
  return std::optional<std::filesystem::path>(backup_path);
}

std::string json_string(std::string_view text) {
  if (!is_valid_utf8(text)) return "\"\"";
  return json_quote(text);
}

std::string timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? std::to_string(seconds) : "0";
}

void set_secure_write_test_hooks(const SecureWriteTestHooks& hooks) { g_hooks = hooks; }

}  // namespace support
