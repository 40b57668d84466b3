#pragma once

#include <string_view>

// The service's host names. The site hosts are the web site users see; the API host and the
// development host answer the API calls and the agents' model requests. The content security
// policy names the site, so they live with the compiled-in configuration.
namespace app_config {

inline constexpr std::string_view kProductionSiteHost = "kavuro.com";
inline constexpr std::string_view kProductionSiteWwwHost = "www.kavuro.com";
inline constexpr std::string_view kProductionApiHost = "api.kavuro.com";
// Serves both the site and the API of the development environment.
inline constexpr std::string_view kDevelopmentHost = "dev.kavuro.com";

}  // namespace app_config
