#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/records.h"
#include "support/result.h"

// Sign-in with a one-time code sent by SMS to a phone number or by mail to an e-mail address,
// and the input rules it shares with the browser sign-in.
namespace account {

// "phone" or "email" after trimming (letter case counts); else "登录方式必须是 phone 或 email。".
support::Result<std::string_view> normalize_login_method(std::string_view method);

// The country calling code trimmed and without its leading plus signs; "86" when none is given.
std::string normalize_country_code(const std::optional<std::string>& country_code);

// The trimmed invite code, none when absent or blank; a code that is not 4 to 32 ASCII letters,
// digits, "-" or "_" fails with "邀请码格式不正确。".
support::Result<std::optional<std::string>> normalize_invite_code(const std::optional<std::string>& invite_code);

// "Invalid SMS endpoint URL: {}" with the URL parser's error text.
std::string sms_url_error(std::string_view parse_error);

// Asks the service to send a code to the identifier.
support::Result<CodeSendResult> send_verification_code(const SendVerificationCodeOptions& options);

// Signs in with the code and has the service issue the account's wallet API key.
support::Result<LoginResult> login_with_verification_code(const VerificationCodeLoginOptions& options);

}  // namespace account
