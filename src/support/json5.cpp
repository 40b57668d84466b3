/*
 * Parses JSON5 text into an nlohmann::json value by recursive descent. Parser decodes UTF-8 one
 * code point at a time through peek and advance, which also track the line and column used in
 * messages. Whitespace and comments are skipped between tokens, and nesting depth is checked as
 * each object or array is entered. Integers that fit 64 bits stay exact; other numbers go through
 * a locale-independent strtod. Every syntax or encoding problem throws ParseError, which
 * parse_json5 turns into a failed result carrying the message.
 */
#include "support/json5.h"

#include <locale.h>
#include <stdlib.h>
#include <unicode/uchar.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "support/text.h"

namespace support {

namespace {

using nlohmann::json;

// Patterns for format; each {} is filled in order with the values the caller passes.
constexpr std::string_view kInvalidCharacter = "invalid character {} at line {} column {}";
constexpr std::string_view kUnexpectedEnd = "unexpected end of input at line {} column {}";
constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 at line {} column {}";
constexpr std::string_view kInvalidIdentifier = "invalid identifier character at line {} column {}";
constexpr std::string_view kTooDeep = "nesting deeper than {} levels at line {} column {}";

// peek() result at the end of the text; no code point has this value.
constexpr char32_t kEnd = 0xFFFFFFFF;

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;
constexpr char32_t kLineSeparator = 0x2028;
constexpr char32_t kParagraphSeparator = 0x2029;

bool is_high_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool is_low_surrogate(char32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }
bool is_digit(char32_t cp) { return cp >= '0' && cp <= '9'; }

int hex_value(char32_t cp) {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  if (cp >= 'a' && cp <= 'f') return static_cast<int>(cp - 'a' + 10);
  if (cp >= 'A' && cp <= 'F') return static_cast<int>(cp - 'A' + 10);
  return -1;
}

bool is_line_terminator(char32_t cp) {
  return cp == '\n' || cp == '\r' || cp == kLineSeparator || cp == kParagraphSeparator;
}

// JSON5 WhiteSpace and LineTerminator: the ECMAScript set, which includes every Zs character.
bool is_white_space(char32_t cp) {
  // The listed cases cover ASCII and the special characters; above 0x7F, any other character whose
  // ICU general category is space separator also counts, such as U+3000.
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0xA0:
    case 0xFEFF:
    case kLineSeparator:
    case kParagraphSeparator:
      return true;
    default:
      return cp >= 0x80 && u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR;
  }
}

// ECMAScript IdentifierStart / IdentifierPart (without the escapes, handled by the caller).
bool is_identifier_start(char32_t cp) {
  // ICU's ID_Start and ID_Continue give the Unicode letters, digits and marks; '$' and '_' are
  // added by hand, and ZWNJ and ZWJ are allowed only after the first character.
  return cp == '$' || cp == '_' || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_START);
}
bool is_identifier_part(char32_t cp) {
  return cp == '$' || cp == '_' || cp == kZwnj || cp == kZwj ||
         u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_CONTINUE);
}

void append_utf8(std::string& out, char32_t cp) {
  // One scalar value becomes one to four bytes; for example, U+00E9 gives 0xC3 0xA9 (0xC0|0x03,
  // then 0x80|0x29).
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// How an offending character is shown in a message: quoted when it is visible, escaped when not.
std::string describe(char32_t cp) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "'";
  switch (cp) {
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\0':
      out += "\\0";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\v':
      out += "\\v";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      // Other C0 controls and DEL are written as \x with two hex digits, for example 0x01 as
      // '\x01'.
      if (cp < 0x20 || cp == 0x7F) {
        out += "\\x";
        out.push_back(hex[cp >> 4]);
        out.push_back(hex[cp & 0xF]);
      } else if (cp < 0x7F || u_isgraph(static_cast<UChar32>(cp))) {
        append_utf8(out, cp);
      } else {
        out += "\\u";
        if (cp > 0xFFFF) out += "{";
        std::string digits;
        // Hex digits are prepended from the low end until the value runs out and at least four
        // exist: 0xA0 gives "00A0", and 0x1F600 gives "1F600" inside braces.
        for (char32_t v = cp; v != 0 || digits.size() < 4; v >>= 4) digits.insert(digits.begin(), hex[v & 0xF]);
        out += digits;
        if (cp > 0xFFFF) out += "}";
      }
  }
  out += "'";
  return out;
}

// Number text (ASCII, already checked against the JSON5 grammar) to double, independent of the
// process locale. strtod rounds correctly, overflows to infinity and accepts the hexadecimal form.
double to_double(const std::string& digits) {
  // The C locale is made once and reused, so a decimal comma in the process locale cannot change
  // how '.' is read.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(digits.c_str(), nullptr, c_locale);
}

struct Position {
  // Both count from 1; columns count code points, not bytes.
  std::size_t line = 1;
  std::size_t column = 1;
};

struct ParseError {
  std::string message;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  json parse_document() {
    skip_space();
    json value = parse_value(0);
    skip_space();
    if (peek() != kEnd) fail_here();
    return value;
  }

 private:
  // The code point at the current position (decoded once), or kEnd.
  char32_t peek() {
    // A nonzero peeked_len_ means the point at pos_ is already decoded, so repeated peeks decode
    // once; advance clears it.
    if (peeked_len_ != 0) return peeked_;
    if (pos_ >= text_.size()) return kEnd;
    decode();
    return peeked_;
  }

  void advance() {
    const char32_t cp = peek();
    if (cp == kEnd) return;
    pos_ += peeked_len_;
    peeked_len_ = 0;
    if (cp == '\n' && after_cr_) {
      // The LF of a CRLF pair: the line was already counted at the CR.
    } else if (is_line_terminator(cp)) {
      ++where_.line;
      where_.column = 1;
    } else {
      ++where_.column;
    }
    after_cr_ = cp == '\r';
  }

  void decode() {
    // Validation is strict: only lead bytes 0xC2 to 0xF4 are accepted, all continuation bytes must
    // lie inside the text, and overlong forms, surrogates and values above U+10FFFF are rejected.
    // Every error is reported at the lead byte's position.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text_[pos_ + k]); };
    const unsigned char b0 = b(0);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) {
      peeked_ = b0;
      peeked_len_ = 1;
      return;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07;
    } else {
      fail(kInvalidUtf8, where_);
    }
    if (pos_ + len > text_.size()) fail(kInvalidUtf8, where_);
    for (std::size_t k = 1; k < len; ++k) {
      if ((b(k) & 0xC0) != 0x80) fail(kInvalidUtf8, where_);
      cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, below 0x800, so it is an overlong form; ED A0 80 decodes to
    // 0xD800, a surrogate; both fail.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      fail(kInvalidUtf8, where_);
    peeked_ = cp;
    peeked_len_ = len;
  }

  [[noreturn]] void fail(std::string_view pattern, Position at) {
    throw ParseError{format(pattern, {std::to_string(at.line), std::to_string(at.column)})};
  }

  // The character at the current position is not allowed here (or the text ended too early).
  [[noreturn]] void fail_here() {
    // At the end of the text, the message speaks of the early end instead of naming a character.
    const char32_t cp = peek();
    if (cp == kEnd) fail(kUnexpectedEnd, where_);
    throw ParseError{
        format(kInvalidCharacter, {describe(cp), std::to_string(where_.line), std::to_string(where_.column)})};
  }

  void expect(char32_t cp) {
    if (peek() != cp) fail_here();
    advance();
  }

  void expect_word(std::string_view word) {
    // The letters are checked one at a time, so "nul" followed by other text reports the first
    // wrong character, or an unexpected end.
    for (const char ch : word) expect(static_cast<unsigned char>(ch));
  }

  void skip_space() {
    for (;;) {
      const char32_t cp = peek();
      if (cp != kEnd && is_white_space(cp)) {
        advance();
      } else if (cp == '/') {
        advance();
        if (peek() == '*') {
          advance();
          skip_block_comment();
        } else if (peek() == '/') {
          advance();
          while (peek() != kEnd && !is_line_terminator(peek())) advance();
        } else {
          fail_here();
        }
      } else {
        return;
      }
    }
  }

  void skip_block_comment() {
    for (;;) {
      const char32_t cp = peek();
      if (cp == kEnd) fail_here();
      advance();
      if (cp == '*' && peek() == '/') {
        advance();
        return;
      }
    }
  }

  json parse_value(std::size_t depth) {
    // The first character picks the kind of value; anything not listed goes to parse_number,
    // including signs, '.', digits, 'I', 'N' and the end of text, and parse_number rejects what is
    // not a number.
    switch (peek()) {
      case '{':
        return parse_object(depth);
      case '[':
        return parse_array(depth);
      case '"':
      case '\'':
        return json(parse_string());
      case 'n':
        expect_word("null");
        return json(nullptr);
      case 't':
        expect_word("true");
        return json(true);
      case 'f':
        expect_word("false");
        return json(false);
      default:
        return parse_number();
    }
  }

  void enter(std::size_t depth) {
    // The check runs before the bracket is consumed, so the error points at the bracket that would
    // go too deep; the outermost value has depth 0.
    if (depth >= json5_max_depth) {
      throw ParseError{format(
          kTooDeep, {std::to_string(json5_max_depth), std::to_string(where_.line), std::to_string(where_.column)})};
    }
    advance();
  }

  json parse_object(std::size_t depth) {
    enter(depth);
    json object = json::object();
    for (;;) {
      skip_space();
      // Testing for '}' before each key lets the object be empty and lets a trailing comma stand
      // before the brace.
      if (peek() == '}') break;
      std::string key = parse_key();
      skip_space();
      expect(':');
      skip_space();
      // A repeated key overwrites the earlier value, so the last one wins.
      object[std::move(key)] = parse_value(depth + 1);
      skip_space();
      // Without a comma the members end, and expect('}') then reports whatever stands there
      // instead.
      if (peek() != ',') break;
      advance();
    }
    expect('}');
    return object;
  }

  json parse_array(std::size_t depth) {
    enter(depth);
    json array = json::array();
    for (;;) {
      skip_space();
      // As with objects, this allows an empty array and a trailing comma.
      if (peek() == ']') break;
      array.push_back(parse_value(depth + 1));
      skip_space();
      if (peek() != ',') break;
      advance();
    }
    expect(']');
    return array;
  }

  std::string parse_key() {
    const char32_t cp = peek();
    if (cp == '"' || cp == '\'') return parse_string();
    if (cp == '\\' || (cp != kEnd && is_identifier_start(cp))) return parse_identifier();
    fail_here();
  }

  // IdentifierName; each \uXXXX escape must itself be a character allowed at its place.
  std::string parse_identifier() {
    std::string name;
    for (bool first = true;; first = false) {
      char32_t cp = peek();
      if (cp == '\\') {
        const Position at = where_;
        advance();
        expect('u');
        cp = read_hex(4);
        // Escaped characters get the same start or part test as literal ones, and surrogate values
        // are also refused; the error points at the backslash.
        if (!(first ? is_identifier_start(cp) : is_identifier_part(cp)) || is_high_surrogate(cp) ||
            is_low_surrogate(cp)) {
          fail(kInvalidIdentifier, at);
        }
      } else if (cp != kEnd && (first ? is_identifier_start(cp) : is_identifier_part(cp))) {
        advance();
      } else {
        return name;
      }
      append_utf8(name, cp);
    }
  }

  char32_t read_hex(int count) {
    char32_t value = 0;
    for (int i = 0; i < count; ++i) {
      const char32_t cp = peek();
      const int digit = cp == kEnd ? -1 : hex_value(cp);
      if (digit < 0) fail_here();
      advance();
      // Example: "4e" gives 4*16+14 = 78.
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  // Builds string contents from code points; \u escapes may deliver UTF-16 surrogates, which pair up
  // when a high one is directly followed by a low one (line continuations in between add nothing).
  class StringBuilder {
   public:
    void add(char32_t cp) {
      if (pending_high_ != 0) {
        const char32_t high = std::exchange(pending_high_, 0);
        if (is_low_surrogate(cp)) {
          append_utf8(out_, 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00));
          return;
        }
        append_utf8(out_, kReplacement);
      }
      if (is_high_surrogate(cp)) {
        pending_high_ = cp;
      } else {
        append_utf8(out_, is_low_surrogate(cp) ? kReplacement : cp);
      }
    }
    std::string finish() {
      if (pending_high_ != 0) append_utf8(out_, kReplacement);
      pending_high_ = 0;
      return std::move(out_);
    }

   private:
    std::string out_;
    char32_t pending_high_ = 0;
  };

  std::string parse_string() {
    const char32_t quote = peek();
    advance();
    StringBuilder contents;
    for (;;) {
      const char32_t cp = peek();
      if (cp == quote) {
        advance();
        return contents.finish();
      }
      // Only a raw LF or CR ends a string with an error; U+2028 and U+2029 may appear unescaped
      // and are kept as content.
      if (cp == kEnd || cp == '\n' || cp == '\r') fail_here();
      advance();
      if (cp == '\\') {
        read_escape(contents);
      } else {
        contents.add(cp);
      }
    }
  }

  // After a reverse solidus inside a string.
  void read_escape(StringBuilder& contents) {
    const char32_t cp = peek();
    // Octal escapes do not exist in JSON5; \0 is the only escape starting with a digit.
    if (cp == kEnd || (is_digit(cp) && cp != '0')) fail_here();
    advance();
    switch (cp) {
      case 'b':
        return contents.add('\b');
      case 'f':
        return contents.add('\f');
      case 'n':
        return contents.add('\n');
      case 'r':
        return contents.add('\r');
      case 't':
        return contents.add('\t');
      case 'v':
        return contents.add('\v');
      case '0':
        // \0 followed by a digit would look like an octal escape, so it is refused.
        if (is_digit(peek())) fail_here();
        return contents.add('\0');
      case 'x':
        return contents.add(read_hex(2));
      case 'u':
        return contents.add(read_hex(4));
      case '\r':
        // Line continuation; CRLF counts as one terminator.
        if (peek() == '\n') advance();
        return;
      case '\n':
      case kLineSeparator:
      case kParagraphSeparator:
        return;  // line continuation
      default:
        return contents.add(cp);
    }
  }

  json parse_number() {
    bool negative = false;
    // A '+' or '-' may precede any number, including Infinity and NaN; the sign on NaN is read but
    // has no effect.
    if (peek() == '+' || peek() == '-') {
      negative = peek() == '-';
      advance();
    }
    const char32_t first = peek();
    if (first == 'I') {
      expect_word("Infinity");
      return json(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    }
    if (first == 'N') {
      expect_word("NaN");
      return json(std::numeric_limits<double>::quiet_NaN());
    }
    // After a leading 0, x or X starts hex. Otherwise digits holds "0" and only a fraction or
    // exponent may follow; further digits, as in "01", are left for the next reader, which rejects
    // them.
    if (first == '0') {
      advance();
      if (peek() == 'x' || peek() == 'X') {
        advance();
        return parse_hex(negative);
      }
      return parse_decimal(negative, "0");
    }
    if (first == '.' || is_digit(first)) return parse_decimal(negative, "");
    fail_here();
  }

  void take_digits(std::string& digits) {
    while (is_digit(peek())) {
      digits.push_back(static_cast<char>(peek()));
      advance();
    }
  }

  // After an optional sign; `digits` holds a leading "0" that was already consumed.
  json parse_decimal(bool negative, std::string digits) {
    bool integral = true;
    // take_digits runs only when no leading 0 was passed, so digits after a 0 are never collected
    // here.
    if (digits.empty()) take_digits(digits);
    if (peek() == '.') {
      integral = false;
      const bool leading = digits.empty();
      digits.push_back('.');
      advance();
      // A digit is needed on at least one side of the point: ".5" and "5." pass, but "." alone
      // fails.
      if (leading && !is_digit(peek())) fail_here();
      take_digits(digits);
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      digits.push_back('e');
      advance();
      if (peek() == '+' || peek() == '-') {
        digits.push_back(static_cast<char>(peek()));
        advance();
      }
      // An exponent needs at least one digit, so "1e" and "1e+" fail.
      if (!is_digit(peek())) fail_here();
      take_digits(digits);
    }
    if (integral) {
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (const char ch : digits) {
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Overflow is tested before multiplying, so the value fits only while magnitude*10+digit
        // stays within 2^64-1; "18446744073709551616" (2^64) falls through to a double.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          fits = false;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      if (fits) return integer(negative, magnitude, digits);
    }
    const double value = to_double(digits);
    return json(negative ? -value : value);
  }

  json parse_hex(bool negative) {
    std::string digits = "0x";
    std::uint64_t magnitude = 0;
    bool fits = true;
    while (peek() != kEnd && hex_value(peek()) >= 0) {
      const auto digit = static_cast<std::uint64_t>(hex_value(peek()));
      // Once a digit would shift bits out of 64, fits turns false and magnitude is no longer used;
      // strtod then reads the whole text, "0x" included, as a hexadecimal double.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() >> 4)) fits = false;
      magnitude = magnitude << 4 | digit;
      digits.push_back(static_cast<char>(peek()));
      advance();
    }
    // "0x" with no digits after it fails at the character following the x.
    if (digits.size() == 2) fail_here();
    if (fits) return integer(negative, magnitude, digits);
    const double value = to_double(digits);
    return json(negative ? -value : value);
  }

  // An integer that fits 64 bits stays exact (unsigned unless it is below zero); a negative one below the
  // signed range becomes a double.
  static json integer(bool negative, std::uint64_t magnitude, const std::string& digits) {
    // Zero with a minus sign, as in "-0", stays the unsigned integer 0.
    if (!negative || magnitude == 0) return json(magnitude);
    constexpr auto min_magnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    // Example: -5 gives int64 -5. A magnitude of 2^63 is one past int64 max, so it gets int64 min
    // directly; anything larger becomes a negated double.
    if (magnitude < min_magnitude) return json(-static_cast<std::int64_t>(magnitude));
    if (magnitude == min_magnitude) return json(std::numeric_limits<std::int64_t>::min());
    return json(-to_double(digits));
  }

  // text_ is a view, so the text must outlive the Parser, as it does within parse_json5.
  std::string_view text_;
  std::size_t pos_ = 0;
  Position where_;
  // This flag records that the last code point advanced over was a CR, so a following LF is not
  // counted as a second line.
  bool after_cr_ = false;
  char32_t peeked_ = 0;
  std::size_t peeked_len_ = 0;
};

}  // namespace

Result<nlohmann::json> parse_json5(std::string_view text) {
  try {
    // Each call uses a fresh Parser. A ParseError thrown anywhere in the parse, including during
    // UTF-8 decoding, becomes the returned failure.
    return Parser(text).parse_document();
  } catch (const ParseError& error) {
    return fail(error.message);
  }
}

}  // namespace support
