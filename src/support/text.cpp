/*
 * Holds small string helpers: "{}" template filling, UTF-8 counting, checking and repair, ASCII
 * case folding, trimming of Unicode white space, and JSON string quoting. The UTF-8 functions
 * share sequence_length, which checks a sequence and gives its length in one step. lossy_utf8 adds
 * maximal_subpart to decide how many bytes one replacement covers. trim adds decode_at and
 * is_unicode_space to test whole code points at each end.
 */
#include "support/text.h"

#include <array>
#include <cstdint>

namespace support {

// Reads the pattern once, and each "{}" takes the next piece in order. Extra pieces are ignored.
// Placeholders left after the pieces run out are copied as they stand, so format("{}-{}", {"a"})
// gives "a-{}". A "{" with no "}" after it is also kept.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> pieces) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto piece = pieces.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && piece != pieces.end()) {
      out.append(*piece++);
      // Skips the "}" of the placeholder just replaced.
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is invalid.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  // Lead bytes C0 and C1 are left out because they could only start overlong two-byte forms, and
  // F5 and above because they would pass 10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, surrogates and values above 10FFFF. For example,
  // E0 80 80 decodes to 0, which is below 0x800, so the result is 0.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

// Bytes of the longest start of a valid sequence at `i` (at least 1): an invalid sequence is
// replaced as one U+FFFD, the way browsers and Rust's lossy conversion do it.
std::size_t maximal_subpart(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need;
  // lo and hi limit only the first continuation byte. After E0 it must be A0..BF, and after ED it
  // must be 80..9F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t len = 1;
  // Stops at the first byte out of range or at the end. For E2 82 41, the 82 fits and the 41 does
  // not, so the result is 2 and the 41 is read again as its own character.
  for (std::size_t k = 0; k < need && i + len < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + len]);
    if (b < lo || b > hi) break;
    ++len;
    // From the second continuation byte on, the full 80..BF range applies.
    lo = 0x80;
    hi = 0xBF;
  }
  return len;
}

// Expects len to come from sequence_length at the same offset, so the lead masks match the classes
// it accepted.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (len == 1) return b0;
  std::uint32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool is_unicode_space(std::uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

// Each invalid byte counts as one, the same way first_code_points steps. So "a\xFFb" counts 3.
std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const std::size_t len = sequence_length(text, i);
    i += len == 0 ? 1 : len;
  }
  return count;
}

// A count of 0 gives an empty view, and a count past the end gives the whole text.
std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    const std::size_t len = sequence_length(text, i);
    i += len == 0 ? 1 : len;
  }
  return text.substr(0, i);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = sequence_length(bytes, i);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      // maximal_subpart always returns at least 1, so the loop always moves forward.
      i += maximal_subpart(bytes, i);
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Only A to Z change. Bytes at 0x80 and above pass through, so UTF-8 text stays intact.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t len = sequence_length(text, start);
    if (len == 0 || !is_unicode_space(decode_at(text, start, len))) break;
    start += len;
  }
  std::size_t end = text.size();
  // The trailing scan checks one whole sequence at a time. If the bytes before end do not form
  // exactly one valid sequence that stops at end (k + len != end), trimming stops instead of
  // cutting into it. For a trailing E3 80 80, k moves back two bytes to E3, len is 3, the code
  // point is 0x3000, and it is removed.
  while (end > start) {
    // Step back to the start of the last sequence.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    const std::size_t len = sequence_length(text, k);
    if (len == 0 || k + len != end || !is_unicode_space(decode_at(text, k, len))) break;
    end = k;
  }
  return text.substr(start, end - start);
}

// Empty text counts as blank.
bool is_blank(std::string_view text) { return trim(text).empty(); }

void append_json_quoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string json_quote(std::string_view text) {
  std::string out;
  append_json_quoted(out, text);
  return out;
}

}  // namespace support
