#include "support/staged_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "support/files.h"
#include "support/text.h"

namespace support {
namespace {

constexpr std::string_view kCreateFailed = "Could not create {}: {}";
constexpr std::string_view kWriteFailed = "Could not write {}: {}";
// The prefix and form of the temporary names of `write_file_secure`, whose clean-up also knows these.
constexpr std::string_view kTempPrefix = ".kavuro-tmp-";
constexpr int kMaxLinkDepth = 40;

std::string temp_name() {
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Without kernel randomness the clock still differs between attempts; O_EXCL refuses a clash.
  auto mix = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  static constexpr char hex[] = "0123456789abcdef";
  std::string name(kTempPrefix);
  name += std::to_string(::getpid());
  name.push_back('-');
  for (unsigned char b : bytes) {
    b ^= static_cast<unsigned char>(mix);
    mix >>= 8;
    name.push_back(hex[b >> 4]);
    name.push_back(hex[b & 0xF]);
  }
  return name;
}

// The end of the chain of symbolic links that starts at `path` (it may not exist yet): replacing that
// file keeps every link of the chain, as `write_file_secure` does. 0 or an errno value.
int resolve_link_chain(std::filesystem::path& path) {
  for (int depth = 0;; ++depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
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

}  // namespace

Result<StagedFile> StagedFile::create(const std::filesystem::path& target) {
  const std::filesystem::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(format(kCreateFailed, {display_path(parent), os_error_text(ec.value())}));
  }
  StagedFile staged;
  staged.target_ = target;
  std::filesystem::path end = target;
  if (const int err = resolve_link_chain(end)) return fail(staged.write_error(err).error());
  staged.dir_ = end.parent_path().empty() ? std::filesystem::path(".") : end.parent_path();
  staged.name_ = end.filename().native();
  if (staged.name_.empty() || staged.name_ == "." || staged.name_ == "..")
    return fail(staged.write_error(EISDIR).error());

  staged.dir_fd_ = ::open(staged.dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (staged.dir_fd_ < 0) return fail(staged.write_error(errno).error());

  // An unnamed file is named at the end through /proc; without /proc it gets a name from the start.
  if (::access("/proc/self/fd", F_OK) == 0) {
    staged.fd_ = ::openat(staged.dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (staged.fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)
      return fail(staged.write_error(errno).error());
  }
  for (int attempt = 0; staged.fd_ < 0; ++attempt) {
    std::string temp = temp_name();
    staged.fd_ = ::openat(staged.dir_fd_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (staged.fd_ >= 0) {
      staged.temp_ = std::move(temp);
    } else if (errno != EEXIST || attempt == 16) {
      return fail(staged.write_error(errno).error());
    }
  }
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      temp_(std::exchange(other.temp_, {})),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    dir_ = std::move(other.dir_);
    name_ = std::move(other.name_);
    temp_ = std::exchange(other.temp_, {});
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty() && dir_fd_ >= 0) ::unlinkat(dir_fd_, temp_.c_str(), 0);
  temp_.clear();
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
}

Status StagedFile::write_error(int error_number) const {
  return fail(format(kWriteFailed, {display_path(target_), os_error_text(error_number)}));
}

Status StagedFile::append(std::string_view bytes) {
  if (fd_ < 0) return write_error(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return write_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return ok_status();
}

Status StagedFile::inspect(const std::function<Status(std::string_view)>& check) const {
  if (fd_ < 0) return write_error(EBADF);
  if (size_ == 0) return check(std::string_view());
  const auto length = static_cast<std::size_t>(size_);
  void* data = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (data == MAP_FAILED) return write_error(errno);
  Status checked = check(std::string_view(static_cast<const char*>(data), length));
  ::munmap(data, length);
  return checked;
}

Status StagedFile::commit(mode_t mode) {
  // Whatever happens below, the content is used up with this call.
  struct Finally {
    StagedFile& self;
    ~Finally() { self.discard(); }
  } finally{*this};
  if (fd_ < 0) return write_error(EBADF);
  // 0600 from creation; failing to widen it does not harm the owner-only promise, but a program file
  // must be executable.
  if (::fchmod(fd_, mode) != 0 && mode != 0600) return write_error(errno);
  if (::fsync(fd_) != 0) return write_error(errno);
  if (temp_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; temp_.empty(); ++attempt) {
      std::string temp = temp_name();
      if (::linkat(AT_FDCWD, self.c_str(), dir_fd_, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
        temp_ = std::move(temp);
      else if (errno != EEXIST || attempt == 16)
        return write_error(errno);
    }
  }
  if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) != 0) return write_error(errno);
  temp_.clear();  // it is the target now
  // Some file systems cannot sync a directory (EINVAL); the rename has still happened.
  if (::fsync(dir_fd_) != 0 && errno != EINVAL) return write_error(errno);
  return ok_status();
}

}  // namespace support
