/*
 * Runs the browser sign-in with a loopback callback and a PKCE-style verifier. The steps run in
 * order. It validates the site, API origin and invite code, then makes a random state and verifier
 * and derives the verifier's SHA-256 challenge. It binds a loopback listener whose port goes into
 * the redirect URI and opens the authorize page in the browser. It waits for the callback until a
 * deadline and checks that the state came back unchanged. The code and verifier are then exchanged
 * for a service key, which serves only as the bearer for issuing the wallet key that the result
 * carries.
 */
#include "account/browser_login.h"

#include <sodium.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "account/api_key.h"
#include "account/code_login.h"
#include "account/http.h"
#include "account/login_callback.h"
#include "account/service_reply.h"
#include "account/settings.h"
#include "account/site_url.h"
#include "support/process.h"
#include "support/text.h"

namespace account {

namespace {

// Two minutes, used when the options give no timeout.
constexpr std::uint64_t kDefaultTimeoutMs = 120000;
// 16 random bytes encode to 22 unpadded URL-safe characters.
constexpr std::size_t kStateBytes = 16;
constexpr std::size_t kVerifierBytes = 48;
// RFC 7636 allows 43 to 128 characters; 48 bytes encode to exactly 64.
constexpr std::size_t kVerifierLength = 64;

constexpr std::string_view kAuthorizePath = "/oauth/authorize";
constexpr std::string_view kRedirectUri = "http://127.0.0.1:{}/callback";
constexpr std::string_view kGoogle = "google";
constexpr std::string_view kExchangeUrl = "{}/api/cli-auth/exchange";
constexpr std::string_view kExchangeLabel = "Exchange";

constexpr std::string_view kUnsupportedProvider = "Unsupported OAuth provider: {}";
constexpr std::string_view kTimedOut = "Timed out waiting for browser login callback.";
constexpr std::string_view kStateMismatch = "OAuth state mismatch.";
constexpr std::string_view kExchangeRequestFailed = "Exchange request failed: {}";
constexpr std::string_view kExchangeHttpFailed = "Exchange failed with HTTP {}: {}";
constexpr std::string_view kExchangeNoKey = "Exchange response did not contain a Kavuro API key.";

void ensure_sodium() {
  // Safe to call from several threads; only the first call does work. It fails only without a
  // random source, which every supported system has.
  static const int initialised = sodium_init();
  (void)initialised;
}

std::string base64_url(const unsigned char* bytes, std::size_t count) {
  // The length includes room for a terminating zero, and the URL-safe alphabet contains no zero
  // byte, so cutting at the first zero leaves exactly the encoded text.
  std::string out(sodium_base64_ENCODED_LEN(count, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, count, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

// The steady-clock time `timeout_ms` from now; a limit too far away to represent never ends.
std::chrono::steady_clock::time_point deadline_after(std::uint64_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  // Comparing against the remaining milliseconds before adding keeps now plus the timeout from
  // overflowing the clock's range.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  if (timeout_ms >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms));
}

}  // namespace

std::string random_base64_url(std::size_t count) {
  // A zero count returns an empty text without initialising libsodium or drawing random bytes.
  if (count == 0) return {};
  ensure_sodium();
  std::vector<unsigned char> bytes(count);
  randombytes_buf(bytes.data(), bytes.size());
  std::string text = base64_url(bytes.data(), bytes.size());
  // The raw random bytes are wiped once encoded; only the text form survives the call.
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

std::string pkce_code_challenge(std::string_view code_verifier) {
  ensure_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  // The verifier's bytes are hashed exactly as given; the 32-byte digest becomes 43 unpadded
  // URL-safe characters.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size());
  return base64_url(digest, sizeof digest);
}

support::Result<support::Url> build_cli_authorize_url(std::string_view site_url, std::string_view state,
                                                      std::string_view code_challenge, std::string_view redirect_uri,
                                                      const std::optional<std::string>& provider,
                                                      const std::optional<std::string>& invite_code) {
  auto url = build_site_page_url(site_url, kAuthorizePath);
  // A failure to build the page URL is passed back unchanged.
  if (!url) return url;
  support::FormPairs pairs{
      {"state", std::string(state)},
      {"code_challenge", std::string(code_challenge)},
      {"redirect_uri", std::string(redirect_uri)},
  };
  // An absent or blank provider adds nothing; "Google" in any ASCII case is sent as lowercase
  // google with auto_authorize=1, and any other name, e.g. github, fails as unsupported.
  if (provider) {
    const std::string_view trimmed = support::trim(*provider);
    if (!trimmed.empty()) {
      if (!support::iequals_ascii(trimmed, kGoogle))
        return support::fail(support::format(kUnsupportedProvider, {trimmed}));
      pairs.emplace_back("provider", std::string(kGoogle));
      pairs.emplace_back("auto_authorize", "1");
    }
  }
  // An invalid invite fails the build; a valid but absent one adds no pairs.
  auto invite = normalize_invite_code(invite_code);
  if (!invite) return support::fail(invite.error());
  if (*invite) {
    pairs.emplace_back("invite_code", **invite);
    pairs.emplace_back("register_source", std::string(kRegisterSource));
  }
  // The query keeps this order: state, code_challenge, redirect_uri, then the provider pairs, then
  // the invite pairs.
  url->append_query_pairs(pairs);
  return url;
}

support::Result<LoginResult> login_with_kavuro(const BrowserLoginOptions& options) {
  // All inputs are checked before any random value, socket or browser is touched, so bad options
  // fail without side effects.
  auto site = normalize_site_url(options.siteUrl);
  if (!site) return support::fail(site.error());
  auto api_origin = api_origin_from_site(*site);
  if (!api_origin) return support::fail(api_origin.error());
  auto invite = normalize_invite_code(options.inviteCode);
  if (!invite) return support::fail(invite.error());
  const std::uint64_t timeout_ms = options.timeoutMs.value_or(kDefaultTimeoutMs);

  // The state and the verifier leave the process only in the authorize URL (the state and the
  // verifier's challenge) and in the exchange body.
  const std::string state = random_base64_url(kStateBytes);
  // 48 bytes already encode to 64 characters, so the cut keeps the whole text and only bounds its
  // length.
  const std::string verifier = random_base64_url(kVerifierBytes).substr(0, kVerifierLength);
  const std::string challenge = pkce_code_challenge(verifier);

  // The listener must be bound before the authorize URL is built, because the redirect URI names
  // its port.
  auto listener = CallbackListener::bind_loopback();
  if (!listener) return support::fail(listener.error());
  auto port = listener->port();
  if (!port) return support::fail(port.error());
  const std::string redirect_uri = support::format(kRedirectUri, {std::to_string(*port)});

  auto authorize = build_cli_authorize_url(*site, state, challenge, redirect_uri, options.authProvider, *invite);
  if (!authorize) return support::fail(authorize.error());
  // The browser is opened only after the URL is complete; failure to open it ends the sign-in
  // before any wait.
  if (auto opened = support::open_url(authorize->href()); !opened) return support::fail(opened.error());

  // The wait owns the listener and closes it when it ends, whichever way.
  auto waited = wait_for_login_callback(std::move(listener).value(), deadline_after(timeout_ms));
  if (!waited) return support::fail(waited.error());
  // An error from the wait and an empty result are told apart: the empty one means the deadline
  // passed without a callback.
  if (!*waited) return support::fail(std::string(kTimedOut));
  LoginCallback callback = std::move(**waited);
  // A callback whose state differs from the one generated in this call is refused before its code
  // is used.
  if (callback.state != state) return support::fail(std::string(kStateMismatch));

  auto client = auth_http_client();
  if (!client) return support::fail(client.error());
  // nlohmann's object keeps its keys sorted, which is the order the service expects them in.
  nlohmann::json body{{"code", callback.code}, {"codeVerifier", verifier}, {"state", state}};
  // An accepted invite is repeated in the exchange body, as it was in the authorize URL.
  if (*invite) {
    body["invite_code"] = **invite;
    body["register_source"] = kRegisterSource;
  }
  support::Request request(support::Method::Post, support::format(kExchangeUrl, {*api_origin}));
  request.json(body);
  const support::SendResult sent = client->send(request);
  if (!sent) return support::fail(support::format(kExchangeRequestFailed, {sent.error().text()}));
  const support::HttpReply& reply = sent.reply();
  if (reply.status < 200 || reply.status > 299)
    return support::fail(
        support::format(kExchangeHttpFailed, {std::to_string(reply.status), reply_excerpt(reply.text())}));
  // The status is known to be 2xx here, so only the body's JSON is judged.
  auto parsed = read_json_reply(reply, kExchangeLabel);
  if (!parsed) return support::fail(parsed.error());
  const nlohmann::json& exchanged = *parsed;

  // The exchange key may come under any of four names, but it must still carry the service prefix.
  auto exchange_key = pick_string(exchanged, {"apiKey", "api_key", "accessToken", "access_token"});
  if (!exchange_key || !has_service_key_prefix(*exchange_key)) return support::fail(std::string(kExchangeNoKey));

  // The exchanged key serves only as the bearer for issuing; the result's apiKey is the issued
  // key.
  auto issued = issue_wallet_api_key(*client, *api_origin, *exchange_key);
  if (!issued) return support::fail(issued.error());

  LoginResult result;
  result.apiKey = std::move(issued->apiKey);
  // The auth token is taken in this order: the callback's own token, then a token field of the
  // exchange reply, then the exchange key itself.
  if (callback.authToken)
    result.authToken = std::move(callback.authToken);
  else
    result.authToken = pick_string(exchanged, {"token", "authToken", "auth_token", "sessionToken", "session_token"})
                           .value_or(*exchange_key);
  // Ids from the issuing reply win; the exchange reply fills in only what issuing left empty, and
  // the username comes only from the exchange.
  result.userId = issued->userId ? std::move(issued->userId) : pick_string(exchanged, {"userId", "user_id"});
  result.username = pick_string(exchanged, {"username"});
  result.keyId = issued->keyId ? std::move(issued->keyId) : pick_string(exchanged, {"keyId", "key_id"});
  // Already defaulted to wallet_payg by the issuing step when the service sent no mode.
  result.billingMode = std::move(issued->billingMode);
  return result;
}

}  // namespace account
