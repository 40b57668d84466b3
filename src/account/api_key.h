#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/http_client.h"
#include "support/result.h"

// The wallet API key that every sign-in ends with: the key the agents are configured with and
// the saved session keeps.
namespace account {

struct IssuedApiKey {
  std::string apiKey;
  std::optional<std::string> userId;
  std::optional<std::string> keyId;
  std::string billingMode;
};

// Whether `key` is one of the service's keys: it starts with the service key prefix.
bool has_service_key_prefix(std::string_view key);

// The given billing mode, else "wallet_payg".
std::string default_billing_mode(std::optional<std::string> billing_mode);

// The raw body of a failed reply as it enters a message: its first 500 code points.
std::string reply_excerpt(std::string_view body);

// Asks the service for a fresh key billed to the signed-in account's wallet, with `bearer` as
// the credential. Fails with "Wallet API key issue request failed: {}", "Wallet API key issue
// failed with HTTP {}: {}", "Wallet API key issue response was not valid JSON: {}" or "Wallet API
// key issue response did not contain a Kavuro API key.".
support::Result<IssuedApiKey> issue_wallet_api_key(const support::HttpClient& client, std::string_view api_origin,
                                                   std::string_view bearer);

}  // namespace account
