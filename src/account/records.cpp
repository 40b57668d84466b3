/*
 * Binds each account record to a table of named fields and routes decoding and writing through
 * support's generic record routines. Argument records are built with argument_record and are
 * decoded from JSON by decode_record, or from members read in file order by decode_record_members;
 * result records are built with result_record and only written by write_record. LoginResult is
 * built as an argument record but is both decoded and written, so one table serves the session
 * file and the answers. The names given to field are the JSON member names on both paths.
 */
#include "account/records.h"

namespace account {

using nlohmann::json;
using support::argument_record;
using support::field;
using support::JsonWriter;
using support::Result;
using support::result_record;
using support::write_record;

namespace {

// ---- Argument records --------------------------------------------------------------------------

constexpr auto kAuthenticatedRouterOptions = argument_record(
    "struct AuthenticatedRouterOptions", "struct AuthenticatedRouterOptions with 3 elements",
    field("siteUrl", &AuthenticatedRouterOptions::siteUrl), field("authToken", &AuthenticatedRouterOptions::authToken),
    field("apiKey", &AuthenticatedRouterOptions::apiKey));

// The count in each record's second text matches the number of fields listed, so adding a field
// means updating that text as well as the struct.
constexpr auto kSendVerificationCodeOptions =
    argument_record("struct SendVerificationCodeOptions", "struct SendVerificationCodeOptions with 4 elements",
                    field("siteUrl", &SendVerificationCodeOptions::siteUrl),
                    field("loginMethod", &SendVerificationCodeOptions::loginMethod),
                    field("identifier", &SendVerificationCodeOptions::identifier),
                    field("countryCode", &SendVerificationCodeOptions::countryCode));

constexpr auto kVerificationCodeLoginOptions =
    argument_record("struct VerificationCodeLoginOptions", "struct VerificationCodeLoginOptions with 6 elements",
                    field("siteUrl", &VerificationCodeLoginOptions::siteUrl),
                    field("loginMethod", &VerificationCodeLoginOptions::loginMethod),
                    field("identifier", &VerificationCodeLoginOptions::identifier),
                    field("countryCode", &VerificationCodeLoginOptions::countryCode),
                    field("verifyCode", &VerificationCodeLoginOptions::verifyCode),
                    field("inviteCode", &VerificationCodeLoginOptions::inviteCode));

constexpr auto kOpenSitePageOptions =
    argument_record("struct OpenSitePageOptions", "struct OpenSitePageOptions with 5 elements",
                    field("siteUrl", &OpenSitePageOptions::siteUrl), field("path", &OpenSitePageOptions::path),
                    field("authToken", &OpenSitePageOptions::authToken), field("userId", &OpenSitePageOptions::userId),
                    field("username", &OpenSitePageOptions::username));

// Also an answer and the account of the saved session.
constexpr auto kLoginResult =
    argument_record("struct LoginResult", "struct LoginResult with 6 elements", field("apiKey", &LoginResult::apiKey),
                    field("authToken", &LoginResult::authToken), field("userId", &LoginResult::userId),
                    field("username", &LoginResult::username), field("keyId", &LoginResult::keyId),
                    field("billingMode", &LoginResult::billingMode));

// ---- Result records ----------------------------------------------------------------------------

constexpr auto kWalletBalanceResult = result_record(
    field("balance", &WalletBalanceResult::balance), field("currency", &WalletBalanceResult::currency),
    field("userId", &WalletBalanceResult::userId), field("totalBalance", &WalletBalanceResult::totalBalance),
    field("frozenBalance", &WalletBalanceResult::frozenBalance),
    field("availableBalance", &WalletBalanceResult::availableBalance),
    field("lifetimeSpent", &WalletBalanceResult::lifetimeSpent), field("status", &WalletBalanceResult::status),
    field("expiredTimeDeadline", &WalletBalanceResult::expiredTimeDeadline));

// One summary per engine; the three are nested inside kModelDiscountsResult below.
constexpr auto kProviderDiscountSummaryResult =
    result_record(field("latestPct", &ProviderDiscountSummaryResult::latestPct),
                  field("hasData", &ProviderDiscountSummaryResult::hasData),
                  field("generatedAt", &ProviderDiscountSummaryResult::generatedAt));

constexpr auto kModelDiscountsResult =
    result_record(field("claude", &ModelDiscountsResult::claude), field("gpt", &ModelDiscountsResult::gpt),
                  field("gemini", &ModelDiscountsResult::gemini));

// Written only; no decoder is defined for this record.
constexpr auto kCodeSendResult = result_record(field("message", &CodeSendResult::message),
                                               field("expiresInSeconds", &CodeSendResult::expiresInSeconds),
                                               field("verifyCode", &CodeSendResult::verifyCode));

// Written with the camelCase names here, whichever spelling the service reply used.
constexpr auto kUserProfileResult = result_record(
    field("userId", &UserProfileResult::userId), field("username", &UserProfileResult::username),
    field("email", &UserProfileResult::email), field("phone", &UserProfileResult::phone),
    field("accountName", &UserProfileResult::accountName), field("lastLoginTime", &UserProfileResult::lastLoginTime),
    field("lastLoginSource", &UserProfileResult::lastLoginSource));

}  // namespace

// Each decoder only forwards its table; all checks and failure texts come from
// support::decode_record.
Result<AuthenticatedRouterOptions> decode_authenticated_router_options(const json& value) {
  return support::decode_record(kAuthenticatedRouterOptions, value);
}

Result<SendVerificationCodeOptions> decode_send_verification_code_options(const json& value) {
  return support::decode_record(kSendVerificationCodeOptions, value);
}

Result<VerificationCodeLoginOptions> decode_verification_code_login_options(const json& value) {
  return support::decode_record(kVerificationCodeLoginOptions, value);
}

Result<OpenSitePageOptions> decode_open_site_page_options(const json& value) {
  return support::decode_record(kOpenSitePageOptions, value);
}

Result<LoginResult> decode_login_result(const json& value) { return support::decode_record(kLoginResult, value); }

// Used for an object read from a file, where member order and duplicate names are still known.
Result<LoginResult> decode_login_result_members(std::span<const support::JsonMember> members) {
  return support::decode_record_members(kLoginResult, members);
}

// Each overload writes through the record's table, so a field absent from the table never reaches
// the output.
void write_json(JsonWriter& w, const WalletBalanceResult& r) { write_record(w, r, kWalletBalanceResult); }
void write_json(JsonWriter& w, const ProviderDiscountSummaryResult& r) {
  write_record(w, r, kProviderDiscountSummaryResult);
}
void write_json(JsonWriter& w, const ModelDiscountsResult& r) { write_record(w, r, kModelDiscountsResult); }
void write_json(JsonWriter& w, const CodeSendResult& r) { write_record(w, r, kCodeSendResult); }
void write_json(JsonWriter& w, const UserProfileResult& r) { write_record(w, r, kUserProfileResult); }
void write_json(JsonWriter& w, const LoginResult& r) { write_record(w, r, kLoginResult); }

// An empty optional writes the JSON null value, so a session load with no account still yields one
// value.
void write_json(JsonWriter& w, const std::optional<LoginResult>& account) {
  if (account)
    write_json(w, *account);
  else
    w.null();
}

// The writer appends to out with an indent of two; nothing is added after the closing brace.
std::string to_json_pretty(const LoginResult& account) {
  std::string out;
  JsonWriter w(out, 2);
  write_json(w, account);
  return out;
}

}  // namespace account
