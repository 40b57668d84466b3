#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace support {

// The new content of a file, taken piece by piece as it arrives (a download), kept in a new
// owner-only file beside the target and put in its place whole only once it is complete and checked.
//
// The file is created in the directory of the target (the end of its chain of symbolic links), mode
// 0600 from the start. Where the file system allows it the file has no name until `commit`, so even a
// killed process leaves nothing behind; elsewhere it has a random temporary name and is removed on
// every failure and when it is dropped. The target is untouched until `commit`.
//
// Failures name the target: "Could not create {}: {}" for its missing parent directories, "Could not
// write {}: {}" for the rest.
class StagedFile {
 public:
  static Result<StagedFile> create(const std::filesystem::path& target);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Drops the content unless it was committed.
  ~StagedFile();

  Status append(std::string_view bytes);
  std::uint64_t size() const { return size_; }

  // Hands the content written so far to `check` as one read-only view of the file (mapped, not
  // copied into memory) and answers what `check` answers.
  Status inspect(const std::function<Status(std::string_view)>& check) const;

  // Flushes the content, gives it `mode` and renames it over the target. Whether it succeeds or
  // not, the staged content is used up: nothing of it stays beside the target.
  Status commit(mode_t mode);

 private:
  StagedFile() = default;

  Status write_error(int error_number) const;
  void discard();

  std::filesystem::path target_;  // as the caller named it, for messages
  std::filesystem::path dir_;     // the directory of the end of the target's link chain
  std::string name_;              // the file name there that is replaced
  std::string temp_;              // the temporary name, empty while the file has none
  int dir_fd_ = -1;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace support
