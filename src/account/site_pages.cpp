/*
 * Builds the URL for a page of the service's site and hands it to the desktop opener. The site URL
 * and path are normalized first. The token, user id and user name pass through normalize_optional,
 * and only when all three remain does the URL become the auth bridge page that carries them.
 */
#include "account/site_pages.h"

#include <optional>

#include "account/normalize.h"
#include "account/site_url.h"
#include "support/process.h"

namespace account {

support::Result<std::string> site_page_url(const OpenSitePageOptions& options) {
  auto site = normalize_site_url(options.siteUrl);
  if (!site) return support::fail(site.error());
  auto path = normalize_site_path(options.path);
  if (!path) return support::fail(path.error());
  const std::optional<std::string> token = normalize_optional(options.authToken);
  const std::optional<std::string> user_id = normalize_optional(options.userId);
  const std::optional<std::string> username = normalize_optional(options.username);

  // If any one of the three is missing, the plain page is used, so partial credentials never go
  // into the URL.
  auto url = token && user_id && username ? build_auth_bridge_url(*site, *path, *token, *user_id, *username)
                                          : build_site_page_url(*site, *path);
  if (!url) return support::fail(url.error());
  return url->href();
}

support::Status open_site_page(const OpenSitePageOptions& options) {
  auto url = site_page_url(options);
  if (!url) return support::fail(url.error());
  return support::open_url(*url);
}

}  // namespace account
