/*
 * Builds the texts that record decoding reports on failure: a JSON value named by its kind and,
 * for scalars, by its content, plus fixed templates for a wrong type, a missing or repeated field
 * and a wrong array length. Floats are spelled out positionally from their shortest decimal
 * digits, never with an exponent.
 */
#include "support/records.h"

#include <cmath>

#include "support/text.h"

namespace support {

using nlohmann::json;

namespace {

// A float as the reader names it in its messages: all digits positional, never an exponent, and
// ".0" added to a whole number so that it still reads as a float ("1.0", "1e300" in full).
std::string describe_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The sign comes from signbit, so negative zero reads "-0.0"; zero returns before
  // shortest_decimal is called.
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0.0";
  const ShortestDecimal d = shortest_decimal(value);
  const int k = static_cast<int>(d.digits.size());
  const int n = d.point;
  // There are three layouts, chosen by where the point falls: digits "1" with point 3 give
  // "100.0", digits "15" with point 1 give "1.5", and digits "5" with point -2 give "0.005".
  if (n >= k) {
    out.append(d.digits);
    out.append(static_cast<std::size_t>(n - k), '0');
    out.append(".0");
  } else if (n > 0) {
    out.append(d.digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(n));
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(d.digits);
  }
  return out;
}

}  // namespace

std::string describe_value(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Signed and unsigned integers read alike; only the stored kind decides which getter is used.
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + describe_float(value.get<double>()) + "`";
    case json::value_t::string:
      return "string " + json_quote(value.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    // Null and the parser's discarded value both fall through to "null".
    case json::value_t::null:
    case json::value_t::discarded:
      break;
  }
  return "null";
}

std::string invalid_type(std::string_view description, std::string_view expected) {
  return format("invalid type: {}, expected {}", {description, expected});
}

std::string missing_field(std::string_view field) { return format("missing field `{}`", {field}); }

std::string duplicate_field(std::string_view field) { return format("duplicate field `{}`", {field}); }

std::string invalid_length(std::size_t length, std::string_view expected) {
  return format("invalid length {}, expected {}", {std::to_string(length), expected});
}

}  // namespace support
