/*
 * Derives the canonical site URL, the API origin, the API base URL and site page URLs from text,
 * with every parse done by support::Url. Canonical site URLs lose their query, fragment, trailing
 * "/v1" segments and trailing slashes. known_api_origin maps the service's own site hosts to fixed
 * https API origins, and other hosts keep their own origin. Page paths are checked by
 * normalize_site_path before they are joined. build_auth_bridge_url places the sign-in values in
 * the fragment.
 */
#include "account/site_url.h"

#include "account/normalize.h"
#include "account/settings.h"
#include "support/form_urlencoded.h"
#include "support/text.h"

namespace account {

namespace {

constexpr std::string_view kInvalidSiteUrl = "Invalid site URL: {}";
constexpr std::string_view kInvalidSitePageUrl = "Invalid site page URL: {}";
constexpr std::string_view kPagePathLabel = "页面路径";
constexpr std::string_view kPagePathNotRelative = "页面路径必须是站内相对路径。";
constexpr std::string_view kPagePathIllegal = "页面路径包含非法字符。";

constexpr std::string_view kApiVersionSegment = "/v1";

// Strips every trailing slash: "/a//" becomes "/a", and "/" becomes "".
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// "/api/v1" and "/v1" match, while "/v10" and "/xv1" do not.
bool ends_with_api_version(std::string_view path) {
  return path.size() >= kApiVersionSegment.size() && path.ends_with(kApiVersionSegment);
}

support::Result<support::Url> parse_site(std::string_view text) {
  auto parsed = support::Url::parse(text);
  if (!parsed) return support::fail(support::format(kInvalidSiteUrl, {parsed.error()}));
  return parsed;
}

// The API origin of the service's own hosts, none for any other host.
std::optional<std::string> known_api_origin(const support::Url& url) {
  if (!url.has_host()) return std::nullopt;
  const std::string& host = url.hostname();
  if (host == kDevelopmentHost) return support::format("https://{}", {kDevelopmentHost});
  if (host == kProductionSiteHost || host == kProductionSiteWwwHost) {
    return support::format("https://{}", {kProductionApiHost});
  }
  return std::nullopt;
}

// Slashes are stripped from the end of the whole serialized URL.
std::string serialize_without_trailing_slashes(const support::Url& url) {
  return std::string(without_trailing_slashes(url.href()));
}

}  // namespace

support::Result<std::string> normalize_site_url(std::string_view site_url) {
  auto parsed = parse_site(support::trim(site_url));
  if (!parsed) return support::fail(parsed.error());
  support::Url& url = parsed.value();
  const std::string pathname = url.pathname();
  std::string_view path = without_trailing_slashes(pathname);
  // For "/api/v1/v1/", the trailing slash goes first, and then the loop removes both "/v1"
  // segments, leaving "/api".
  if (ends_with_api_version(path)) {
    while (path.ends_with(kApiVersionSegment)) path.remove_suffix(kApiVersionSegment.size());
    url.set_pathname(std::string(path));
  }
  url.set_query(std::nullopt);
  url.set_fragment(std::nullopt);
  return serialize_without_trailing_slashes(url);
}

support::Result<std::string> api_origin_from_site(std::string_view site_url) {
  auto parsed = parse_site(site_url);
  if (!parsed) return support::fail(parsed.error());
  support::Url& url = parsed.value();
  if (auto known = known_api_origin(url)) return std::move(*known);
  url.set_pathname("/");
  url.set_query(std::nullopt);
  url.set_fragment(std::nullopt);
  return serialize_without_trailing_slashes(url);
}

support::Result<std::string> api_base_url_from_site(std::string_view site_url) {
  auto parsed = parse_site(support::trim(site_url));
  if (!parsed) return support::fail(parsed.error());
  support::Url& url = parsed.value();
  url.set_query(std::nullopt);
  url.set_fragment(std::nullopt);
  // For known hosts, the site's own path is ignored.
  if (auto known = known_api_origin(url)) return support::format("{}{}", {*known, kApiVersionSegment});
  const std::string pathname = url.pathname();
  // A site path such as /app is replaced, not extended: the API lives at the origin.
  if (!ends_with_api_version(without_trailing_slashes(pathname))) url.set_pathname(kApiVersionSegment);
  return serialize_without_trailing_slashes(url);
}

bool is_router_host(std::string_view url) {
  auto parsed = support::Url::parse(support::trim(url));
  if (!parsed || !parsed->has_host()) return false;
  std::string host = parsed->hostname();
  // The host is lowercased in ASCII before comparison, and only the two API hosts count here.
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host == kDevelopmentHost || host == kProductionApiHost;
}

support::Result<support::Url> build_site_page_url(std::string_view site_url, std::string_view path) {
  const std::string joined = support::format("{}{}", {without_trailing_slashes(site_url), path});
  auto parsed = support::Url::parse(joined);
  if (!parsed) return support::fail(support::format(kInvalidSitePageUrl, {parsed.error()}));
  return parsed;
}

support::Result<std::string> normalize_site_path(std::string_view path) {
  // normalize_required trims the path and uses the label; its failure is returned unchanged.
  auto trimmed = normalize_required(path, kPagePathLabel);
  if (!trimmed) return trimmed;
  const std::string& text = trimmed.value();
  // "//host" would leave the site for another host.
  if (!text.starts_with('/') || (text.size() > 1 && text.starts_with("//"))) {
    return support::fail(std::string(kPagePathNotRelative));
  }
  // Well-formed UTF-8 is checked first, so a 0xC2 byte below is always a lead byte. "\xC2\x85" is
  // rejected, while "\xC2\xA0" passes.
  if (!support::is_valid_utf8(text)) return support::fail(std::string(kPagePathIllegal));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // C0 controls, DEL, and the C1 controls U+0080..U+009F (encoded as C2 80..C2 9F).
    const bool c1 = b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (b < 0x20 || b == 0x7F || c1) return support::fail(std::string(kPagePathIllegal));
  }
  return trimmed;
}

support::Result<support::Url> build_auth_bridge_url(std::string_view site_url, std::string_view path,
                                                    std::string_view token, std::string_view user_id,
                                                    std::string_view username) {
  auto page = build_site_page_url(site_url, "/auth/bridge");
  if (!page) return page;
  // Encoded in the order token, user_id, username, return_to; the page path travels as return_to,
  // and the URL's own path is always "/auth/bridge".
  const std::string fragment = support::serialize_form_urlencoded({
      {"token", std::string(token)},
      {"user_id", std::string(user_id)},
      {"username", std::string(username)},
      {"return_to", std::string(path)},
  });
  page->set_fragment(fragment);
  return page;
}

}  // namespace account
