/*
 * Runs the account queries behind the profile, wallet and discount calls. Each public function
 * calls start to normalize the site URL, derive an API address, choose the credential and build an
 * HTTP client, then sends GET requests through get, which adds the bearer and the origin headers.
 * Each reply goes through read_json_reply. Wallet and discount replies are also checked with
 * service_error for a failure reported inside a 2xx reply, and their fields are read through
 * payload_data, while the profile is read from the top level without that check. Every failure is
 * returned as a message in the Result, and the Session lives only for one call.
 */
#include "account/queries.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/http.h"
#include "account/normalize.h"
#include "account/service_reply.h"
#include "account/site_url.h"
#include "support/text.h"

namespace account {

namespace {

using nlohmann::json;
using support::fail;
using support::Result;

// URL templates filled by support::format, the first slot with the session's address; the discount
// query fixes hourly points over two days, of which query_engine keeps only the last.
constexpr std::string_view kProfileUrl = "{}/api/user/me";
constexpr std::string_view kWalletUrl = "{}/billing/me/balance";
constexpr std::string_view kDiscountsUrl = "{}/billing/discounts?engine={}&granularity=hour&days=2";

constexpr std::string_view kProfileLabel = "User profile";
constexpr std::string_view kWalletLabel = "Wallet balance";
constexpr std::string_view kDiscountsLabel = "Provider discounts";

// Used only when send itself fails; a reply that arrives with a non-2xx status is reported by
// read_json_reply under the matching label instead.
constexpr std::string_view kProfileRequestFailed = "User profile request failed: {}";
constexpr std::string_view kWalletRequestFailed = "Wallet balance request failed: {}";
constexpr std::string_view kDiscountsRequestFailed = "Provider discounts request failed for {}: {}";

// The fallbacks stand in when a reply carries a nonzero `code` but no string `message`.
constexpr std::string_view kWalletServiceFailed = "Wallet balance failed: {}";
constexpr std::string_view kWalletServiceFallback = "billing service returned an error";
constexpr std::string_view kDiscountsServiceFailed = "Provider discounts failed for {}: {}";
constexpr std::string_view kDiscountsServiceFallback = "provider discount service returned an error";

constexpr std::string_view kProfileWithoutUserId = "User profile response did not contain user_id.";
constexpr std::string_view kWalletWithoutBalance =
    "Wallet balance response did not contain available_balance or total_balance.";

// Used when the wallet reply has no string currency or a blank one.
constexpr std::string_view kDefaultCurrency = "USD";

// The service's own engine names, in the order they are asked for.
constexpr std::string_view kAnthropicEngine = "anthropic";
constexpr std::string_view kOpenAiEngine = "openai";
constexpr std::string_view kGoogleEngine = "google";

// What every query needs before its first request.
struct Session {
  // Kept apart from address because the origin headers take the site URL while the request URL is
  // built from the API address.
  std::string site_url;  // canonical, for the origin headers
  std::string address;   // the API origin or the API base URL
  std::string credential;
  support::HttpClient client;
};

// The profile query uses the origin; the wallet and discount queries use the base URL.
enum class Address { ApiOrigin, ApiBaseUrl };

// Steps run in order and the first failure is returned, so a bad site URL is reported even when no
// credential is given; the address is derived from the normalized site, so it must come after.
Result<Session> start(const AuthenticatedRouterOptions& options, Address kind, support::HttpLimits limits) {
  auto site = normalize_site_url(options.siteUrl);
  if (!site) return fail(site.error());
  auto address = kind == Address::ApiOrigin ? api_origin_from_site(*site) : api_base_url_from_site(*site);
  if (!address) return fail(address.error());
  auto credential = account_credential(options);
  if (!credential) return fail(credential.error());
  auto client = auth_http_client(limits);
  if (!client) return fail(client.error());
  return Session{std::move(site).value(), std::move(address).value(), std::move(credential).value(),
                 std::move(client).value()};
}

// A failed SendResult means no reply arrived at all; status checks happen later in
// read_json_reply.
support::SendResult get(const Session& session, std::string url) {
  support::Request request(support::Method::Get, std::move(url));
  request.bearer(session.credential);
  with_auth_origin_headers(request, session.site_url);
  return session.client.send(request);
}

// The service reports some failures in a 2xx reply: a top-level integer `code` other than 0, with
// the reason in `message` (taken as sent).
std::optional<std::string> service_error(const json& reply, std::string_view fallback) {
  // Examples: {"code":0} gives none; {"code":401,"message":"x"} gives "x"; {"code":-1} gives the
  // fallback; a string code such as "401", or no code, gives none.
  if (!reply.is_object()) return std::nullopt;
  const auto code = reply.find("code");
  if (code == reply.end()) return std::nullopt;
  // The JSON reader stores non-negative integers as unsigned, so they are tested first.
  if (code->is_number_unsigned()) {
    const auto n = code->get<std::uint64_t>();
    // Zero means success, and an unsigned code above the signed 64-bit maximum is also treated as
    // no error.
    if (n == 0 || n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  } else if (code->is_number_integer()) {
    if (code->get<std::int64_t>() == 0) return std::nullopt;
  } else {
    return std::nullopt;
  }
  const auto message = reply.find("message");
  if (message != reply.end() && message->is_string()) return message->get<std::string>();
  return std::string(fallback);
}

// Failures name the engine, so a caller can tell which of the three requests broke.
Result<ProviderDiscountSummaryResult> query_engine(const Session& session, std::string_view engine) {
  const support::SendResult sent = get(session, support::format(kDiscountsUrl, {session.address, engine}));
  if (!sent) return fail(support::format(kDiscountsRequestFailed, {engine, sent.error().text()}));
  auto reply = read_json_reply(sent.reply(), kDiscountsLabel);
  if (!reply) return fail(reply.error());
  if (auto error = service_error(*reply, kDiscountsServiceFallback)) {
    return fail(support::format(kDiscountsServiceFailed, {engine, *error}));
  }
  const json& data = payload_data(*reply);
  ProviderDiscountSummaryResult summary;
  // Only the latest point of the hourly series counts.
  if (data.is_object()) {
    const auto series = data.find("series");
    // A missing, non-array or empty series leaves latestPct empty rather than failing; the last
    // item's pct may be a number or decimal text.
    if (series != data.end() && series->is_array() && !series->empty()) {
      summary.latestPct = pick_f64(series->back(), {"pct"});
    }
  }
  // hasData follows latestPct, so a last point without a readable pct counts as no data.
  summary.hasData = summary.latestPct.has_value();
  // generatedAt is read even when the series is empty.
  summary.generatedAt = pick_string(data, {"generatedAt", "generated_at"});
  return summary;
}

}  // namespace

Result<UserProfileResult> get_user_profile(const AuthenticatedRouterOptions& options, support::HttpLimits limits) {
  auto session = start(options, Address::ApiOrigin, limits);
  if (!session) return fail(session.error());
  const support::SendResult sent = get(*session, support::format(kProfileUrl, {session->address}));
  if (!sent) return fail(support::format(kProfileRequestFailed, {sent.error().text()}));
  auto reply = read_json_reply(sent.reply(), kProfileLabel);
  if (!reply) return fail(reply.error());

  // The profile is read from the top level: a reply wrapped in `data` holds no profile.
  const json& profile = *reply;
  // A reply that nests the profile under data, or whose userId is blank, has no usable id and
  // fails here.
  auto user_id = pick_string(profile, {"userId", "user_id"});
  if (!user_id) return fail(std::string(kProfileWithoutUserId));
  UserProfileResult result;
  result.userId = std::move(*user_id);
  result.username = pick_string(profile, {"username"});
  result.email = pick_string(profile, {"email"});
  result.phone = pick_string(profile, {"phone", "phonenumber"});
  result.accountName = pick_string(profile, {"accountName", "account_name"});
  result.lastLoginTime = pick_i64(profile, {"lastLoginTime", "last_login_time"});
  result.lastLoginSource = pick_string(profile, {"lastLoginSource", "last_login_source"});
  return result;
}

Result<WalletBalanceResult> get_wallet_balance(const AuthenticatedRouterOptions& options, support::HttpLimits limits) {
  auto session = start(options, Address::ApiBaseUrl, limits);
  if (!session) return fail(session.error());
  const support::SendResult sent = get(*session, support::format(kWalletUrl, {session->address}));
  if (!sent) return fail(support::format(kWalletRequestFailed, {sent.error().text()}));
  auto reply = read_json_reply(sent.reply(), kWalletLabel);
  if (!reply) return fail(reply.error());
  if (auto error = service_error(*reply, kWalletServiceFallback)) {
    return fail(support::format(kWalletServiceFailed, {*error}));
  }

  const json& data = payload_data(*reply);
  WalletBalanceResult result;
  // The plain "balance" member is accepted as the available balance, after both spellings of
  // availableBalance.
  result.availableBalance = pick_f64(data, {"availableBalance", "available_balance", "balance"});
  result.totalBalance = pick_f64(data, {"totalBalance", "total_balance"});
  // A reply needs at least one of the two balances; the others are optional.
  if (!result.availableBalance && !result.totalBalance) return fail(std::string(kWalletWithoutBalance));
  // Example: available 12.5 and total 20 give balance 12.5; total 20 alone gives 20.
  result.balance = result.availableBalance ? *result.availableBalance : *result.totalBalance;
  result.currency = pick_string(data, {"currency"}).value_or(std::string(kDefaultCurrency));
  result.userId = pick_string(data, {"userId", "user_id"});
  result.frozenBalance = pick_f64(data, {"frozenBalance", "frozen_balance"});
  result.lifetimeSpent = pick_f64(data, {"lifetimeSpent", "lifetime_spent"});
  result.status = pick_string(data, {"status"});
  result.expiredTimeDeadline = pick_i64(data, {"expiredTimeDeadline", "expired_time_deadline"});
  return result;
}

Result<ModelDiscountsResult> get_model_discounts(const AuthenticatedRouterOptions& options, support::HttpLimits limits) {
  auto session = start(options, Address::ApiBaseUrl, limits);
  if (!session) return fail(session.error());
  ModelDiscountsResult result;
  // Each engine is paired with the result member it fills, in the order anthropic, openai, google.
  const std::array<std::pair<std::string_view, ProviderDiscountSummaryResult*>, 3> engines = {{
      {kAnthropicEngine, &result.claude},
      {kOpenAiEngine, &result.gpt},
      {kGoogleEngine, &result.gemini},
  }};
  // The three requests share one session, and so one client and credential.
  for (const auto& [engine, slot] : engines) {
    auto summary = query_engine(*session, engine);
    // A failure on any engine discards the summaries already filled.
    if (!summary) return fail(summary.error());
    *slot = std::move(summary).value();
  }
  return result;
}

}  // namespace account
