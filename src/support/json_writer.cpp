/*
 * Writes JSON in one pass: each value call first runs before_value, which adds a comma and line
 * break through before_item unless the value follows a key. Containers push a Level onto levels_,
 * and close pops it. The innermost level's has_items decides whether a comma is needed and whether
 * the closing bracket gets its own line. Doubles go through shortest_decimal for their digits and
 * decimal point position, and append_json_double lays these out.
 */
#include "support/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "support/text.h"

namespace support {

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  // The first field marks an object. has_items starts false, so the first member gets no comma.
  levels_.push_back({true});
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  close('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({false});
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_item();
  append_json_quoted(out_, name);
  out_.append(indent_ > 0 ? ": " : ":");
  // Makes the next value call skip before_item, so nothing separates the value from its key.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_json_quoted(out_, text);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_.append("null");
  return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  return *this;
}

JsonWriter& JsonWriter::signed_integer(std::int64_t value) {
  before_value();
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  before_value();
  append_json_double(out_, value);
  return *this;
}

void JsonWriter::before_item() {
  // At top level there is no container, so a value needs no separator and no indentation.
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.has_items) out_.push_back(',');
  level.has_items = true;
  new_line(levels_.size());
}

void JsonWriter::before_value() {
  // A member's value follows its key directly; everything else is an item of its own.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  before_item();
}

void JsonWriter::close(char bracket) {
  // Must match an open begin_object or begin_array, so levels_ is not empty here. The level is
  // popped before the line break so the bracket is indented at the enclosing depth. An empty
  // container stays "{}" or "[]".
  const bool had_items = levels_.back().has_items;
  levels_.pop_back();
  if (had_items) new_line(levels_.size());
  out_.push_back(bracket);
}

void JsonWriter::new_line(std::size_t depth) {
  if (indent_ <= 0) return;
  out_.push_back('\n');
  out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

ShortestDecimal shortest_decimal(double value) {
  // Scientific notation carries exactly the shortest round-trip digits: "d.ddde+XX".
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific).ptr;
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = text.find('e');
  ShortestDecimal result;
  for (const char c : text.substr(0, e))
    if (c != '.') result.digits.push_back(c);
  while (result.digits.size() > 1 && result.digits.back() == '0') result.digits.pop_back();
  int exponent = 0;
  const std::string_view exp_text = text.substr(e + 1);
  // from_chars rejects a leading '+', so it is skipped. For example, "1.5e+00" gives digits "15"
  // and exponent 0, so point is 1.
  const std::size_t skip = exp_text.front() == '+' ? 1 : 0;
  std::from_chars(exp_text.data() + skip, exp_text.data() + exp_text.size(), exponent);
  result.point = exponent + 1;
  return result;
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // Written before the zero check so that negative zero comes out as "-0".
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out.push_back('0');
    return;
  }
  const ShortestDecimal d = shortest_decimal(value);
  const int k = static_cast<int>(d.digits.size());
  const int n = d.point;
  // Examples: 1.5 (digits "15", point 1) takes the second branch and gives "1.5". 100000 (digits
  // "1", point 6) takes the first branch and gives "1" plus five zeros. 0.001 (point -2) gives
  // "0.001". 1e-7 (point -6) falls through to "1e-7".
  if (k <= n && n <= 21) {
    out.append(d.digits);
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(d.digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(d.digits);
  } else {
    out.push_back(d.digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    const int exponent = n - 1;
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out.append(std::to_string(std::abs(exponent)));
  }
}

}  // namespace support
