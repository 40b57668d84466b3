/*
 * Connects the sign-in commands to the account library: saving, loading and clearing the stored
 * login session, requesting and using a verification code, and a login that takes an optional
 * timeout. Each handler reads its arguments in order and stops at the first bad one, so the error
 * names that argument. Decode failures are wrapped as invalid arguments, and commands that only
 * change state answer the JSON literal null.
 */
#include "shell/commands_session.h"

#include "account/browser_login.h"
#include "account/code_login.h"
#include "account/records.h"
#include "account/session_store.h"

namespace shell {

using support::fail;

namespace {

// JSON text for commands that have nothing to return.
constexpr std::string_view kNull = "null";

}  // namespace

Answer save_login_session(const Call& call) {
  auto site_url = args::text(call, "siteUrl");
  if (!site_url) return fail(site_url.error());
  auto raw = args::record(call, "account");
  if (!raw) return fail(raw.error());
  // The account record is decoded only after siteUrl was read. A missing siteUrl is therefore
  // reported even when the account record is also bad.
  auto account = account::decode_login_result(**raw);
  if (!account) return fail(args::invalid_args("account", call.name, account.error()));
  if (auto saved = account::save_login_session(*site_url, *account); !saved) return fail(saved.error());
  return std::string(kNull);
}

Answer load_login_session(const Call& call) {
  auto site_url = args::text(call, "siteUrl");
  if (!site_url) return fail(site_url.error());
  auto loaded = account::load_login_session(*site_url);
  if (!loaded) return fail(loaded.error());
  return support::to_json(*loaded);
}

Answer clear_login_session(const Call&) {
  if (auto cleared = account::clear_login_session(); !cleared) return fail(cleared.error());
  return std::string(kNull);
}

Answer send_verification_code(const Call& call) {
  auto raw = args::record(call, "options");
  if (!raw) return fail(raw.error());
  auto options = account::decode_send_verification_code_options(**raw);
  if (!options) return fail(args::invalid_args("options", call.name, options.error()));
  auto sent = account::send_verification_code(*options);
  if (!sent) return fail(sent.error());
  return support::to_json(*sent);
}

Answer login_with_verification_code(const Call& call) {
  auto raw = args::record(call, "options");
  if (!raw) return fail(raw.error());
  auto options = account::decode_verification_code_login_options(**raw);
  if (!options) return fail(args::invalid_args("options", call.name, options.error()));
  auto login = account::login_with_verification_code(*options);
  if (!login) return fail(login.error());
  return support::to_json(*login);
}

Answer login_with_kavuro(const Call& call) {
  auto site_url = args::text(call, "siteUrl");
  if (!site_url) return fail(site_url.error());
  // timeoutMs, authProvider and inviteCode may each be absent. Only an error from the args reader
  // stops the call.
  auto timeout_ms = args::optional_unsigned(call, "timeoutMs");
  if (!timeout_ms) return fail(timeout_ms.error());
  auto provider = args::optional_text(call, "authProvider");
  if (!provider) return fail(provider.error());
  auto invite = args::optional_text(call, "inviteCode");
  if (!invite) return fail(invite.error());
  // The options are built positionally, so this order must match the declaration of the options
  // type. The provider and invite are both text and would swap without a compile error.
  auto login = account::login_with_kavuro({*site_url, *timeout_ms, *provider, *invite});
  if (!login) return fail(login.error());
  return support::to_json(*login);
}

}  // namespace shell
