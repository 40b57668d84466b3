#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Writes JSON text straight into a string in one pass, without building a value tree first. Commas
// between members and items are placed automatically; the caller only opens and closes containers and
// writes keys and values in order. Compact by default; with an indent width it lays the text out like
// JSON.stringify(value, null, indent): one member or item per line, ": " after keys, empty containers
// as "{}" and "[]".
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // Inside an object: the name of the member whose value is written next.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  JsonWriter& unsigned_integer(std::uint64_t value);
  JsonWriter& signed_integer(std::int64_t value);
  // Shortest form that reads back to the same double; null when the value is not finite.
  JsonWriter& number(double value);

 private:
  struct Level {
    bool object;
    bool has_items = false;
  };
  // Separator and line layout before a key, or before a value that is not a member's value.
  void before_item();
  void before_value();
  void close(char bracket);
  void new_line(std::size_t depth);

  std::string& out_;
  int indent_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// The shortest decimal digits that read back to `value` (finite, nonzero, sign ignored):
// value = 0.DIGITS x 10^point, with no trailing zeros in the digits.
struct ShortestDecimal {
  std::string digits;
  int point = 0;
};
ShortestDecimal shortest_decimal(double value);

// A finite double in the form of ECMAScript's Number::toString, which is also what the page's own
// JSON.stringify writes: positional for 1e-7 <= |x| < 1e21 ("0.1", "100000", "1.5"), exponent form
// otherwise ("1e+21", "5e-324", "1.2345e-8"). Negative zero is written "-0" so that it reads back the
// same.
void append_json_double(std::string& out, double value);

}  // namespace support
