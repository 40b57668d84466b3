/*
 * Asks the service for a new wallet-billed API key and turns its reply into an IssuedApiKey. The
 * request is a POST to the origin's issue path, sent with the caller's bearer credential and a
 * JSON body whose name is stamped with timestamp(). The reply is checked in three steps: transport
 * failure, then a non-2xx status (reported with a body excerpt), then JSON that read_json_reply
 * must accept. Last comes a key that must carry the service prefix. reply_excerpt and
 * has_service_key_prefix are also used by the browser sign-in for its own exchange step.
 */
#include "account/api_key.h"

#include <nlohmann/json.hpp>

#include "account/http.h"
#include "account/service_reply.h"
#include "account/settings.h"
#include "support/text.h"

namespace account {

namespace {

constexpr std::string_view kIssueUrl = "{}/admin/api-keys/issue";
constexpr std::string_view kKeyName = "Belvo {}";
constexpr std::string_view kKeyProvider = "belvo";
constexpr std::string_view kKeySystemSlot = "belvoswitch";
constexpr std::string_view kDefaultBillingMode = "wallet_payg";

constexpr std::string_view kIssueRequestFailed = "Wallet API key issue request failed: {}";
constexpr std::string_view kIssueHttpFailed = "Wallet API key issue failed with HTTP {}: {}";
// Names the request in the reply reader's "{} response was not valid JSON: {}".
constexpr std::string_view kIssueLabel = "Wallet API key issue";
constexpr std::string_view kIssueNoKey = "Wallet API key issue response did not contain a Kavuro API key.";

// The excerpt is cut by code points rather than bytes, so a long body never enters a message split
// inside a character.
constexpr std::size_t kExcerptCodePoints = 500;

}  // namespace

bool has_service_key_prefix(std::string_view key) { return key.starts_with(kServiceKeyPrefix); }

std::string default_billing_mode(std::optional<std::string> billing_mode) {
  // Only a missing mode is replaced; an engaged empty string is kept as it is.
  return billing_mode ? std::move(*billing_mode) : std::string(kDefaultBillingMode);
}

std::string reply_excerpt(std::string_view body) {
  return std::string(support::first_code_points(body, kExcerptCodePoints));
}

support::Result<IssuedApiKey> issue_wallet_api_key(const support::HttpClient& client, std::string_view api_origin,
                                                   std::string_view bearer) {
  support::Request request(support::Method::Post, support::format(kIssueUrl, {api_origin}));
  // nlohmann's object keeps its keys sorted, which is the order the service expects them in.
  request.bearer(bearer).json(nlohmann::json{
      {"name", support::format(kKeyName, {timestamp()})},
      {"provider", kKeyProvider},
      {"systemSlot", kKeySystemSlot},
  });
  const support::SendResult sent = client.send(request);
  // No reply at all, so the message carries the transport error's text and no status.
  if (!sent) return support::fail(support::format(kIssueRequestFailed, {sent.error().text()}));

  const support::HttpReply& reply = sent.reply();
  const std::string body = reply.text();
  // For example, a 401 reply gives "failed with HTTP 401: " followed by the body's first 500 code
  // points; 199 and 300 fail the same way.
  if (reply.status < 200 || reply.status > 299)
    return support::fail(support::format(kIssueHttpFailed, {std::to_string(reply.status), reply_excerpt(body)}));

  // The status is known to be 2xx here, so only the body's JSON is judged.
  auto read = read_json_reply(reply, kIssueLabel);
  if (!read) return support::fail(read.error());
  const nlohmann::json& parsed = read.value();

  auto api_key = pick_string(parsed, {"apiKey", "api_key"});
  // A key without the service prefix is treated exactly like a missing one, with the same message.
  if (!api_key || !has_service_key_prefix(*api_key)) return support::fail(std::string(kIssueNoKey));
  // The user and key ids stay empty when neither spelling is present; the billing mode falls back
  // to wallet_payg.
  return IssuedApiKey{
      std::move(*api_key),
      pick_string(parsed, {"userId", "user_id"}),
      pick_string(parsed, {"keyId", "key_id"}),
      default_billing_mode(pick_string(parsed, {"billingMode", "billing_mode"})),
  };
}

}  // namespace account
