#include "account/telemetry.h"

#include <cstddef>
#include <string>

#include "account/http.h"
#include "account/site_url.h"
#include "support/text.h"

namespace account {

namespace {

constexpr std::string_view kTelemetryUrl = "{}/api/v1/telemetry/events";
constexpr std::string_view kRequestFailed = "Telemetry request failed: {}";
constexpr std::string_view kHttpFailed = "Telemetry failed with HTTP {}: {}";

constexpr std::size_t kExcerptCodePoints = 300;
// Enough leading bytes to decode the excerpt exactly: each code point (or replaced invalid byte)
// takes at most 4 bytes, and one byte more decides where the last one ends. The rest of the
// body is still read to its end, so a reply that breaks off later counts as unreadable, but it
// is not kept.
constexpr std::size_t kExcerptBytes = kExcerptCodePoints * 4 + 4;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

support::Status track_telemetry_event(std::string_view site_url, const nlohmann::json& payload,
                                      support::HttpLimits limits) {
  auto site = normalize_site_url(site_url);
  if (!site) return support::fail(site.error());
  auto origin = api_origin_from_site(*site);
  if (!origin) return support::fail(origin.error());
  auto client = auth_http_client(limits);
  if (!client) return support::fail(client.error());

  support::Request request(support::Method::Post, support::format(kTelemetryUrl, {*origin}));
  request.json(payload);
  with_auth_origin_headers(request, *site);

  std::string head_of_body;
  const support::StreamResult streamed =
      client->stream(request, [&head_of_body](std::uint16_t status, std::string_view chunk) {
        // A successful reply is never read.
        if (is_success(status)) return false;
        if (head_of_body.size() < kExcerptBytes)
          head_of_body.append(chunk.substr(0, kExcerptBytes - head_of_body.size()));
        return true;
      });
  if (!streamed.status) {
    return support::fail(support::format(kRequestFailed, {streamed.error ? streamed.error->text() : std::string()}));
  }
  if (is_success(*streamed.status)) return support::ok_status();
  // A body that broke off counts as empty.
  const std::string body = streamed.error ? std::string() : support::lossy_utf8(head_of_body);
  return support::fail(support::format(
      kHttpFailed, {std::to_string(*streamed.status), support::first_code_points(body, kExcerptCodePoints)}));
}

}  // namespace account
