/*
 * Reads the service's HTTP replies tolerantly. read_json_reply accepts only 2xx statuses and
 * parses the body strictly; any other status becomes a message built with
 * extract_response_message. The extract functions parse leniently, without exceptions, and look
 * under an `error` object before the top level. The pickers look values up through member, which
 * yields nothing for non-objects, and accept loosely typed values: they use local validators so
 * that numbers sent as text, such as "12.5" or "-3", are read. payload_data unwraps a `data`
 * object for callers that read from it.
 */
#include "account/service_reply.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <system_error>

#include "support/text.h"

namespace account {

namespace {

constexpr std::string_view kHttpFailed = "{} failed with HTTP {}: {}";
constexpr std::string_view kInvalidJson = "{} response was not valid JSON: {}";

// A reply body enters a message as at most this many code points.
constexpr std::size_t kMessageCodePoints = 240;

// Returns null for a non-object or a missing key, which lets callers chain lookups without type
// checks.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// With exceptions off the reader returns a discarded value on bad input, which is turned into
// none.
std::optional<nlohmann::json> parse_lenient(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The reader's message without its "[json.exception.parse_error.101] " tag.
std::string reader_message(const std::exception& e) {
  std::string_view what = e.what();
  // Text with no leading '[' or no "] " is kept whole.
  if (!what.empty() && what.front() == '[') {
    const auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

bool all_digits(std::string_view text) {
  // Empty text fails, so a lone sign such as "-" is rejected by parse_signed.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Text of an optional "+" or "-" and decimal digits, in the signed 64-bit range.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  // Examples: "+5" gives 5, "-9223372036854775808" gives the minimum, "9223372036854775808" gives
  // none; surrounding spaces are not allowed here, since callers trim first.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t magnitude = 0;
  // from_chars fails with out-of-range above 2^64-1, which also ends in none.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max + 1) return std::nullopt;
  // The magnitude max + 1 cannot be negated as a signed value, so the minimum is returned
  // directly.
  return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

// Accepts "1.", ".5", "1e5" and "-2.5E-3"; rejects ".", "e5", "1e", "1,5" and hex forms that
// strtod would otherwise read.
bool is_float_text(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (support::iequals_ascii(text, "inf") || support::iequals_ascii(text, "infinity") ||
      support::iequals_ascii(text, "nan"))
    return true;
  std::size_t i = 0, digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == start) return false;
  }
  return i == text.size();
}

// Reads validated decimal text in the C locale: the window toolkit may have switched the
// process's numeric locale to one with a decimal comma.
double read_float(const std::string& text) {
  // Created once on first use and reused for every later call.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

// The body is read before the status check so the error message can draw on it.
support::Result<nlohmann::json> read_json_reply(const support::HttpReply& reply, std::string_view label) {
  const std::string body = reply.text();
  if (reply.status < 200 || reply.status > 299) {
    return support::fail(
        support::format(kHttpFailed, {label, std::to_string(reply.status), extract_response_message(body)}));
  }
  try {
    // Strict parsing: an empty body or trailing text after the value fails with the reader's
    // message.
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return support::fail(support::format(kInvalidJson, {label, reader_message(e)}));
  }
}

// ---- Error replies -----------------------------------------------------------------------------

std::string extract_response_message(std::string_view body) {
  // A body that is not valid JSON or not an object falls through to the raw text below.
  if (auto value = parse_lenient(body); value && value->is_object()) {
    const nlohmann::json* text = nullptr;
    const nlohmann::json* error = member(*value, "error");
    // error.message takes precedence whenever it is a string; if it is blank, the top-level
    // message is not tried and the raw body is used.
    if (const nlohmann::json* m = error ? member(*error, "message") : nullptr; m && m->is_string()) {
      text = m;
    } else if (const nlohmann::json* top = member(*value, "message"); top && top->is_string()) {
      text = top;
    }
    if (text) {
      const std::string_view trimmed = support::trim(text->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  // Example: a 2000-character HTML error page is reported as its first 240 code points after
  // trimming.
  return std::string(support::first_code_points(support::trim(body), kMessageCodePoints));
}

namespace {

// `error.<name>` when `error` is an object holding it, else the top-level member.
const nlohmann::json* error_member(const nlohmann::json& value, std::string_view name) {
  // An `error` that is a string, or an object without the name, falls back to the top-level
  // member.
  if (const nlohmann::json* error = member(value, "error")) {
    if (const nlohmann::json* inner = member(*error, name)) return inner;
  }
  return member(value, name);
}

}  // namespace

// A code found under `error` decides even when its type is unusable; the top-level code is then
// not tried.
std::optional<std::uint16_t> extract_response_error_code(std::string_view body) {
  const auto value = parse_lenient(body);
  if (!value || !value->is_object()) return std::nullopt;
  const nlohmann::json* code = error_member(*value, "code");
  if (!code) return std::nullopt;
  if (code->is_string()) {
    // Examples: " 429 " and "+404" are read; "-1", "4.0" and "70000" give none.
    std::string_view text = support::trim(code->get_ref<const std::string&>());
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (!all_digits(text)) return std::nullopt;
    std::uint16_t parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return parsed;
  }
  if (code->is_number_unsigned()) {
    const auto n = code->get<std::uint64_t>();
    if (n <= 65535) return static_cast<std::uint16_t>(n);
  } else if (code->is_number_integer()) {
    const auto n = code->get<std::int64_t>();
    if (n >= 0 && n <= 65535) return static_cast<std::uint16_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> extract_response_error_type(std::string_view body) {
  const auto value = parse_lenient(body);
  if (!value || !value->is_object()) return std::nullopt;
  const nlohmann::json* type = error_member(*value, "type");
  if (!type || !type->is_string()) return std::nullopt;
  const std::string_view trimmed = support::trim(type->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// ---- Pickers -----------------------------------------------------------------------------------

std::optional<std::string> pick_string(const nlohmann::json& value, KeyList keys) {
  // Non-string members are skipped: {"userId":5,"user_id":"u1"} gives "u1", but {"userId":"
  // ","user_id":"u1"} gives none.
  for (std::string_view key : keys) {
    const nlohmann::json* m = member(value, key);
    if (!m || !m->is_string()) continue;
    const std::string_view trimmed = support::trim(m->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

// Unlike pick_string, the first present key decides even when unusable:
// {"available_balance":"abc","balance":3} gives none, as does a boolean.
std::optional<double> pick_f64(const nlohmann::json& value, KeyList keys) {
  for (std::string_view key : keys) {
    const nlohmann::json* m = member(value, key);
    if (!m) continue;
    if (m->is_number()) return m->get<double>();
    if (m->is_string()) {
      // Text is trimmed before checking, so " 12.5 " reads as 12.5, while "12,5" is rejected.
      const std::string text(support::trim(m->get_ref<const std::string&>()));
      if (is_float_text(text)) return read_float(text);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// An unsigned number above the signed maximum, a float or a non-numeric type ends the search with
// none.
std::optional<std::int64_t> pick_i64(const nlohmann::json& value, KeyList keys) {
  for (std::string_view key : keys) {
    const nlohmann::json* m = member(value, key);
    if (!m) continue;
    if (m->is_number_unsigned()) {
      const auto n = m->get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(n);
      }
    } else if (m->is_number_integer()) {
      return m->get<std::int64_t>();
    } else if (m->is_string()) {
      return parse_signed(support::trim(m->get_ref<const std::string&>()));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Unlike the other pickers, a member of the wrong type or sign is skipped, and later keys are
// still tried.
std::optional<std::uint64_t> pick_u64(const nlohmann::json& value, KeyList keys) {
  for (std::string_view key : keys) {
    const nlohmann::json* m = member(value, key);
    if (!m) continue;
    if (m->is_number_unsigned()) return m->get<std::uint64_t>();
    // "-0" reads as a signed integer but is no negative number.
    if (m->is_number_integer() && m->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(m->get<std::int64_t>());
  }
  return std::nullopt;
}

// A data member that is null, an array or a string returns the whole value.
const nlohmann::json& payload_data(const nlohmann::json& value) {
  const nlohmann::json* data = member(value, "data");
  return data && data->is_object() ? *data : value;
}

}  // namespace account
