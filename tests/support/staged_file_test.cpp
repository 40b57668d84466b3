/*
 * Checks that StagedFile keeps appended bytes out of the target and out of its directory until
 * commit. On commit it writes them, once, through a symlink to the file the link names, with the
 * given mode. Dropping it or a failed rename leaves only the entries already there, and create
 * makes missing parent directories or names the one it cannot make.
 */
#include "support/staged_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "fake_service/test_util.h"

namespace support {
namespace {

namespace fs = std::filesystem;
using test_util::read_file;
using test_util::TempDir;
using test_util::write_file;

// Filenames go into a set, so the check ignores iteration order, and any leftover staging file
// beside the target shows up as an extra name.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Masking with 07777 drops the file-type bits and keeps the permission and special bits, so a
// regular file written with 0755 compares equal to 0755.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(StagedFile, ReplacesTheEndOfTheLinkChainWholeOnlyWhenCommitted) {
  TempDir dir;
  const fs::path real = dir / "real";
  const fs::path link = dir / "link";
  write_file(real, "old", 0700);
  // The relative link target resolves against the link's own directory, so commit must write into
  // "real" and leave "link" a symlink.
  fs::create_symlink("real", link);

  auto staged = StagedFile::create(link);
  ASSERT_TRUE(staged.ok()) << staged.error();
  ASSERT_TRUE(staged->append("new ").ok());
  ASSERT_TRUE(staged->append("content").ok());
  // 11 is the 4 bytes of "new " plus the 7 bytes of "content".
  EXPECT_EQ(staged->size(), 11u);
  std::string seen;
  EXPECT_TRUE(staged
                  ->inspect([&](std::string_view bytes) {
                    seen = bytes;
                    return ok_status();
                  })
                  .ok());
  EXPECT_EQ(seen, "new content");
  EXPECT_EQ(staged->inspect([](std::string_view) -> Status { return fail("refused"); }).error(), "refused");
  // Nothing of it is visible before the commit.
  EXPECT_EQ(read_file(real), "old");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"link", "real"}));

  ASSERT_TRUE(staged->commit(0755).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "new content");
  EXPECT_EQ(mode_of(real), 0755u);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"link", "real"}));
  // A commit uses the content up.
  EXPECT_FALSE(staged->commit(0755).ok());
}

TEST(StagedFile, LeavesNothingBehindWhenDroppedOrWhenTheRenameFails) {
  TempDir dir;
  write_file(dir / "target", "old");
  {
    auto staged = StagedFile::create(dir / "target");
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_TRUE(staged->append("partial").ok());
  }
  EXPECT_EQ(read_file(dir / "target"), "old");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"target"});

  fs::create_directory(dir / "folder");  // renaming a file over a folder fails
  // create succeeds on a directory; the failure shows up only at commit, as an error naming the
  // target path with the system's message.
  auto staged = StagedFile::create(dir / "folder");
  ASSERT_TRUE(staged.ok()) << staged.error();
  ASSERT_TRUE(staged->append("x").ok());
  EXPECT_EQ(staged->commit(0600).error(), "Could not write " + (dir / "folder").string() + ": Is a directory");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "target"}));

  // Missing parents are made; a parent that cannot be made is named.
  write_file(dir / "file", "");
  EXPECT_TRUE(StagedFile::create(dir / "a" / "b" / "c").ok());
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  EXPECT_THAT(StagedFile::create(dir / "file" / "c").error(),
              ::testing::StartsWith("Could not create " + (dir / "file").string() + ": "));
}

}  // namespace
}  // namespace support
