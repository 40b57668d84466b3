#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "support/result.h"

namespace support {

// Arrays and objects nested deeper than this are refused, so hostile input cannot exhaust the stack.
inline constexpr std::size_t json5_max_depth = 512;

// Reads one JSON5 value (The JSON5 Data Interchange Format 1.0, https://spec.json5.org/) from UTF-8 text,
// surrounded by optional white space and comments; a byte-order mark counts as white space. Accepts what
// the `json5` npm package accepts, except beyond the depth limit above and where its Unicode 10 tables
// differ from the ID_Start/ID_Continue properties of the ICU in use (which decide unquoted keys here).
//
// - Integers (decimal or hexadecimal) that fit stay integers: non-negative ones as unsigned 64-bit,
//   negative ones as signed 64-bit; all other numbers are doubles, including Infinity, -Infinity and NaN.
// - Duplicate keys: the last one wins.
// - A \u escape that leaves a lone surrogate in a string becomes U+FFFD, the closest UTF-8 can come.
//
// A failure is one short message with the position (1-based line and column in code points), e.g.
// "invalid character 'x' at line 3 column 5" or "unexpected end of input at line 1 column 9".
Result<nlohmann::json> parse_json5(std::string_view text);

}  // namespace support
