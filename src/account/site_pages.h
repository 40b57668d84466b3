#pragma once

#include <string>

#include "account/records.h"
#include "support/result.h"

// Pages of the service's web site, opened in the user's browser.
namespace account {

// The URL to open for a site page: the site's signed-in hand-over page when token, user id and
// user name are all given (none of them blank), otherwise the plain page URL, which carries none
// of them.
support::Result<std::string> site_page_url(const OpenSitePageOptions& options);

// Hands the URL of `site_page_url` to the desktop's URL opener; nothing is opened on a failure.
support::Status open_site_page(const OpenSitePageOptions& options);

}  // namespace account
