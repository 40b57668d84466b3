/*
 * Tests the file helpers in support/files.h: bounded UTF-8 reads that tell absence apart from
 * failure, owner-only replacement of a file through a temporary, lenient JSON reading and sorted
 * JSON writing, removal, backups and two text helpers. Permission tests run in a forked child
 * through in_child, with drop_permission_overrides making a root process obey file modes.
 * StrategyTest runs each write test twice through SecureWriteTestHooks, once with an unnamed file
 * and once with a forced named temporary, and resets the hooks afterwards. Errors are checked as
 * "Could not <verb> <path>: <reason>" texts.
 */
#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <linux/capability.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/test_util.h"

namespace support {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test_util::read_file;
using test_util::TempDir;

// Files written here always get a known mode, whatever the umask.
void put_file(const fs::path& path, std::string_view bytes, mode_t mode = 0644) {
  test_util::write_file(path, bytes, mode);
}

// Uses lstat, so a link reports its own mode rather than its target's. A path that cannot be
// stat'ed reads as 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Sorted so that comparisons do not depend on the order the directory lists its entries in.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a child process and hands back the text it produced, so tests can change process-wide
// limits and privileges without touching the test process.
std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = body();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// Without this, root (as in CI containers) passes every permission check.
void drop_permission_overrides() {
  if (::geteuid() != 0) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) ::_exit(2);
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    // cap / 32 picks the 32-bit data word and cap % 32 the bit within it. Only the effective set
    // is cleared.
    data[cap / 32].effective &= ~(1u << (cap % 32));
  }
  if (::syscall(SYS_capset, &header, data) != 0) ::_exit(2);
}

std::string status_text(const Status& status) { return status ? "ok" : status.error(); }

// The probe file has no name and disappears when its descriptor is closed, so the probe leaves
// nothing in `dir`.
bool unnamed_files_supported(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Both ways of writing: into an unnamed file, and into a named temporary file (file systems without
// unnamed files).
class StrategyTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    SecureWriteTestHooks hooks;
    hooks.force_named_temp = GetParam();
    set_secure_write_test_hooks(hooks);
  }
  // Clears the hooks, so tests outside this suite use the default strategy.
  void TearDown() override { set_secure_write_test_hooks({}); }
};

std::string strategy_name(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Named" : "Unnamed"; }

// ---------------------------------------------------------------------------------------------------------
// read_optional

TEST(ReadOptional, AnswersTextAbsenceOrTheReadFailure) {
  TempDir dir;
  put_file(dir / "text", "héllo\n");
  put_file(dir / "empty", "");
  put_file(dir / "latin1", "caf\xE9");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // no writer: a blocking read would never return

  struct Case {
    std::string name;
    std::optional<std::string> text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"text", "héllo\n", ""},
      {"empty", "", ""},
      {"missing", std::nullopt, ""},
      {"missing-dir/file", std::nullopt, ""},
      {"folder", std::nullopt, "Could not read " + (dir / "folder").string() + ": Is a directory"},
      {"latin1", std::nullopt, "Could not read " + (dir / "latin1").string() + ": file is not valid UTF-8 text"},
      {"pipe", std::nullopt, "Could not read " + (dir / "pipe").string() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_optional(dir / c.name);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.text);
    }
  }
}

// With a bound of 1024, a file of exactly 1024 bytes is read and one of 1025 is refused. The
// sparse file is 200 << 20 = 209715200 bytes of zeros, and it gets the size message.
TEST(ReadOptional, ABoundRefusesLargerFilesBeforeReadingThem) {
  TempDir dir;
  put_file(dir / "at-bound", std::string(1024, 'a'));
  put_file(dir / "over-bound", std::string(1025, 'a'));
  // Sparse and not UTF-8: only a refusal before reading gives the size message.
  {
    const int fd = ::open((dir / "huge").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{200} << 20), 0);
    ::close(fd);
  }
  const std::string too_large = ": file is larger than 1024 bytes";
  const auto at = read_optional(dir / "at-bound", 1024);
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(*at, std::string(1024, 'a'));
  for (const char* name : {"over-bound", "huge"}) {
    SCOPED_TRACE(name);
    const auto got = read_optional(dir / name, 1024);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Could not read " + (dir / name).string() + too_large);
  }
  // A file whose size is not known in advance (0 here, content after all) is bounded while reading.
  const auto unsized = read_optional("/proc/self/status", 64);
  ASSERT_FALSE(unsized);
  // /proc files report a size of 0 but hold more, so the limit must also be enforced while
  // reading.
  EXPECT_EQ(unsized.error(), "Could not read /proc/self/status: file is larger than 64 bytes");
  const auto missing = read_optional(dir / "missing", 1024);
  // A bound does not change absence: a missing file is still a success with no value.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

// In the child, root's overrides are dropped, so the mode-0000 file cannot be read and the result
// is a failure rather than a missing value.
TEST(ReadOptional, UnreadableFileIsAFailureNotAbsence) {
  TempDir dir;
  put_file(dir / "secret", "x", 0000);
  const std::string got = in_child([&] {
    drop_permission_overrides();
    const auto read = read_optional(dir / "secret");
    return read ? std::string("read") : read.error();
  });
  EXPECT_EQ(got, "Could not read " + (dir / "secret").string() + ": Permission denied");
}

// ---------------------------------------------------------------------------------------------------------
// write_file_secure

TEST_P(StrategyTest, CreatesParentsAndLeavesOnlyTheFileOwnerOnly) {
  TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "config.toml";
  ASSERT_TRUE(write_file_secure(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(mode_of(target), 0600);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"config.toml"});
}

TEST_P(StrategyTest, WiderExistingFileEndsOwnerOnlyWithTheNewBytes) {
  TempDir dir;
  put_file(dir / "settings.json", "old content that is longer", 0644);
  // Nine bytes with an embedded NUL, shorter than the old content. The result must match by
  // length, with no tail of the old text left.
  const std::string bytes("new\0bytes", 9);
  ASSERT_TRUE(write_file_secure(dir / "settings.json", bytes));
  EXPECT_EQ(read_file(dir / "settings.json"), bytes);
  EXPECT_EQ(mode_of(dir / "settings.json"), 0600);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

// settings.json leads through hop to real/settings.json. The relative link resolves from the
// link's own folder. The links stay links, the final file receives the bytes and mode 0600, and
// the dangling link's target is created.
TEST_P(StrategyTest, SymbolicLinkChainStaysAndItsFinalTargetGetsTheContent) {
  TempDir dir;
  fs::create_directory(dir / "real");
  put_file(dir / "real" / "settings.json", "old", 0644);
  fs::create_symlink("real/settings.json", dir / "hop");           // relative link
  fs::create_symlink(dir / "hop", dir / "settings.json");          // absolute link to a link
  fs::create_symlink("real/created.json", dir / "dangling.json");  // target does not exist yet

  ASSERT_TRUE(write_file_secure(dir / "settings.json", "new"));
  ASSERT_TRUE(write_file_secure(dir / "dangling.json", "fresh"));

  EXPECT_TRUE(fs::is_symlink(dir / "settings.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "hop"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.json"));
  EXPECT_EQ(fs::read_symlink(dir / "hop"), "real/settings.json");
  EXPECT_EQ(read_file(dir / "real" / "settings.json"), "new");
  EXPECT_EQ(mode_of(dir / "real" / "settings.json"), 0600);
  EXPECT_EQ(read_file(dir / "real" / "created.json"), "fresh");
  EXPECT_EQ(names_in(dir / "real"), (std::vector<std::string>{"created.json", "settings.json"}));
}

TEST(WriteFileSecure, TargetThatIsNotARegularFileIsRefusedAndStays) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe", dir / "to-pipe.json");
  fs::create_directory(dir / "folder");
  fs::create_symlink("folder", dir / "to-folder.json");
  // A FIFO, reached directly or through a link, is refused as not a regular file, and a link to a
  // folder is refused with the system's directory error. None of the three is changed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pipe", "not a regular file"},
      {"to-pipe.json", "not a regular file"},
      {"to-folder.json", "Is a directory"},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(status_text(write_file_secure(dir / name, "sk-belvo-secret")),
              "Could not write " + (dir / name).string() + ": " + reason);
  }
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(dir / "to-pipe.json"));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(WriteFileSecure, LinkLoopIsAWriteFailure) {
  TempDir dir;
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  EXPECT_EQ(status_text(write_file_secure(dir / "a", "x")),
            "Could not write " + (dir / "a").string() + ": Too many levels of symbolic links");
}

// The path runs through a regular file, so creating "sub" fails. The error names that folder
// rather than the file, and the plain file is left as it was.
TEST(WriteFileSecure, ParentThatCannotBeCreatedNamesTheDirectory) {
  TempDir dir;
  put_file(dir / "plain", "not a directory");
  const fs::path parent = dir.path() / "plain" / "sub";
  const std::string got = status_text(write_file_secure(parent / "file.json", "x"));
  EXPECT_THAT(got, StartsWith("Could not create " + parent.string() + ": "));
  EXPECT_EQ(read_file(dir / "plain"), "not a directory");
}

TEST_P(StrategyTest, ReadOnlyDirectoryKeepsTheOldFile) {
  TempDir dir;
  fs::create_directory(dir / "locked");
  put_file(dir / "locked" / "auth.json", "old key", 0600);
  ::chmod((dir / "locked").c_str(), 0500);

  // The first write fails at replacing the file in the read-only folder. The second fails earlier,
  // at creating a missing subfolder.
  const std::string got = in_child([&] {
    drop_permission_overrides();
    return status_text(write_file_secure(dir / "locked" / "auth.json", "new key")) + "\n" +
           status_text(write_file_secure(dir / "locked" / "sub" / "auth.json", "new key"));
  });

  EXPECT_EQ(got, "Could not write " + (dir / "locked" / "auth.json").string() + ": Permission denied\n" +
                     "Could not create " + (dir / "locked" / "sub").string() + ": Permission denied");
  EXPECT_EQ(read_file(dir / "locked" / "auth.json"), "old key");
  EXPECT_EQ(names_in(dir / "locked"), std::vector<std::string>{"auth.json"});
}

TEST_P(StrategyTest, FullFileSystemKeepsTheOldBytesAndFreesTheSpace) {
  TempDir dir;
  const fs::path mount_point = dir / "small";
  fs::create_directory(mount_point);
  // Mounting needs privileges, so the test is skipped where the mount is refused.
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a small tmpfs is not permitted here: " << os_error_text(errno);
  }
  const fs::path target = mount_point / "config.toml";
  put_file(target, "original bytes\n", 0600);
  struct statvfs before {};
  ::statvfs(mount_point.c_str(), &before);

  // The results are gathered before umount, because afterwards the path shows the empty folder
  // underneath the mount.
  const std::string got = status_text(write_file_secure(target, std::string(256 * 1024, 'x')));
  struct statvfs after {};
  ::statvfs(mount_point.c_str(), &after);
  const auto names = names_in(mount_point);
  const std::string bytes = read_file(target);
  const bool small_write = static_cast<bool>(write_file_secure(target, "small"));
  const std::string small_bytes = read_file(target);
  ::umount(mount_point.c_str());

  EXPECT_EQ(got, "Could not write " + target.string() + ": No space left on device");
  EXPECT_EQ(bytes, "original bytes\n");
  EXPECT_EQ(names, std::vector<std::string>{"config.toml"});
  // Equal free-block counts show that the blocks of the partial temporary were released.
  EXPECT_EQ(after.f_bfree, before.f_bfree);
  // The failed write leaves nothing in the way of a later small write to the same file.
  EXPECT_TRUE(small_write);
  EXPECT_EQ(small_bytes, "small");
}

TEST_P(StrategyTest, WriteRefusedByTheSystemKeepsTheOldBytes) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  put_file(target, "original", 0600);
  // A file-size limit makes the kernel refuse the write part-way, like a failing disk would.
  const std::string got = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return status_text(write_file_secure(target, std::string(64 * 1024, 'y')));
  });
  EXPECT_EQ(got, "Could not write " + target.string() + ": File too large");
  EXPECT_EQ(read_file(target), "original");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

// A snapshot of the temporary file at the moment the hook reports its name. The size stays -1 if
// lstat failed.
struct SeenTemp {
  fs::path path;
  bool regular = false;
  mode_t mode = 0;
  off_t size = -1;
};
// record_temp captures nothing, so its findings go here. The test clears this before use.
std::vector<SeenTemp> g_seen;

void record_temp(const fs::path& path) {
  struct stat st {};
  SeenTemp seen{path};
  if (::lstat(path.c_str(), &st) == 0) {
    seen.regular = S_ISREG(st.st_mode);
    seen.mode = st.st_mode & 07777;
    seen.size = st.st_size;
  }
  g_seen.push_back(seen);
}

// With umask 0, only the mode given when the file is created keeps it owner-only. The hook must
// see exactly one temporary, in the target's folder, regular and 0600. The named temporary is
// empty when it appears, while the unnamed one is already complete. Afterwards the temporary name
// is gone.
TEST_P(StrategyTest, NewFileIsOwnerOnlyFromTheMomentItHasAName) {
  TempDir dir;
  const fs::path target = dir / "auth.json";
  const std::string key = R"({"OPENAI_API_KEY": "sk-belvo-secret"})";
  SecureWriteTestHooks hooks;
  hooks.force_named_temp = GetParam();
  hooks.on_temp_named = record_temp;
  set_secure_write_test_hooks(hooks);
  g_seen.clear();
  // With no umask at all, only the mode given at creation protects the file.
  const mode_t old_umask = ::umask(0);
  // The umask is restored before any ASSERT can return early, so later tests do not run with umask
  // 0.
  const bool written = static_cast<bool>(write_file_secure(target, key));
  ::umask(old_umask);

  ASSERT_TRUE(written);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].path.parent_path(), dir.path());
  EXPECT_TRUE(g_seen[0].regular);
  EXPECT_EQ(g_seen[0].mode, 0600);
  // An unnamed file gets its name only once complete; a named one is empty when it appears.
  EXPECT_EQ(g_seen[0].size, GetParam() ? 0 : static_cast<off_t>(key.size()));
  EXPECT_FALSE(fs::exists(g_seen[0].path));
  EXPECT_EQ(mode_of(target), 0600);
}

// Bool() yields false and then true, which strategy_name labels Unnamed and Named.
INSTANTIATE_TEST_SUITE_P(WriteFileSecure, StrategyTest, ::testing::Bool(), strategy_name);

// A writer killed at any moment leaves the target whole: the old content or one complete new content.
TEST(WriteFileSecure, KilledWriterLeavesOneWholeContent) {
  TempDir dir;
  if (!unnamed_files_supported(dir.path())) GTEST_SKIP() << "the temporary directory has no unnamed files";
  const fs::path target = dir / "config.toml";
  const std::string original = "original\n";
  const std::string first(1 << 20, 'a');
  const std::string second = std::string(3 << 19, 'b') + "end";
  put_file(target, original, 0600);

  // A fixed seed makes the waits and delays the same on every run.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> completed_writes(0, 2);
  std::uniform_int_distribution<int> delay_us(0, 5000);
  constexpr int kIterations = 200;
  int held_original = 0, held_first = 0, held_second = 0, after_a_write = 0;
  std::set<std::string> left_names;
  for (int i = 0; i < kIterations; ++i) {
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(done[0]);
      for (;;) {
        for (const std::string* content : {&first, &second}) {
          // A failed write exits normally with status 3, which the WIFSIGNALED assertion below
          // reports.
          if (!write_file_secure(target, *content)) ::_exit(3);
          (void)!::write(done[1], "w", 1);
        }
      }
    }
    ::close(done[1]);
    // Let the writer finish a few writes first, so kills land anywhere in the cycle on slow machines too.
    const int wait_for = completed_writes(random);
    char byte;
    // Blocks until the child has reported `wait_for` completed writes, one byte each.
    for (int w = 0; w < wait_for; ++w) ASSERT_EQ(::read(done[0], &byte, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(done[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own, status " << status;

    const std::string bytes = read_file(target);
    if (bytes == original) {
      ++held_original;
      // Once a write has completed, the original content must be gone.
      EXPECT_EQ(wait_for, 0) << "iteration " << i << ": a completed write was lost";
    } else if (bytes == first) {
      ++held_first;
    } else if (bytes == second) {
      ++held_second;
    } else {
      FAIL() << "iteration " << i << ": target holds " << bytes.size() << " bytes of neither content";
    }
    if (wait_for > 0) ++after_a_write;
    EXPECT_EQ(mode_of(target), 0600);
    for (const auto& name : names_in(dir.path())) {
      if (name == "config.toml") continue;
      // Only a kill between naming the complete file and renaming it over the target can leave a name,
      // and then the file is whole and owner-only; the next write removes it.
      left_names.insert(name);
      const std::string left = read_file(dir / name);
      // Any leftover must carry the writer's temporary-name prefix.
      EXPECT_THAT(name, StartsWith(".kavuro-tmp-"));
      EXPECT_TRUE(left == first || left == second) << name << " holds " << left.size() << " bytes";
      EXPECT_EQ(mode_of(dir / name), 0600);
    }
  }
  // One more write to the target removes any leftover temporary names, as the check below
  // requires.
  ASSERT_TRUE(write_file_secure(target, original));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"}) << "no temporary file is left";
  std::cout << "[ figures  ] " << kIterations << " kills (" << after_a_write << " after completed writes): target held"
            << " original " << held_original << ", first " << held_first << ", second " << held_second
            << "; names left by a kill and removed by the next write " << left_names.size() << "\n";
  // Stores the counts in the test report alongside the printed summary line.
  RecordProperty("kills", kIterations);
  RecordProperty("held_original", held_original);
  RecordProperty("held_first", held_first);
  RecordProperty("held_second", held_second);
  RecordProperty("names_left", static_cast<int>(left_names.size()));
}

// ---------------------------------------------------------------------------------------------------------
// JSON files

TEST(WriteJsonFile, WritesSortedTwoSpaceJsonWithFinalNewline) {
  TempDir dir;
  nlohmann::json value = nlohmann::json::object();
  value["zeta"] = nlohmann::json::array({1, -2, 1.5, 5.0, true, nullptr, "t\"x\\\n\x01"});
  value["env"] = {{"B", "2"}, {"A", "é"}, {"a", "lower"}};
  value["emptyObject"] = nlohmann::json::object();
  value["emptyArray"] = nlohmann::json::array();
  value["nested"] = {{"list", {nlohmann::json::object(), nlohmann::json::array()}}};
  value["huge"] = 18446744073709551615ull;
  value["inf"] = std::numeric_limits<double>::infinity();

  ASSERT_TRUE(write_json_file(dir / "out.json", value));
  EXPECT_EQ(read_file(dir / "out.json"),
            "{\n"
            "  \"emptyArray\": [],\n"
            "  \"emptyObject\": {},\n"
            "  \"env\": {\n"
            "    \"A\": \"é\",\n"
            "    \"B\": \"2\",\n"
            "    \"a\": \"lower\"\n"
            "  },\n"
            "  \"huge\": 18446744073709551615,\n"
            "  \"inf\": null,\n"
            "  \"nested\": {\n"
            "    \"list\": [\n"
            "      {},\n"
            "      []\n"
            "    ]\n"
            "  },\n"
            "  \"zeta\": [\n"
            "    1,\n"
            "    -2,\n"
            "    1.5,\n"
            "    5.0,\n"
            "    true,\n"
            "    null,\n"
            "    \"t\\\"x\\\\\\n\\u0001\"\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(mode_of(dir / "out.json"), 0600);
}

TEST(WriteJsonFile, EmptyContainersAtTopLevel) {
  TempDir dir;
  ASSERT_TRUE(write_json_file(dir / "o.json", nlohmann::json::object()));
  ASSERT_TRUE(write_json_file(dir / "a.json", nlohmann::json::array()));
  EXPECT_EQ(read_file(dir / "o.json"), "{}\n");
  EXPECT_EQ(read_file(dir / "a.json"), "[]\n");
}

// The invalid UTF-8 byte makes serialization fail before anything is written, so no file appears.
TEST(WriteJsonFile, UnserializableValueWritesNothing) {
  TempDir dir;
  const nlohmann::json value = {{"key", "\xFF"}};
  const std::string got = status_text(write_json_file(dir / "out.json", value));
  EXPECT_THAT(got, StartsWith("Could not serialize JSON config: "));
  EXPECT_THAT(got, HasSubstr("UTF-8"));
  EXPECT_FALSE(fs::exists(dir / "out.json"));
}

// The reader accepts comments, unquoted keys, single quotes and trailing commas. Writing the value
// back produces strict, sorted JSON without the comments.
TEST(ReadJsonFile, LenientTextIsReadAndRewrittenAsPlainSortedJson) {
  TempDir dir;
  put_file(dir / "settings.json",
           "// Claude Code settings\n"
           "{\n"
           "  env: { ANTHROPIC_MODEL: 'opus', /* keep */ },\n"
           "  \"apiKeyHelper\": \"helper\",\n"
           "}\n");
  const auto value = read_json_file(dir / "settings.json", nlohmann::json::object());
  ASSERT_TRUE(value) << value.error();
  ASSERT_TRUE(write_json_file(dir / "settings.json", *value));
  EXPECT_EQ(read_file(dir / "settings.json"),
            "{\n  \"apiKeyHelper\": \"helper\",\n  \"env\": {\n    \"ANTHROPIC_MODEL\": \"opus\"\n  }\n}\n");
}

// A missing or whitespace-only file gives the fallback value. A trailing comma in an array is
// accepted. Bad text fails with the parser's detail after the prefix, and the size check makes
// sure that detail is not empty.
TEST(ReadJsonFile, MissingOrBlankGivesTheDefaultAndBadTextFails) {
  TempDir dir;
  put_file(dir / "blank.json", " \n\t\r\n  ");
  put_file(dir / "bad.json", "{ \"a\": }");
  put_file(dir / "array.json", "[1, 2,]");
  const nlohmann::json fallback = {{"default", true}};

  const auto missing = read_json_file(dir / "missing.json", fallback);
  const auto blank = read_json_file(dir / "blank.json", fallback);
  const auto array = read_json_file(dir / "array.json", fallback);
  const auto bad = read_json_file(dir / "bad.json", fallback);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, fallback);
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, fallback);
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, nlohmann::json::array({1, 2}));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), StartsWith("Could not parse JSON config " + (dir / "bad.json").string() + ": "));
  EXPECT_GT(bad.error().size(), ("Could not parse JSON config " + (dir / "bad.json").string() + ": ").size());
}

TEST(ReadJsonFile, ReadFailurePassesThrough) {
  TempDir dir;
  fs::create_directory(dir / "settings.json");
  const auto got = read_json_file(dir / "settings.json", nlohmann::json::object());
  ASSERT_FALSE(got);
  // Read errors pass through with the read_optional text, not the parse prefix.
  EXPECT_EQ(got.error(), "Could not read " + (dir / "settings.json").string() + ": Is a directory");
}

// ---------------------------------------------------------------------------------------------------------
// remove_file_if_exists

TEST(RemoveFileIfExists, MissingIsSuccessOtherFailuresAreReported) {
  TempDir dir;
  put_file(dir / "profile.json", "{}");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "link");

  EXPECT_EQ(status_text(remove_file_if_exists(dir / "profile.json")), "ok");
  EXPECT_FALSE(fs::exists(dir / "profile.json"));
  EXPECT_EQ(status_text(remove_file_if_exists(dir / "profile.json")), "ok");
  EXPECT_EQ(status_text(remove_file_if_exists(dir / "no" / "such.json")), "ok");
  EXPECT_EQ(status_text(remove_file_if_exists(dir / "link")), "ok");  // the link, not what it points at
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(status_text(remove_file_if_exists(dir / "folder")),
            "Could not remove " + (dir / "folder").string() + ": Is a directory");
}

// A link to a file removes the file at the end of the chain as well. A dangling link and a link
// loop are removed as links. A link to a FIFO removes only the link.
TEST(RemoveFileIfExists, ALinkGoesWithTheFileAtTheEndOfItsChain) {
  TempDir dir;
  fs::create_directory(dir / "dotfiles");
  put_file(dir / "dotfiles" / "auth.json", "{\"OPENAI_API_KEY\": \"sk-belvo-1\"}");
  fs::create_symlink("dotfiles/auth.json", dir / "hop");  // relative link
  fs::create_symlink(dir / "hop", dir / "auth.json");     // absolute link to a link
  fs::create_symlink("dotfiles/gone.json", dir / "dangling.json");
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe", dir / "to-pipe.json");  // holds nothing written: only the link goes

  for (const char* name : {"auth.json", "dangling.json", "loop-a", "to-pipe.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(status_text(remove_file_if_exists(dir / name)), "ok");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name)));
  }
  EXPECT_FALSE(fs::exists(dir / "dotfiles" / "auth.json"));
  EXPECT_TRUE(names_in(dir / "dotfiles").empty());
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
}

// The final file's folder is read-only, so removal fails. The error names the path that was given,
// and both the link and the file remain.
TEST(RemoveFileIfExists, TargetThatCannotBeRemovedFailsAndKeepsTheLink) {
  TempDir dir;
  fs::create_directory(dir / "locked");
  put_file(dir / "locked" / "profile.json", "{}");
  fs::create_symlink(dir / "locked" / "profile.json", dir / "profile.json");
  ::chmod((dir / "locked").c_str(), 0500);
  const std::string got = in_child([&] {
    drop_permission_overrides();
    return status_text(remove_file_if_exists(dir / "profile.json"));
  });
  ::chmod((dir / "locked").c_str(), 0700);
  EXPECT_EQ(got, "Could not remove " + (dir / "profile.json").string() + ": Permission denied");
  EXPECT_TRUE(fs::is_symlink(dir / "profile.json"));
  EXPECT_TRUE(fs::exists(dir / "locked" / "profile.json"));
}

// ---------------------------------------------------------------------------------------------------------
// Backups

TEST(BackupExisting, MissingFileHasNothingToProtect) {
  TempDir dir;
  for (const fs::path& path : {dir / "config.toml", dir.path() / "no-dir" / "config.toml"}) {
    const auto got = backup_existing(path);
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->has_value());
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(BackupExisting, FirstCallCopiesTheFileLaterCallsReuseThatBackup) {
  TempDir dir;
  const fs::path file = dir / "config.toml";
  put_file(file, "model = \"gpt\"\n", 0644);

  const long long before = std::stoll(timestamp());
  const auto first = backup_existing(file);
  const long long after = std::stoll(timestamp());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->has_value());
  const std::string name = (*first)->filename().string();
  ASSERT_THAT(name, StartsWith("config.toml.kavuro-backup-"));
  const long long stamp = std::stoll(name.substr(std::string("config.toml.kavuro-backup-").size()));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(**first, fs::path(file.string() + ".kavuro-backup-" + std::to_string(stamp)));
  EXPECT_EQ(read_file(**first), "model = \"gpt\"\n");
  EXPECT_EQ(mode_of(**first), 0600);

  put_file(file, "changed\n");
  const auto second = backup_existing(file);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(**first), "model = \"gpt\"\n");
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

// In each case the member with the smaller suffix is expected to be returned. Names that differ in
// prefix or separator, or are not valid UTF-8, are not members. When no member exists, a new
// backup is written, giving entries + 2 names.
TEST(BackupExisting, OldestOfTheFamilyStandsForIt) {
  struct Case {
    std::string label;
    std::vector<std::string> entries;
    std::string expected;  // empty: a new backup is written
  };
  const std::vector<Case> cases = {
      {"smaller timestamp wins",
       {"config.toml.kavuro-backup-1700000002", "config.toml.kavuro-backup-1600000000"},
       "config.toml.kavuro-backup-1600000000"},
      {"any suffix counts",
       {"config.toml.kavuro-backup-", "config.toml.kavuro-backup-zzz"},
       "config.toml.kavuro-backup-"},
      {"other files do not count",
       {"other.toml.kavuro-backup-1", "config.toml.kavuro-backup", "xconfig.toml.kavuro-backup-1", "config.toml.bak"},
       ""},
      {"names that are not UTF-8 do not count", {"config.toml.kavuro-backup-\xFF"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    put_file(dir / "config.toml", "current");
    for (const auto& entry : c.entries) put_file(dir / entry, "old backup");
    const auto got = backup_existing(dir / "config.toml");
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got->has_value());
    if (c.expected.empty()) {
      EXPECT_EQ(names_in(dir.path()).size(), c.entries.size() + 2);
      EXPECT_EQ(read_file(**got), "current");
    } else {
      EXPECT_EQ(**got, dir / c.expected);
      EXPECT_EQ(names_in(dir.path()).size(), c.entries.size() + 1);
    }
  }
}

// Neither failure includes the path in its message. With mode 0300 the folder can be entered and
// written but not listed.
TEST(BackupExisting, UnlistableDirectoryFailsWithoutThePath) {
  TempDir dir;
  put_file(dir / "plain", "x");
  const auto not_dir = backup_existing(dir.path() / "plain" / "config.toml");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error(), "Could not read backup dir: Not a directory");

  fs::create_directory(dir / "hidden");
  put_file(dir / "hidden" / "config.toml", "x");
  ::chmod((dir / "hidden").c_str(), 0300);  // enter and write, but not list
  const std::string got = in_child([&] {
    drop_permission_overrides();
    const auto backup = backup_existing(dir / "hidden" / "config.toml");
    return backup ? std::string("ok") : backup.error();
  });
  EXPECT_EQ(got, "Could not read backup dir: Permission denied");
}

// The backup goes into the same non-UTF-8 folder, and the parent still holds one entry.
TEST(BackupExisting, BackupGoesBesideAFileWhosePathIsNotUtf8) {
  TempDir dir;
  const fs::path folder = dir.path() / "caf\xE9";
  fs::create_directory(folder);
  put_file(folder / "config.toml", "text");
  const auto got = backup_existing(folder / "config.toml");
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->parent_path(), folder);
  EXPECT_EQ(read_file(**got), "text");
  EXPECT_EQ(names_in(dir.path()).size(), 1u);  // no second, re-encoded folder
}

// A leading folder part is ignored and any suffix counts, including an empty one. The exact name,
// a missing dash, a different letter case and a truncated UTF-8 byte do not match.
TEST(BackupNameFilter, MatchesTheFileNameFollowedByTheBackupInfix) {
  struct Case {
    std::string entry;
    std::string file;
    bool member;
  };
  const std::vector<Case> cases = {
      {"/h/.codex/config.toml.kavuro-backup-1712345678", "config.toml", true},
      {"config.toml.kavuro-backup-", "config.toml", true},
      {"config.toml.kavuro-backup-abc", "config.toml", true},
      {"config.toml", "config.toml", false},
      {"config.toml.kavuro-backup", "config.toml", false},
      {"Config.toml.kavuro-backup-1", "config.toml", false},
      {"other.toml.kavuro-backup-1", "config.toml", false},
      {"config.toml.kavuro-backup-\xC3", "config.toml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_name_filter(c.entry, c.file), c.member) << c.entry;
}

// ---------------------------------------------------------------------------------------------------------
// Texts

TEST(JsonString, EscapesLikeJsonAndTomlBasicStrings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"say \"hi\"\\\n", R"("say \"hi\"\\\n")"},
      {"\x01\x1f\b\t\f\r", R"("\u0001\u001f\b\t\f\r")"},
      {"ключ ✓ 🔑", "\"ключ ✓ 🔑\""},
      {"/path\x7f", "\"/path\x7f\""},
      {"bad \xFF", R"("")"},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(json_string(text), literal);
}

// Both bounds are floored to whole seconds, so the text must be a plain decimal between them with
// no leading zero.
TEST(Timestamp, IsWholeUnixSecondsInDecimal) {
  const auto seconds_now = [] {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const auto before = seconds_now();
  const std::string text = timestamp();
  const auto after = seconds_now();
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
  EXPECT_NE(text[0], '0');
  EXPECT_GE(std::stoll(text), before);
  EXPECT_LE(std::stoll(text), after);
}

}  // namespace
}  // namespace support
