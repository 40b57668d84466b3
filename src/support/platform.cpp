/*
 * Chooses platform-dependent values at compile time. The URL opener and the updater's platform key
 * come from preprocessor branches on operating system and processor. app_data_dir joins the
 * identifier onto XDG_DATA_HOME or onto a fixed path under the home directory, which account_home
 * takes from HOME or the user database.
 */
#include "support/platform.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace support {
namespace {

#if defined(__APPLE__)
constexpr std::string_view kOs = "darwin";
constexpr std::string_view kOpener = "open";
#elif defined(__linux__)
constexpr std::string_view kOs = "linux";
constexpr std::string_view kOpener = "xdg-open";
#else
#error "unsupported operating system"
#endif

#if defined(__x86_64__)
#define BELVO_ARCH "x86_64"
#elif defined(__aarch64__)
#define BELVO_ARCH "aarch64"
#elif defined(__i386__)
#define BELVO_ARCH "i686"
#elif defined(__arm__)
#define BELVO_ARCH "armv7"
#elif defined(__riscv) && __riscv_xlen == 64
#define BELVO_ARCH "riscv64"
#else
#error "unsupported processor"
#endif

#if defined(__APPLE__)
constexpr std::string_view kPlatformKey = "darwin-" BELVO_ARCH;
#else
constexpr std::string_view kPlatformKey = "linux-" BELVO_ARCH;
#endif
// Ensures the platform key begins with the operating system name.
static_assert(kPlatformKey.substr(0, kOs.size()) == kOs);

constexpr std::string_view kNoHome = "no home directory found";

std::filesystem::path account_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // sysconf may return -1 when it has no size hint, so 16384 bytes are used instead.
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small. It is doubled until it reaches at least 1 MiB (2^20
    // bytes), after which the lookup gives up.
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == 0 && found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') return found->pw_dir;
    // An empty path makes app_data_dir fail with kNoHome.
    return {};
  }
}

}  // namespace

std::string_view url_opener_program() { return kOpener; }

std::string_view updater_platform_key() { return kPlatformKey; }

Result<std::filesystem::path> app_data_dir() {
#if !defined(__APPLE__)
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr) {
    const std::filesystem::path base(data_home);
    // The XDG base directory rules ignore relative values.
    if (base.is_absolute()) return base / kAppIdentifier;
  }
#endif
  const std::filesystem::path home = account_home();
  if (home.empty()) return fail(std::string(kNoHome));
#if defined(__APPLE__)
  return home / "Library" / "Application Support" / kAppIdentifier;
#else
  return home / ".local" / "share" / kAppIdentifier;
#endif
}

}  // namespace support
