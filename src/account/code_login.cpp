/*
 * Checks and normalizes sign-in input, then calls the service's auth API to sign in with a
 * one-time code. Both public commands start with code_target, which checks the site URL, derives
 * the API origin, picks the method and requires a non-blank identifier, so both report the same
 * input errors. send_verification_code posts a JSON body for e-mail, or sends a GET with the phone
 * number and country code in the query, and fills in defaults from the reply.
 * login_with_verification_code posts the code to a path chosen by the method, takes the session
 * token from the reply and trades it for a wallet API key.
 */
#include "account/code_login.h"

#include <nlohmann/json.hpp>

#include "account/api_key.h"
#include "account/http.h"
#include "account/normalize.h"
#include "account/service_reply.h"
#include "account/settings.h"
#include "account/site_url.h"
#include "support/text.h"
#include "support/url.h"

namespace account {

namespace {

// normalize_login_method returns views of these two literals, which have static storage, so
// CodeTarget::method and later comparisons against them stay valid after the input string is gone.
constexpr std::string_view kPhone = "phone";
constexpr std::string_view kEmail = "email";
constexpr std::string_view kBadLoginMethod = "登录方式必须是 phone 或 email。";
constexpr std::string_view kPhoneLabel = "手机号";
constexpr std::string_view kEmailLabel = "邮箱";
constexpr std::string_view kCodeLabel = "验证码";

// Applied when the country code is absent or blank. It is applied before plus signs are stripped,
// so it never reaches the service with a plus sign.
constexpr std::string_view kDefaultCountryCode = "86";
constexpr std::string_view kBadInviteCode = "邀请码格式不正确。";
// Inclusive bounds on the trimmed code's byte length. Only ASCII characters pass invite_code_char,
// so bytes and characters count the same here.
constexpr std::size_t kInviteCodeMin = 4;
constexpr std::size_t kInviteCodeMax = 32;

constexpr std::string_view kInvalidSmsUrl = "Invalid SMS endpoint URL: {}";
constexpr std::string_view kSmsUrl = "{}/auth/sendsms";
constexpr std::string_view kEmailCodeUrl = "{}/auth/emailVerifyCode";
constexpr std::string_view kSignInUrl = "{}{}";
constexpr std::string_view kSmsSignInPath = "/auth/smsSignIn";
constexpr std::string_view kEmailSignInPath = "/auth/emailSignIn";

constexpr std::string_view kSmsLabel = "Send SMS code";
constexpr std::string_view kEmailCodeLabel = "Send email code";
constexpr std::string_view kSignInLabel = "Verification code login";
constexpr std::string_view kSmsRequestFailed = "Send SMS code request failed: {}";
constexpr std::string_view kEmailCodeRequestFailed = "Send email code request failed: {}";
constexpr std::string_view kSignInRequestFailed = "Verification code login request failed: {}";
constexpr std::string_view kNoSessionToken = "Login response did not contain a session token.";

constexpr std::string_view kCodeSent = "验证码已发送。";
// Lifetime reported for the code when the reply names none under either spelling of the key.
constexpr std::uint64_t kDefaultExpiresInSeconds = 300;

// ASCII-only test. Every byte of a multi-byte UTF-8 character falls outside these ranges, so any
// code holding one is rejected.
bool invite_code_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// What the two commands share: the site, the API origin, the method and the identifier.
struct CodeTarget {
  std::string site_url;
  std::string api_origin;
  // Always one of kPhone or kEmail, so the later branches only need to compare against these two
  // values.
  std::string_view method;
  std::string identifier;
};

// Fails at the first bad input, checked in the order site, API origin, method, identifier. The
// method is checked before the identifier because the method picks the identifier's label, so a
// blank phone number reports the phone label.
support::Result<CodeTarget> code_target(std::string_view site_url, std::string_view login_method,
                                        std::string_view identifier) {
  auto site = normalize_site_url(site_url);
  if (!site) return support::fail(site.error());
  auto origin = api_origin_from_site(*site);
  if (!origin) return support::fail(origin.error());
  auto method = normalize_login_method(login_method);
  if (!method) return support::fail(method.error());
  auto id = normalize_required(identifier, *method == kPhone ? kPhoneLabel : kEmailLabel);
  if (!id) return support::fail(id.error());
  return CodeTarget{std::move(*site), std::move(*origin), *method, std::move(*id)};
}

}  // namespace

// Only exact lowercase spellings pass after trimming; "Phone" or "e-mail" fail.
support::Result<std::string_view> normalize_login_method(std::string_view method) {
  const std::string_view trimmed = support::trim(method);
  if (trimmed == kPhone) return kPhone;
  if (trimmed == kEmail) return kEmail;
  return support::fail(std::string(kBadLoginMethod));
}

std::string normalize_country_code(const std::optional<std::string>& country_code) {
  // Trace: " +86 " trims to "+86" and loses its plus to give "86"; "++1" gives "1"; an absent
  // value or "  " gives the default.
  std::string_view code = country_code ? support::trim(*country_code) : std::string_view();
  if (code.empty()) code = kDefaultCountryCode;
  while (code.starts_with('+')) code.remove_prefix(1);
  return std::string(code);
}

support::Result<std::optional<std::string>> normalize_invite_code(const std::optional<std::string>& invite_code) {
  // Absent or blank counts as no invite code, which is a success and not an error.
  std::optional<std::string> code = normalize_optional(invite_code);
  if (!code) return code;
  const bool length_ok = code->size() >= kInviteCodeMin && code->size() <= kInviteCodeMax;
  bool chars_ok = true;
  // The loop runs to the end even after a bad character, because only the combined flag is used.
  for (char c : *code) chars_ok = chars_ok && invite_code_char(c);
  if (!length_ok || !chars_ok) return support::fail(std::string(kBadInviteCode));
  return code;
}

std::string sms_url_error(std::string_view parse_error) { return support::format(kInvalidSmsUrl, {parse_error}); }

// `sent` lives outside both branches so that the reply can still be read after the branch that
// sent the request ends.
support::Result<CodeSendResult> send_verification_code(const SendVerificationCodeOptions& options) {
  auto target = code_target(options.siteUrl, options.loginMethod, options.identifier);
  if (!target) return support::fail(target.error());
  auto client = auth_http_client();
  if (!client) return support::fail(client.error());

  std::optional<support::SendResult> sent;
  std::string_view label;
  if (target->method == kEmail) {
    support::Request request(support::Method::Post, support::format(kEmailCodeUrl, {target->api_origin}));
    request.json(nlohmann::json{{"to_email", target->identifier}});
    with_auth_origin_headers(request, target->site_url);
    sent = client->send(request);
    // Only transport failures end here. HTTP error statuses are turned into messages later, by
    // read_json_reply.
    if (!*sent) return support::fail(support::format(kEmailCodeRequestFailed, {sent->error().text()}));
    label = kEmailCodeLabel;
  } else {
    const std::string country = normalize_country_code(options.countryCode);
    // The URL is parsed so that append_query_pairs can encode the phone number and country code. A
    // parse failure reports the URL through sms_url_error.
    auto url = support::Url::parse(support::format(kSmsUrl, {target->api_origin}));
    if (!url) return support::fail(sms_url_error(url.error()));
    url->append_query_pairs({{"phonenumber", target->identifier}, {"country_code", country}});
    support::Request request(support::Method::Get, url->href());
    with_auth_origin_headers(request, target->site_url);
    sent = client->send(request);
    if (!*sent) return support::fail(support::format(kSmsRequestFailed, {sent->error().text()}));
    label = kSmsLabel;
  }

  auto reply = read_json_reply(sent->reply(), label);
  if (!reply) return support::fail(reply.error());
  CodeSendResult result;
  // A reply with no non-blank message still counts as success and gets the default text.
  result.message = pick_string(*reply, {"message"}).value_or(std::string(kCodeSent));
  result.expiresInSeconds =
      pick_u64(*reply, {"expiresInSeconds", "expires_in_seconds"}).value_or(kDefaultExpiresInSeconds);
  // Stays empty unless the service sends the code back in its reply.
  result.verifyCode = pick_string(*reply, {"verifyCode", "verify_code"});
  return result;
}

support::Result<LoginResult> login_with_verification_code(const VerificationCodeLoginOptions& options) {
  auto target = code_target(options.siteUrl, options.loginMethod, options.identifier);
  if (!target) return support::fail(target.error());
  // The code is checked before the invite code and before any client is built, so bad input never
  // reaches the network.
  auto code = normalize_required(options.verifyCode, kCodeLabel);
  if (!code) return support::fail(code.error());
  auto invite = normalize_invite_code(options.inviteCode);
  if (!invite) return support::fail(invite.error());
  auto client = auth_http_client();
  if (!client) return support::fail(client.error());

  // nlohmann's object keeps its keys sorted, which is the order the service expects them in.
  nlohmann::json body{{"register_source", kRegisterSource}, {"verify_code", *code}};
  // The key is added only when an invite code was given. A blank invite code was already turned
  // into none above.
  if (*invite) body["invite_code"] = **invite;
  std::string_view path;
  if (target->method == kPhone) {
    body["country_code"] = normalize_country_code(options.countryCode);
    body["phonenumber"] = target->identifier;
    path = kSmsSignInPath;
  } else {
    body["email"] = target->identifier;
    path = kEmailSignInPath;
  }
  // kSignInUrl joins the API origin and the path with nothing in between, so the origin must not
  // end in a slash.
  support::Request request(support::Method::Post, support::format(kSignInUrl, {target->api_origin, path}));
  request.json(body);
  with_auth_origin_headers(request, target->site_url);
  const support::SendResult sent = client->send(request);
  if (!sent) return support::fail(support::format(kSignInRequestFailed, {sent.error().text()}));

  auto reply = read_json_reply(sent.reply(), kSignInLabel);
  if (!reply) return support::fail(reply.error());
  // Tried in this order. A blank string under an earlier key returns none at once, and that also
  // ends in the missing-token error.
  auto token = pick_string(*reply, {"token", "accessToken", "access_token"});
  if (!token) return support::fail(std::string(kNoSessionToken));

  // The session token from the sign-in reply authorizes issuing the key. The same client is reused
  // for this request.
  auto issued = issue_wallet_api_key(*client, target->api_origin, *token);
  if (!issued) return support::fail(issued.error());

  LoginResult result;
  result.apiKey = std::move(issued->apiKey);
  result.authToken = std::move(*token);
  // IDs from the key issue win. The sign-in reply fills in a field only when the issue left it
  // empty.
  result.userId = issued->userId ? std::move(issued->userId) : pick_string(*reply, {"userId", "user_id"});
  result.username = pick_string(*reply, {"username"});
  result.keyId = issued->keyId ? std::move(issued->keyId) : pick_string(*reply, {"keyId", "key_id"});
  result.billingMode = std::move(issued->billingMode);
  return result;
}

}  // namespace account
