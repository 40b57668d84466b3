#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/records.h"
#include "support/result.h"

// The normalizers of the values a command receives.
namespace account {

// Trimmed; absent when absent or blank.
std::optional<std::string> normalize_optional(const std::optional<std::string>& text);
// Trimmed; fails with "{}不能为空。" filled with `label` when blank.
support::Result<std::string> normalize_required(std::string_view text, std::string_view label);
// The bearer of an authenticated request: the session token, else the API key; fails with
// "登录态已失效，请重新登录后再试。" when neither is given.
support::Result<std::string> account_credential(const AuthenticatedRouterOptions& options);

}  // namespace account
