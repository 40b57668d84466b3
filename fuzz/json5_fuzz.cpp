// parse_json5 on arbitrary bytes: it either gives a value or a message, never crashes; and a value
// written back as JSON5 reads back as the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/json5.h"

namespace {

using nlohmann::json;

// JSON text, except that non-finite numbers are written as the JSON5 literals (JSON has no form for them).
void write_json5(const json& value, std::string& out) {
  switch (value.type()) {
    case json::value_t::number_float: {
      const double d = value.get<double>();
      if (std::isnan(d)) {
        out += "NaN";
      } else if (std::isinf(d)) {
        out += d > 0 ? "Infinity" : "-Infinity";
      } else {
        out += value.dump();
      }
      return;
    }
    case json::value_t::array: {
      out += '[';
      for (const json& element : value) {
        write_json5(element, out);
        out += ',';
      }
      out += ']';
      return;
    }
    case json::value_t::object: {
      out += '{';
      for (const auto& [key, member] : value.items()) {
        out += json(key).dump();
        out += ':';
        write_json5(member, out);
        out += ',';
      }
      out += '}';
      return;
    }
    default:
      out += value.dump();
  }
}

// Equal values with equal number kinds; NaN equals NaN and the sign of zero counts.
bool same(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
      return x == y && std::signbit(x) == std::signbit(y);
    }
    case json::value_t::array:
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (a.is_object() && i.key() != j.key()) return false;
        if (!same(*i, *j)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = support::parse_json5(text);
  if (!result) {
    if (result.error().empty()) std::abort();
    return 0;
  }
  std::string written;
  write_json5(*result, written);  // nlohmann's dump throws on strings that are not valid UTF-8
  const auto again = support::parse_json5(written);
  if (!again || !same(*result, *again)) std::abort();
  return 0;
}
