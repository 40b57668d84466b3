#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// Replaces every "{}" in order with the given pieces: the message templates of
// this system are written with "{}" placeholders.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> pieces);

// UTF-8 helpers. Invalid sequences count as one code point per byte.
std::size_t code_point_count(std::string_view text);
// The first `count` code points of `text` (never splits a sequence).
std::string_view first_code_points(std::string_view text, std::size_t count);
bool is_valid_utf8(std::string_view text);
// Replaces invalid sequences with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// ASCII case folding, for protocol words, schemes and header names.
char ascii_lower(char c);
bool iequals_ascii(std::string_view a, std::string_view b);

// Trims Unicode white space (White_Space property) from both ends.
std::string_view trim(std::string_view text);
bool is_blank(std::string_view text);

// JSON string literal (with quotes) of `text`: quotation mark, reverse solidus and
// control characters escaped, everything else as UTF-8.
std::string json_quote(std::string_view text);
void append_json_quoted(std::string& out, std::string_view text);

}  // namespace support
