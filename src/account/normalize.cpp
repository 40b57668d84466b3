/*
 * Trims user-supplied text, turning blank input into either absence or a failure that names its
 * label, and picks the credential an authenticated request is sent with.
 */
#include "account/normalize.h"

#include "support/text.h"

namespace account {

namespace {

constexpr std::string_view kRequiredBlank = "{}不能为空。";
constexpr std::string_view kNoCredential = "登录态已失效，请重新登录后再试。";

}  // namespace

std::optional<std::string> normalize_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = support::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

support::Result<std::string> normalize_required(std::string_view text, std::string_view label) {
  const std::string_view trimmed = support::trim(text);
  if (trimmed.empty()) return support::fail(support::format(kRequiredBlank, {label}));
  return std::string(trimmed);
}

support::Result<std::string> account_credential(const AuthenticatedRouterOptions& options) {
  // The session token is preferred; a token of only spaces counts as absent, so the API key is
  // tried next instead of failing.
  if (auto token = normalize_optional(options.authToken)) return std::move(*token);
  if (auto key = normalize_optional(options.apiKey)) return std::move(*key);
  return support::fail(std::string(kNoCredential));
}

}  // namespace account
