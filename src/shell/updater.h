#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/reply.h"
#include "support/http_client.h"

// The updater plugin: fetches the update manifest, compares its version with the running one,
// downloads the package it names for this platform, verifies the package's minisign signature and
// installs it in place of the program file. On Linux the package is the program file itself.
namespace shell {

// The program file this process was started from. Read it at start-up: once an install has renamed
// a new file over it, /proc/self/exe names the old, deleted image. Empty when it cannot be read.
std::filesystem::path read_program_path();
// The name this process was started under (its first argument). A restart passes it on: the window's
// class, by which taskbars group windows, comes from it. Empty when it cannot be read.
std::string read_program_name();

// A version as SemVer 2.0.0 defines it (major.minor.patch, optional pre-release, optional build
// metadata), with an optional leading "v". Ordered by SemVer precedence: build metadata is ignored
// and a pre-release sorts below its release.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers

  static std::optional<Version> parse(std::string_view text);
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Replacements a test host may make; the product keeps its compiled-in values.
struct UpdaterOverride {
  std::optional<std::string> endpoint;
  std::optional<std::string> pubkey;
  std::optional<std::filesystem::path> target;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // the manifest is fetched from the first
  std::string pubkey;                  // Base64 text of the minisign public-key file
  std::string current_version;         // the running version
  std::string platform_key;            // the manifest's `platforms` entry for this build
  std::filesystem::path target;        // the program file an install replaces
  support::HttpLimits check_limits{std::chrono::seconds(8), std::chrono::seconds(20)};
  support::HttpLimits download_limits{std::chrono::seconds(8), std::chrono::seconds(600)};
  // Bodies larger than these end their transfer at once. A manifest is a few hundred bytes; the
  // package is the program file, about 40 MB.
  std::uint64_t manifest_limit = 4 * 1024 * 1024;
  std::uint64_t package_limit = 256 * 1024 * 1024;
};

// The updater's handles and operations. The blocking operations may run on any thread at once;
// the handle table is shared by all of them.
class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  // `null` when the manifest offers nothing newer; else the update's JSON text
  // {"rid", "currentVersion", "version", "date", "body", "rawJson"} under a new handle.
  Answer check();
  // Downloads the handle's package into a new file beside the program and verifies it; the verified
  // file stays with the handle (unnamed where the file system allows it) until it is installed.
  Answer download(std::uint64_t rid);
  // Installs the file downloaded for the handle in place of the program; it is used up by this.
  Answer install(std::uint64_t rid);
  Answer download_and_install(std::uint64_t rid);
  // Releases the handle.
  Answer close(std::uint64_t rid);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The failure for a handle id the updater does not hold.
std::string invalid_rid(std::uint64_t rid);
// The `rid` argument of the updater command `command`: a non-negative integer.
support::Result<std::uint64_t> rid_argument(std::string_view command, const nlohmann::json& args);

}  // namespace shell
