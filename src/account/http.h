#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/http_client.h"
#include "support/result.h"

// The request conventions of every service call: the product's client, the site-origin headers.
namespace account {

// The User-Agent of every request: "Mozilla/5.0 KavuroDesktop/" and the application version.
const std::string& user_agent();

// A new client with the product's User-Agent and time limits; fails with
// "Could not build auth HTTP client: {}".
support::Result<support::HttpClient> auth_http_client(support::HttpLimits limits = {});

// Adds the headers that present a request as coming from the service's own site: `accept`,
// `origin` (the origin form of `site_url`) and `referer` (`site_url` and "/"). Callers pass the
// canonical site URL.
void with_auth_origin_headers(support::Request& request, std::string_view site_url);

// Whole seconds since the Unix epoch in decimal; "0" for a time before it.
std::string timestamp(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace account
