#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "support/http_client.h"
#include "support/result.h"

// Forwards the front end's telemetry events to the service; the event is built entirely by the
// front end and passes through untouched.
namespace account {

// POSTs `payload` (any JSON value, written compactly) to <API origin>/api/v1/telemetry/events
// with the site-origin headers and no credential. Succeeds on any 2xx status without reading the
// reply; fails with "Telemetry request failed: {}" or "Telemetry failed with HTTP {}: {}" (the
// first 300 code points of the raw reply body).
support::Status track_telemetry_event(std::string_view site_url, const nlohmann::json& payload,
                                      support::HttpLimits limits = {});

}  // namespace account
