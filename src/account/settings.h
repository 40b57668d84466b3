#pragma once

#include <string_view>

// The service's host names. The site hosts are the web site users see; the API host and the
// development host answer the API calls and the agents' model requests.
namespace account {

inline constexpr std::string_view kProductionSiteHost = "kavuro.com";
inline constexpr std::string_view kProductionSiteWwwHost = "www.kavuro.com";
inline constexpr std::string_view kProductionApiHost = "api.kavuro.com";
// Serves both the site and the API of the development environment.
inline constexpr std::string_view kDevelopmentHost = "dev.kavuro.com";

// Every API key the service issues to this client starts with these nine characters; a key
// without them is not one of the service's keys.
inline constexpr std::string_view kServiceKeyPrefix = "sk-belvo-";

// Marks the accounts this client signs up, in both sign-in flows.
inline constexpr std::string_view kRegisterSource = "kavuro-desktop";

}  // namespace account
