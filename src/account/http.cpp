#include "account/http.h"

#include "app_config/config.h"
#include "support/text.h"
#include "support/url.h"

namespace account {

namespace {

constexpr std::string_view kClientBuildFailed = "Could not build auth HTTP client: {}";

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

const std::string& user_agent() {
  static const std::string agent = support::format("Mozilla/5.0 KavuroDesktop/{}", {app_config::kAppVersion});
  return agent;
}

support::Result<support::HttpClient> auth_http_client(support::HttpLimits limits) {
  if (auto reason = support::https_unavailable()) return support::fail(support::format(kClientBuildFailed, {*reason}));
  return support::HttpClient(user_agent(), limits);
}

void with_auth_origin_headers(support::Request& request, std::string_view site_url) {
  std::string origin;
  if (auto parsed = support::Url::parse(site_url)) {
    support::Url url = std::move(parsed.value());
    url.set_pathname("");
    url.set_query(std::nullopt);
    url.set_fragment(std::nullopt);
    origin = strip_trailing_slashes(url.href());
  } else {
    origin = strip_trailing_slashes(std::string(site_url));
  }
  request.header("accept", "application/json");
  request.header("origin", origin);
  request.header("referer", support::format("{}/", {site_url}));
}

std::string timestamp(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds <= 0 ? std::string("0") : std::to_string(seconds);
}

}  // namespace account
