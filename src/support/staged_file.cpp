/*
 * Stages a file's replacement in the target's own directory and moves it over the target with one
 * rename. create resolves the directory and opens an unnamed O_TMPFILE file or a randomly named
 * one, append and inspect work on that descriptor, and commit flushes, names and renames it.
 * discard, reached from commit, the destructor and move assignment, closes both descriptors and
 * removes a still-named temporary.
 */
#include "support/staged_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "support/files.h"
#include "support/text.h"

namespace support {
namespace {

constexpr std::string_view kCreateFailed = "Could not create {}: {}";
constexpr std::string_view kWriteFailed = "Could not write {}: {}";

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
  // The rename replaces the file at the end of the link chain, not a link in it, so the directory
  // and the name come from the resolved path.
  if (const int err = resolve_link_chain(end)) return fail(staged.write_error(err).error());
  staged.dir_ = end.parent_path().empty() ? std::filesystem::path(".") : end.parent_path();
  staged.name_ = end.filename().native();
  // A path such as "dir/" or ".." names no file that could be replaced, so it is reported as a
  // directory.
  if (staged.name_.empty() || staged.name_ == "." || staged.name_ == "..")
    return fail(staged.write_error(EISDIR).error());

  staged.dir_fd_ = ::open(staged.dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (staged.dir_fd_ < 0) return fail(staged.write_error(errno).error());

  // An unnamed file is named at the end through /proc; without /proc it gets a name from the start.
  if (::access("/proc/self/fd", F_OK) == 0) {
    staged.fd_ = ::openat(staged.dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors mean no unnamed file can be made here; fd_ stays negative and the named loop
    // below takes over.
    if (staged.fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)
      return fail(staged.write_error(errno).error());
  }
  // Retries only on a name clash, with at most 17 names tried (attempt 0 to 16); O_EXCL and
  // O_NOFOLLOW keep an existing file or link at that name from being opened.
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

// The moved-from object keeps no descriptors and no temporary name, so its destructor removes
// nothing.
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
  // The unlink needs dir_fd_, so it comes before that descriptor is closed; an unnamed file
  // disappears on its own once fd_ is closed.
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
    // A partial write leaves the rest for the next turn; size_ counts only bytes actually written,
    // including those before a failure.
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return ok_status();
}

Status StagedFile::inspect(const std::function<Status(std::string_view)>& check) const {
  if (fd_ < 0) return write_error(EBADF);
  // An empty file is not mapped because a zero-length mmap fails; the view is unmapped as soon as
  // check returns, so check must not keep it.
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
  // The data reaches the disk before the rename, so the target is never replaced by a file whose
  // content was lost.
  if (::fsync(fd_) != 0) return write_error(errno);
  if (temp_.empty()) {
    // An unnamed file gets its temporary name by linking its /proc descriptor entry into the
    // directory, retried on a clash as in create.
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
  // Otherwise discard, run by finally, would unlink the file that now stands in the target's
  // place.
  temp_.clear();  // it is the target now
  // Some file systems cannot sync a directory (EINVAL); the rename has still happened.
  if (::fsync(dir_fd_) != 0 && errno != EINVAL) return write_error(errno);
  return ok_status();
}

}  // namespace support
