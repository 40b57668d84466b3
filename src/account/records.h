#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "support/json_writer.h"
#include "support/records.h"
#include "support/result.h"

// The account's records that cross the command interface (see support/records.h for their forms).
namespace account {

// ---- Argument records --------------------------------------------------------------------------
// Every member of every record has an initializer, so a record can be built from the fields at hand.

struct AuthenticatedRouterOptions {
  std::string siteUrl{};
  std::optional<std::string> authToken{};
  std::optional<std::string> apiKey{};

  bool operator==(const AuthenticatedRouterOptions&) const = default;
};

struct SendVerificationCodeOptions {
  std::string siteUrl{};
  std::string loginMethod{};
  std::string identifier{};
  std::optional<std::string> countryCode{};

  bool operator==(const SendVerificationCodeOptions&) const = default;
};

struct VerificationCodeLoginOptions {
  std::string siteUrl{};
  std::string loginMethod{};
  std::string identifier{};
  std::optional<std::string> countryCode{};
  std::string verifyCode{};
  std::optional<std::string> inviteCode{};

  bool operator==(const VerificationCodeLoginOptions&) const = default;
};

struct OpenSitePageOptions {
  std::string siteUrl{};
  std::string path{};
  std::optional<std::string> authToken{};
  std::optional<std::string> userId{};
  std::optional<std::string> username{};

  bool operator==(const OpenSitePageOptions&) const = default;
};

// The signed-in account: an argument, an answer and the account of the saved session.
struct LoginResult {
  std::string apiKey{};
  std::optional<std::string> authToken{};
  std::optional<std::string> userId{};
  std::optional<std::string> username{};
  std::optional<std::string> keyId{};
  std::optional<std::string> billingMode{};

  bool operator==(const LoginResult&) const = default;
};

// Each takes the record's object or array form; the failure is one of the texts of support/records.h.
support::Result<AuthenticatedRouterOptions> decode_authenticated_router_options(const nlohmann::json& value);
support::Result<SendVerificationCodeOptions> decode_send_verification_code_options(const nlohmann::json& value);
support::Result<VerificationCodeLoginOptions> decode_verification_code_login_options(const nlohmann::json& value);
support::Result<OpenSitePageOptions> decode_open_site_page_options(const nlohmann::json& value);
support::Result<LoginResult> decode_login_result(const nlohmann::json& value);

// A `LoginResult` object read from a file: the members are taken in the order given, and a field
// name that occurs twice fails with "duplicate field `{}`" (the first failure in text order wins).
// The array form of a read file goes through decode_login_result, since an array has no names.
support::Result<LoginResult> decode_login_result_members(std::span<const support::JsonMember> members);

// ---- Result records ----------------------------------------------------------------------------

struct WalletBalanceResult {
  double balance = 0;
  std::string currency{};
  std::optional<std::string> userId{};
  std::optional<double> totalBalance{};
  std::optional<double> frozenBalance{};
  std::optional<double> availableBalance{};
  std::optional<double> lifetimeSpent{};
  std::optional<std::string> status{};
  std::optional<std::int64_t> expiredTimeDeadline{};
};

struct ProviderDiscountSummaryResult {
  std::optional<double> latestPct{};
  bool hasData = false;
  std::optional<std::string> generatedAt{};
};

struct ModelDiscountsResult {
  ProviderDiscountSummaryResult claude;
  ProviderDiscountSummaryResult gpt;
  ProviderDiscountSummaryResult gemini;
};

struct CodeSendResult {
  std::string message{};
  std::uint64_t expiresInSeconds = 0;
  std::optional<std::string> verifyCode{};
};

struct UserProfileResult {
  std::string userId{};
  std::optional<std::string> username{};
  std::optional<std::string> email{};
  std::optional<std::string> phone{};
  std::optional<std::string> accountName{};
  std::optional<std::int64_t> lastLoginTime{};
  std::optional<std::string> lastLoginSource{};
};

// Each writes the record as one JSON value at the writer's current place (a nested member, an item
// or the whole text). Writing cannot fail.
void write_json(support::JsonWriter& w, const WalletBalanceResult& r);
void write_json(support::JsonWriter& w, const ProviderDiscountSummaryResult& r);
void write_json(support::JsonWriter& w, const ModelDiscountsResult& r);
void write_json(support::JsonWriter& w, const CodeSendResult& r);
void write_json(support::JsonWriter& w, const UserProfileResult& r);
void write_json(support::JsonWriter& w, const LoginResult& r);
// The answer of a session load: the account, or null.
void write_json(support::JsonWriter& w, const std::optional<LoginResult>& account);

// The account laid out with two-space indentation (no final newline), as in the session file.
std::string to_json_pretty(const LoginResult& account);

}  // namespace account
