#include "account/records.h"

namespace account {

using nlohmann::json;
using support::JsonWriter;
using support::optional_field;
using support::RecordType;
using support::required_field;
using support::Result;
using support::write_flag;
using support::write_optional_number;
using support::write_optional_signed;
using support::write_optional_text;
using support::write_text;

namespace {

const RecordType<AuthenticatedRouterOptions, 3> kAuthenticatedRouterOptions{
    "struct AuthenticatedRouterOptions",
    "struct AuthenticatedRouterOptions with 3 elements",
    {required_field("siteUrl", &AuthenticatedRouterOptions::siteUrl),
     optional_field("authToken", &AuthenticatedRouterOptions::authToken),
     optional_field("apiKey", &AuthenticatedRouterOptions::apiKey)}};

const RecordType<SendVerificationCodeOptions, 4> kSendVerificationCodeOptions{
    "struct SendVerificationCodeOptions",
    "struct SendVerificationCodeOptions with 4 elements",
    {required_field("siteUrl", &SendVerificationCodeOptions::siteUrl),
     required_field("loginMethod", &SendVerificationCodeOptions::loginMethod),
     required_field("identifier", &SendVerificationCodeOptions::identifier),
     optional_field("countryCode", &SendVerificationCodeOptions::countryCode)}};

const RecordType<VerificationCodeLoginOptions, 6> kVerificationCodeLoginOptions{
    "struct VerificationCodeLoginOptions",
    "struct VerificationCodeLoginOptions with 6 elements",
    {required_field("siteUrl", &VerificationCodeLoginOptions::siteUrl),
     required_field("loginMethod", &VerificationCodeLoginOptions::loginMethod),
     required_field("identifier", &VerificationCodeLoginOptions::identifier),
     optional_field("countryCode", &VerificationCodeLoginOptions::countryCode),
     required_field("verifyCode", &VerificationCodeLoginOptions::verifyCode),
     optional_field("inviteCode", &VerificationCodeLoginOptions::inviteCode)}};

const RecordType<OpenSitePageOptions, 5> kOpenSitePageOptions{
    "struct OpenSitePageOptions",
    "struct OpenSitePageOptions with 5 elements",
    {required_field("siteUrl", &OpenSitePageOptions::siteUrl), required_field("path", &OpenSitePageOptions::path),
     optional_field("authToken", &OpenSitePageOptions::authToken),
     optional_field("userId", &OpenSitePageOptions::userId),
     optional_field("username", &OpenSitePageOptions::username)}};

const RecordType<LoginResult, 6> kLoginResult{
    "struct LoginResult",
    "struct LoginResult with 6 elements",
    {required_field("apiKey", &LoginResult::apiKey), optional_field("authToken", &LoginResult::authToken),
     optional_field("userId", &LoginResult::userId), optional_field("username", &LoginResult::username),
     optional_field("keyId", &LoginResult::keyId), optional_field("billingMode", &LoginResult::billingMode)}};

}  // namespace

// ---- Argument records --------------------------------------------------------------------------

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

Result<LoginResult> decode_login_result_members(std::span<const support::JsonMember> members) {
  return support::decode_record_members(kLoginResult, members);
}

// ---- Result records ----------------------------------------------------------------------------

void write_json(JsonWriter& w, const WalletBalanceResult& r) {
  w.begin_object();
  w.key("balance").number(r.balance);
  write_text(w, "currency", r.currency);
  write_optional_text(w, "userId", r.userId);
  write_optional_number(w, "totalBalance", r.totalBalance);
  write_optional_number(w, "frozenBalance", r.frozenBalance);
  write_optional_number(w, "availableBalance", r.availableBalance);
  write_optional_number(w, "lifetimeSpent", r.lifetimeSpent);
  write_optional_text(w, "status", r.status);
  write_optional_signed(w, "expiredTimeDeadline", r.expiredTimeDeadline);
  w.end_object();
}

void write_json(JsonWriter& w, const ProviderDiscountSummaryResult& r) {
  w.begin_object();
  write_optional_number(w, "latestPct", r.latestPct);
  write_flag(w, "hasData", r.hasData);
  write_optional_text(w, "generatedAt", r.generatedAt);
  w.end_object();
}

void write_json(JsonWriter& w, const ModelDiscountsResult& r) {
  w.begin_object();
  write_json(w.key("claude"), r.claude);
  write_json(w.key("gpt"), r.gpt);
  write_json(w.key("gemini"), r.gemini);
  w.end_object();
}

void write_json(JsonWriter& w, const CodeSendResult& r) {
  w.begin_object();
  write_text(w, "message", r.message);
  w.key("expiresInSeconds").unsigned_integer(r.expiresInSeconds);
  write_optional_text(w, "verifyCode", r.verifyCode);
  w.end_object();
}

void write_json(JsonWriter& w, const UserProfileResult& r) {
  w.begin_object();
  write_text(w, "userId", r.userId);
  write_optional_text(w, "username", r.username);
  write_optional_text(w, "email", r.email);
  write_optional_text(w, "phone", r.phone);
  write_optional_text(w, "accountName", r.accountName);
  write_optional_signed(w, "lastLoginTime", r.lastLoginTime);
  write_optional_text(w, "lastLoginSource", r.lastLoginSource);
  w.end_object();
}

void write_json(JsonWriter& w, const LoginResult& r) {
  w.begin_object();
  write_text(w, "apiKey", r.apiKey);
  write_optional_text(w, "authToken", r.authToken);
  write_optional_text(w, "userId", r.userId);
  write_optional_text(w, "username", r.username);
  write_optional_text(w, "keyId", r.keyId);
  write_optional_text(w, "billingMode", r.billingMode);
  w.end_object();
}

void write_json(JsonWriter& w, const std::optional<LoginResult>& account) {
  if (account)
    write_json(w, *account);
  else
    w.null();
}

std::string to_json_pretty(const LoginResult& account) {
  std::string out;
  JsonWriter w(out, 2);
  write_json(w, account);
  return out;
}

}  // namespace account
