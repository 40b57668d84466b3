#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_client.h"
#include "support/result.h"

// The tolerant reading of service replies: the reply check, error messages and value pickers.
namespace account {

// The body of a 2xx reply as a JSON value; fails with "{} failed with HTTP {}: {}" for any other
// status and with "{} response was not valid JSON: {}" for a body that is not one JSON value.
support::Result<nlohmann::json> read_json_reply(const support::HttpReply& reply, std::string_view label);

// ---- Reading error replies -------------------------------------------------------------------

// The reply's message: `error.message`, else `message`, trimmed; otherwise the trimmed body cut
// to its first 240 code points.
std::string extract_response_message(std::string_view body);
// `error.code`, else `code`, as a number or decimal text in 0..65535.
std::optional<std::uint16_t> extract_response_error_code(std::string_view body);
// `error.type`, else `type`, when it is a non-blank text.
std::optional<std::string> extract_response_error_type(std::string_view body);

// ---- Tolerant pickers ------------------------------------------------------------------------
// Each looks a value up under a fixed list of alternative names, in order; a value that is not
// an object holds no names.

using KeyList = std::initializer_list<std::string_view>;

// The first member that is a string, trimmed; a blank one ends the search with none.
std::optional<std::string> pick_string(const nlohmann::json& value, KeyList keys);
// The first member present decides: a number, or text that reads as a decimal floating-point
// number (also inf, infinity and nan).
std::optional<double> pick_f64(const nlohmann::json& value, KeyList keys);
// The first member present decides: an integer in the signed 64-bit range, or text of an
// optional sign and decimal digits in that range.
std::optional<std::int64_t> pick_i64(const nlohmann::json& value, KeyList keys);
// The first member that is a non-negative integer number; other members are skipped.
std::optional<std::uint64_t> pick_u64(const nlohmann::json& value, KeyList keys);

// The `data` member when it is an object, otherwise the value itself.
const nlohmann::json& payload_data(const nlohmann::json& value);

}  // namespace account
