#pragma once

#include <string>
#include <string_view>

#include "support/result.h"
#include "support/url.h"

// The addresses derived from the site URL the front end passes: the canonical site URL, the API
// origin, the API base URL, and pages on the site. All functions are pure.
namespace account {

// The site URL trimmed, without query, fragment, trailing "/v1" segments and trailing "/";
// fails with "Invalid site URL: {}".
support::Result<std::string> normalize_site_url(std::string_view site_url);

// Scheme, host and port of the service's API for a (canonical) site URL; the production site
// and the development host map to their API hosts over https. Fails with "Invalid site URL: {}".
support::Result<std::string> api_origin_from_site(std::string_view site_url);

// The API origin followed by "/v1", or the site's own path where that already ends in "/v1".
// Fails with "Invalid site URL: {}".
support::Result<std::string> api_base_url_from_site(std::string_view site_url);

// Whether `url` points at one of the service's API hosts (not its site hosts).
bool is_router_host(std::string_view url);

// The site URL and the page path joined; fails with "Invalid site page URL: {}".
support::Result<support::Url> build_site_page_url(std::string_view site_url, std::string_view path);

// A trimmed page path that is site-relative and free of control characters; fails with
// "页面路径不能为空。", "页面路径必须是站内相对路径。" or "页面路径包含非法字符。".
support::Result<std::string> normalize_site_path(std::string_view path);

// The site's signed-in hand-over page, carrying token, user_id, username and return_to
// form-encoded in the fragment (so they never reach a server log as a query); fails with
// "Invalid site page URL: {}".
support::Result<support::Url> build_auth_bridge_url(std::string_view site_url, std::string_view path,
                                                    std::string_view token, std::string_view user_id,
                                                    std::string_view username);

}  // namespace account
