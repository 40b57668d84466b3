/*
 * Checks the per-platform choices: the URL opener program and the updater key. The key's prefix
 * names the system, and on x86_64 and aarch64 its part after the dash names the architecture. On
 * systems other than Apple's, it also checks how app_data_dir resolves its directory from HOME and
 * XDG_DATA_HOME.
 */
#include "support/platform.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_service/test_util.h"

namespace support {
namespace {

using test_util::ScopedEnv;

TEST(Platform, OpenerAndUpdaterKeyNameThisPlatform) {
#if defined(__APPLE__)
  EXPECT_EQ(url_opener_program(), "open");
  EXPECT_EQ(updater_platform_key().substr(0, 7), "darwin-");
#else
  EXPECT_EQ(url_opener_program(), "xdg-open");
  EXPECT_EQ(updater_platform_key().substr(0, 6), "linux-");
#endif
#if defined(__x86_64__)
  EXPECT_EQ(updater_platform_key().substr(updater_platform_key().find('-') + 1), "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(updater_platform_key().substr(updater_platform_key().find('-') + 1), "aarch64");
#endif
}

#if !defined(__APPLE__)
TEST(Platform, AppDataDirFollowsTheXdgRules) {
  struct Case {
    std::string label;
    std::optional<std::string> home;
    std::optional<std::string> data_home;
    std::string expected;
  };
  // The home directory from the password database is the expected fallback when HOME is empty or
  // unset.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  const std::string account_home = account->pw_dir;
  // An XDG_DATA_HOME that is unset, empty or relative is ignored in favour of .local/share under
  // the home directory.
  const std::vector<Case> cases = {
      {"data home set", "/home/u", "/data", "/data/com.kavuro.kavuro"},
      {"data home unset", "/home/u", std::nullopt, "/home/u/.local/share/com.kavuro.kavuro"},
      {"data home empty", "/home/u", "", "/home/u/.local/share/com.kavuro.kavuro"},
      {"relative data home ignored", "/home/u", "rel/data", "/home/u/.local/share/com.kavuro.kavuro"},
      {"empty HOME uses the account", "", std::nullopt, account_home + "/.local/share/com.kavuro.kavuro"},
      {"unset HOME uses the account", std::nullopt, std::nullopt, account_home + "/.local/share/com.kavuro.kavuro"},
  };
  for (const auto& c : cases) {
    // Names the failing case, since all cases share one test.
    SCOPED_TRACE(c.label);
    const ScopedEnv home("HOME", c.home);
    const ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    const auto dir = app_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->string(), c.expected);
  }
}
#endif

}  // namespace
}  // namespace support
