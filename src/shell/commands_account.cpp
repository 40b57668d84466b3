/*
 * Bridges account commands from the shell's router to the account library. Each handler reads its
 * named arguments from the Call, decodes any options record, runs the account operation and
 * answers either JSON or a failure. Errors from reading an argument pass through unchanged, while
 * decode errors are wrapped by args::invalid_args with the argument and command names.
 */
#include "shell/commands_account.h"

#include <string>

#include "account/queries.h"
#include "account/records.h"
#include "account/site_pages.h"
#include "account/telemetry.h"

namespace shell {

using support::fail;

namespace {

// The account queries all take the signed-in account as `options` and answer with their record.
template <typename Query>
Answer account_query(const Call& call, Query query) {
  auto raw = args::record(call, "options");
  if (!raw) return fail(raw.error());
  auto options = account::decode_authenticated_router_options(**raw);
  if (!options) return fail(args::invalid_args("options", call.name, options.error()));
  // Every query runs with default-constructed HttpLimits, so the caller has no way to adjust them
  // through this command.
  auto result = query(*options, support::HttpLimits{});
  if (!result) return fail(result.error());
  return support::to_json(*result);
}

}  // namespace

Answer get_user_profile(const Call& call) { return account_query(call, account::get_user_profile); }
Answer get_wallet_balance(const Call& call) { return account_query(call, account::get_wallet_balance); }
Answer get_model_discounts(const Call& call) { return account_query(call, account::get_model_discounts); }

Answer track_telemetry_event(const Call& call) {
  auto site_url = args::text(call, "siteUrl");
  if (!site_url) return fail(site_url.error());
  // The payload is accepted as any JSON value and handed on without being decoded here.
  auto payload = args::value(call, "payload");
  if (!payload) return fail(payload.error());
  auto sent = account::track_telemetry_event(*site_url, *payload);
  if (!sent) return fail(sent.error());
  // Success carries no data, so the answer is the JSON literal null.
  return std::string("null");
}

Answer open_site_page(const Call& call) {
  auto raw = args::record(call, "options");
  if (!raw) return fail(raw.error());
  auto options = account::decode_open_site_page_options(**raw);
  if (!options) return fail(args::invalid_args("options", call.name, options.error()));
  auto opened = account::open_site_page(*options);
  if (!opened) return fail(opened.error());
  return std::string("null");
}

}  // namespace shell
