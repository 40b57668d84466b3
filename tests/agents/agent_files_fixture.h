#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake_service/test_util.h"

// A temporary home directory for one test: HOME points at it while the object lives, and it is
// removed afterwards. Paths are relative to it.
class TempHome {
 public:
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path path(const std::string& relative) const { return dir_ / relative; }

  void write(const std::string& relative, const std::string& bytes) const {
    test_util::write_file(path(relative), bytes);
  }

  std::optional<std::string> read(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool exists(const std::string& relative) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path(relative), ec));
  }

  // The inode of a file: a rewrite replaces the file, so an unchanged inode means nothing was written.
  ino_t inode(const std::string& relative) const {
    struct stat st {};
    if (::stat(path(relative).c_str(), &st) != 0) return 0;
    return st.st_ino;
  }

  // Names of the entries in a directory below the home that are backups (".kavuro-backup-").
  std::vector<std::string> backups(const std::string& relative_dir) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path(relative_dir), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".kavuro-backup-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

 private:
  test_util::TempDir dir_;
  test_util::ScopedEnv home_{"HOME", dir_.path().string()};
};
