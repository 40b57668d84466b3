#pragma once

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace support {

// The only place that differs between operating systems.

// The application's identifier: names the application data directory and the single-instance
// application.
inline constexpr std::string_view kAppIdentifier = "com.kavuro.kavuro";

// The desktop's program that opens a URL in the user's browser: "open" on macOS, "xdg-open" elsewhere
// (Debian's `open` is openvt).
std::string_view url_opener_program();

// Where the application keeps its own state:
//   macOS: ~/Library/Application Support/<identifier>
//   Linux: $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier> when XDG_DATA_HOME is unset, empty
//          or not absolute.
// The home directory is HOME when it is set and not empty, else the account's home directory from the
// user database. Fails with "no home directory found" when there is neither. Never touches the disk.
Result<std::filesystem::path> app_data_dir();

// The updater's name for this build's platform: operating system and processor, e.g. "darwin-aarch64",
// "darwin-x86_64", "linux-x86_64".
std::string_view updater_platform_key();

}  // namespace support
