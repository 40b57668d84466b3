#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// A temporary home directory for one test: HOME points at it while the object lives, and it is
// removed afterwards. Paths are relative to it.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "belvo-agents-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    ::setenv("HOME", root_.c_str(), 1);
  }
  ~TempHome() {
    if (old_home_)
      ::setenv("HOME", old_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(const std::string& relative) const { return root_ / relative; }

  void write(const std::string& relative, const std::string& bytes) const {
    const auto p = path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("could not write " + p.string());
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
  std::filesystem::path root_;
  std::optional<std::string> old_home_;
};
