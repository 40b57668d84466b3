#pragma once

#include <string_view>

#include "app_config/service_hosts.h"

// The service's host names (defined with the compiled-in configuration) and the account's own
// constants.
namespace account {

using app_config::kDevelopmentHost;
using app_config::kProductionApiHost;
using app_config::kProductionSiteHost;
using app_config::kProductionSiteWwwHost;

// Every API key the service issues to this client starts with these nine characters; a key
// without them is not one of the service's keys.
inline constexpr std::string_view kServiceKeyPrefix = "sk-belvo-";

// Marks the accounts this client signs up, in both sign-in flows.
inline constexpr std::string_view kRegisterSource = "kavuro-desktop";

}  // namespace account
