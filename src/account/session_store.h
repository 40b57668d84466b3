#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/records.h"
#include "support/result.h"

// The one signed-in account remembered between runs, in "login-session.json" in the application
// data directory. It is handed back only for the site it was saved for, only in the current format
// version, and only when its key is one of the service's keys.
namespace account {

inline constexpr std::uint8_t kLoginSessionVersion = 1;

struct PersistedLoginSession {
  std::uint8_t version = kLoginSessionVersion;
  std::string siteUrl;
  LoginResult account;
  std::string savedAt;

  bool operator==(const PersistedLoginSession&) const = default;
};

// The file's text: two-space indentation, members in declared order, a final newline.
std::string login_session_text(const PersistedLoginSession& session);

// Reads the file's text: all four members required, other members ignored, a repeated member an
// error, or the four fields as an array. The failure is the reader's description.
support::Result<PersistedLoginSession> parse_login_session(std::string_view text);

// Fails with "Could not locate app data dir: {}".
support::Result<std::filesystem::path> login_session_path();

// Fails with "Saved login session did not contain a Kavuro API key." for a key without the
// service key prefix.
support::Status validate_session_key(const LoginResult& account);

// Replaces the saved session with `account` for the canonical form of `site_url`.
support::Status save_login_session(std::string_view site_url, const LoginResult& account);

// The saved account when it was saved for the same canonical site in the current version; none
// when there is no file, another version or another site. A file larger than any session (over
// 1 MiB) is refused unread with "Could not read {}: {}".
support::Result<std::optional<LoginResult>> load_login_session(std::string_view site_url);

// Removes the saved session; no file is no failure. A link is removed with the file it leads to.
support::Status clear_login_session();

}  // namespace account
