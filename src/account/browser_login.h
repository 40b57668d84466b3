#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/records.h"
#include "support/result.h"
#include "support/url.h"

// Sign-in through the service's web site in the system browser: the authorization-code flow with
// a PKCE code verifier (RFC 7636) and a one-shot loopback listener for the redirect.
namespace account {

struct BrowserLoginOptions {
  std::string siteUrl;
  // How long to wait for the browser; 120000 ms when absent.
  std::optional<std::uint64_t> timeoutMs;
  std::optional<std::string> authProvider;
  std::optional<std::string> inviteCode;
};

// `count` bytes from the operating system's random source as URL-safe Base64 without padding
// (RFC 4648 section 5).
std::string random_base64_url(std::size_t count);

// The S256 code challenge of RFC 7636: SHA-256 of the verifier, URL-safe Base64 without padding.
std::string pkce_code_challenge(std::string_view code_verifier);

// The site's authorize page with `state`, `code_challenge` and `redirect_uri` in its query, then
// `provider` and `auto_authorize` when "google" is asked for, then `invite_code` and
// `register_source` when an invite code is given. Fails with "Invalid site page URL: {}",
// "Unsupported OAuth provider: {}" or "邀请码格式不正确。".
support::Result<support::Url> build_cli_authorize_url(std::string_view site_url, std::string_view state,
                                                      std::string_view code_challenge, std::string_view redirect_uri,
                                                      const std::optional<std::string>& provider,
                                                      const std::optional<std::string>& invite_code);

// Opens the authorize page, waits for the browser's redirect, trades the code for a first key
// and has the service issue the account's wallet API key.
support::Result<LoginResult> login_with_kavuro(const BrowserLoginOptions& options);

}  // namespace account
