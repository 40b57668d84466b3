// Answers for parse_json5 in the differential test against the json5 npm package (json5_diff.mjs).
//
// Input: one JSON string literal per line, holding the JSON5 text (so any text survives the trip).
// Output: one line per input, {"ok":true,"value":V} or {"ok":false,"error":"..."}, where V is the value
// with two changes that keep it JSON: a non-finite number becomes {"$num":"NaN"}, {"$num":"Infinity"}
// or {"$num":"-Infinity"}, and every object key that starts with "$" gets one more "$" in front, so the
// tag cannot be confused with an object of the input. json5_diff.mjs encodes the reference's values
// the same way.
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/json5.h"

namespace {

using nlohmann::json;

json encode(const json& value) {
  switch (value.type()) {
    case json::value_t::number_float: {
      const double d = value.get<double>();
      if (std::isnan(d)) return json{{"$num", "NaN"}};
      if (std::isinf(d)) return json{{"$num", d > 0 ? "Infinity" : "-Infinity"}};
      return value;
    }
    case json::value_t::array: {
      json out = json::array();
      for (const json& element : value) out.push_back(encode(element));
      return out;
    }
    case json::value_t::object: {
      json out = json::object();
      for (const auto& [key, member] : value.items()) out[key.starts_with('$') ? "$" + key : key] = encode(member);
      return out;
    }
    default:
      return value;
  }
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    json input = json::parse(line, nullptr, false);
    if (!input.is_string()) {
      std::cerr << "json5_probe: input line is not a JSON string: " << line << "\n";
      return 2;
    }
    const auto result = support::parse_json5(input.get_ref<const std::string&>());
    json answer;
    if (result) {
      answer = json{{"ok", true}, {"value", encode(*result)}};
    } else {
      answer = json{{"ok", false}, {"error", result.error()}};
    }
    std::cout << answer.dump() << "\n";
  }
  return 0;
}
