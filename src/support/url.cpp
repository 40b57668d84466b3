/*
 * Parses and serializes URLs the way the WHATWG URL Standard describes. Url::parse cleans the
 * input with prepare_input, then runs UrlParser::run, a byte-level state machine that fills the
 * Url's scheme, credentials, host, port, path segments, query and fragment. Hosts go through
 * parse_host, which hands them to the IPv6, opaque-host, IDNA domain or IPv4 parser. The setters
 * copy the Url, run the machine on the copy from a fixed starting state, and keep the copy only if
 * the run succeeds. The getters and href build their strings from the stored fields.
 */
#include "support/url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "support/form_urlencoded.h"
#include "support/text.h"

namespace support {

namespace {

// Failure descriptions; they fill "Invalid URL: {}" and the like.
constexpr const char* kRelativeWithoutBase = "relative URL without a base";
constexpr const char* kRelativeWithOpaqueBase = "relative URL with a cannot-be-a-base base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainCharacter = "invalid domain character";
constexpr const char* kInvalidIdn = "invalid international domain name";

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alnum(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// Expects a character already checked with is_ascii_hex. Anything else falls through to the
// uppercase branch.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The sets nest. C0Control is inside Fragment, and Query is inside SpecialQuery and inside Path,
// then Userinfo, then Component, then Form. Bytes outside printable ASCII are encoded in every
// set, which includes every byte of a multi-byte UTF-8 character. For example, "'" is encoded
// under SpecialQuery but not under Query.
bool in_encode_set(unsigned char b, PercentEncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::C0Control:
      return false;
    case PercentEncodeSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case PercentEncodeSet::Query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case PercentEncodeSet::SpecialQuery:
      return in_encode_set(b, PercentEncodeSet::Query) || b == '\'';
    case PercentEncodeSet::Path:
      return in_encode_set(b, PercentEncodeSet::Query) || b == '?' || b == '`' || b == '{' || b == '}';
    case PercentEncodeSet::Userinfo:
      return in_encode_set(b, PercentEncodeSet::Path) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
    case PercentEncodeSet::Component:
      return in_encode_set(b, PercentEncodeSet::Userinfo) || (b >= '$' && b <= '&') || b == '+' || b == ',';
    case PercentEncodeSet::Form:
      return in_encode_set(b, PercentEncodeSet::Component) || b == '!' || (b >= '\'' && b <= ')') || b == '~';
  }
  return true;
}

// Uses uppercase hex digits. A space under the Path set becomes "%20".
void append_encoded_byte(std::string& out, unsigned char b, PercentEncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_encode_set(b, set)) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

// Returns -1 for schemes with no default, which no parsed port (0..65535) can equal.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_forbidden_host_code_point(unsigned char c) {
  // The explicit length of 17 keeps the leading NUL in the set. Built from the bare literal, the
  // view would end at that NUL.
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// True for "c:", "c:/x" and "C|\\y", but false for "c:x", where the third character is not a
// separator.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}


// Matches the percent-encoded dot in any case, so "%2E" counts as ".".
bool is_single_dot_segment(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") ||
         iequals_ascii(s, "%2e%2e");
}

// Always returns at least one part. "" gives {""} and "a." gives {"a", ""}, so callers can use
// back() safely.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser. Values are capped just above 2^32: anything larger
// fails the address anyway, and the cap keeps long digit runs from overflowing.
struct Ipv4Number {
  // False when the text is not a number in the radix its prefix picks.
  bool ok = false;
  std::uint64_t value = 0;
};
// "0x" or "0X" selects hex, a leading 0 followed by more characters selects octal, and anything
// else is decimal. So "0x7f" is 127, "010" is 8 and "0" is 0. A bare "0x" is valid and equals 0,
// while "" and "09" fail.
Ipv4Number parse_ipv4_number(std::string_view input) {
  if (input.empty()) return {};
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return {true, 0};
  // kCap is 2^32 + 1. Any larger value is clamped to it, and since every later check limits values
  // to at most 2^32, a clamped value still fails.
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (const char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return {};
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kCap) value = kCap;
  }
  return {true, value};
}

// Decides whether a host must be read as IPv4. One trailing empty label is dropped first.
// "example.1" and "1.2.3.4." are true, and so is "foo.0x", because "0x" parses as a number. "a.b"
// and "." are false.
bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (const char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).ok;
}

Result<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const Ipv4Number n = parse_ipv4_number(part);
    if (!n.ok) return fail(kInvalidIpv4);
    numbers.push_back(n.value);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(kInvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading colon must be "::". compress records where the zero gap goes.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kInvalidIpv6);
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail(kInvalidIpv6);
    if (at(p) == ':') {
      if (compress) return fail(kInvalidIpv6);
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Reads up to four hex digits. A fifth digit is then neither ':' nor the end, so "12345::"
    // fails at the check below.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // An embedded IPv4 tail is read again from the start of its digits. It needs piece to be at
    // most 6 so that two pieces are left for it. Each decimal number must be 0..255 with no
    // leading zero ("01" fails), two numbers fill one piece, and there must be exactly four
    // numbers.
    if (at(p) == '.') {
      if (length == 0) return fail(kInvalidIpv6);
      p -= length;
      if (piece > 6) return fail(kInvalidIpv6);
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail(kInvalidIpv6);
          }
        }
        if (!is_ascii_digit(at(p))) return fail(kInvalidIpv6);
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail(kInvalidIpv6);
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail(kInvalidIpv6);
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(kInvalidIpv6);
      break;
    }
    // A single ':' must be followed by more input. A ':' right after it is picked up as "::" on
    // the next pass.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return fail(kInvalidIpv6);
    } else if (at(p) != -1) {
      return fail(kInvalidIpv6);
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after "::" to the end of the array and leaves zeros in the gap. For
  // "1::2", compress is 1 and piece is 2, so one swap puts the 2 in address[7]. Without "::",
  // exactly eight pieces are needed.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(kInvalidIpv6);
  }

  // Serialization: the first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> run_start;
  // Starting at 1 means only runs of two or more zero pieces count, and the strict > keeps the
  // first of several equal runs. For 1:0:0:2:0:0:0:3, the run at index 4 with length 3 is chosen,
  // giving "[1:0:0:2::3]".
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (run_start && i == *run_start) {
      // A run at index 0 has no ':' written before it, so it needs both colons. Later runs follow
      // a piece that already wrote one.
      out += (i == 0) ? "::" : ":";
      i += run_length - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      // Leading zero digits are dropped, but the last digit is always written, so a zero piece
      // prints as "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Rejects forbidden host code points and encodes only with the C0Control set, so non-ASCII bytes
// become %XX and "%" is kept as written.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return fail(kInvalidDomainCharacter);
  }
  return percent_encode(input, PercentEncodeSet::C0Control);
}

const UIDNA* uts46() {
  // The options the URL Standard asks of UTS #46 ToASCII: nontransitional,
  // CheckBidi and CheckJoiners on, STD3 rules off. CheckHyphens and
  // VerifyDnsLength are off too; ICU always checks them, so their errors are
  // masked out below. The instance is immutable and shared by all threads.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    // A failed open caches the null pointer as well. Every later non-plain name then fails as an
    // invalid international domain name, with no retry.
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Bits for the hyphen and length checks. Only error bits outside this mask make a name fail.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

Result<std::string> domain_to_ascii(const std::string& domain) {
  // All-ASCII names without an "xn--" label only need lower-casing: UTS #46
  // maps nothing else in ASCII when STD3 rules are off.
  bool plain_ascii = true;
  for (const char c : domain) plain_ascii = plain_ascii && static_cast<unsigned char>(c) < 0x80;
  // An "xn--" label in any case sends the name to ICU so that the label gets checked. For example,
  // "EXAMPLE.com" is lower-cased here to "example.com", but "XN--a.com" goes through uidna.
  if (plain_ascii) {
    for (const std::string_view label : split_on_dots(domain)) {
      if (label.size() >= 4 && iequals_ascii(label.substr(0, 4), "xn--")) plain_ascii = false;
    }
  }
  std::string result;
  if (plain_ascii) {
    result.reserve(domain.size());
    for (const char c : domain) result.push_back(ascii_lower(c));
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return fail(kInvalidIdn);
    // The first buffer is four times the input plus 64 bytes. On U_BUFFER_OVERFLOW_ERROR, ICU
    // reports the length it needs, and the second attempt uses that plus one. A failure on the
    // second attempt reaches the check below.
    result.resize(domain.size() * 4 + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                    result.data(), static_cast<int32_t>(result.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        result.resize(static_cast<std::size_t>(length) + 1);
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return fail(kInvalidIdn);
      result.resize(static_cast<std::size_t>(length));
      break;
    }
  }
  // Both branches go through these checks. An empty name fails, and so does a result holding a
  // forbidden domain code point, such as a space or "%".
  if (result.empty()) return fail(kEmptyHost);
  for (const char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return fail(kInvalidDomainCharacter);
  }
  return result;
}

// The host parser; the result is the serialized host.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(kInvalidIpv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  Result<std::string> ascii = domain_to_ascii(decode_utf8_lossy(percent_decode(input)));
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// Input prepared for the state machine: valid UTF-8, tabs and newlines removed,
// and for a fresh parse leading and trailing C0 controls and spaces trimmed.
std::string prepare_input(std::string_view raw, bool trim_c0) {
  std::string decoded;
  if (!is_valid_utf8(raw)) {
    decoded = decode_utf8_lossy(raw);
    raw = decoded;
  }
  if (trim_c0) {
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  }
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

// The basic URL parser of the WHATWG URL Standard, working on the bytes of
// UTF-8 input: every code point it treats specially is ASCII, and the bytes of
// other code points are all percent-encoded one by one wherever they land.
class UrlParser {
 public:
  // One value per state of the basic URL parser. run begins at SchemeStart, or at the override the
  // setters pass.
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // Runs the state machine over `input` into `url`. `override` is the state
  // override of the setters (path start, query or fragment only).
  static Status run(const std::string& input, const Url* base, Url& url, std::optional<State> override);

 private:
  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 && is_normalized_windows_drive_letter(url.path_[0])) return;
    if (!url.path_.empty()) url.path_.pop_back();
  }
};

Status UrlParser::run(const std::string& input, const Url* base, Url& url, std::optional<State> override) {
  State state = override.value_or(State::SchemeStart);
  std::string buffer;
  // at_sign_seen and password_token_seen carry the userinfo split across several "@" characters.
  // inside_brackets stops colons in an IPv6 literal from starting a port.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
  // Position n and beyond read as -1, which marks the end of input.
  auto at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : -1;
  };
  // Looks at the text after position p, not at p itself.
  auto remaining_starts_with = [&](std::ptrdiff_t p, std::string_view s) {
    return std::string_view(input).substr(static_cast<std::size_t>(p + 1)).substr(0, s.size()) == s;
  };
  auto rest_from = [&](std::ptrdiff_t p) { return std::string_view(input).substr(static_cast<std::size_t>(p)); };

  // A state that wants to read the current byte again does --p before the ++p. The end marker at p
  // == n is always processed before the loop stops, and it is processed again if a state steps
  // back from it.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme_ = buffer;
          buffer.clear();
          // file goes to File. A special scheme that matches the base's scheme may still be
          // relative. A non-special scheme followed by "/" skips that slash into PathOrAuthority.
          // Anything else starts an opaque path with one empty segment to fill.
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (url.is_special() && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, "/")) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path_ = true;
            url.path_.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          // No ':' ended a scheme, as in "foo/bar", so parsing starts over at position 0 without a
          // scheme. Setting p to -1 makes the next ++p land on 0.
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return fail(kRelativeWithoutBase);
        // A base with an opaque path only accepts input that is a bare fragment, such as "#x", and
        // that input keeps the base's path and query.
        if (base->opaque_path_ && c != '#') return fail(kRelativeWithOpaqueBase);
        if (base->opaque_path_) {
          url.scheme_ = base->scheme_;
          url.opaque_path_ = true;
          url.path_ = base->path_;
          url.query_ = base->query_;
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(p, "/")) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      // Starts from the base. For a path, the base query and last segment are dropped before the
      // new text is parsed, so base path [x, y] with input "z" gives /x/z. Empty input keeps the
      // base's query but not its fragment.
      case State::Relative:
        url.scheme_ = base->scheme_;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != -1) {
            url.query_.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        // Two slashes start a new authority. A single slash keeps the base's credentials, host and
        // port, and replaces the whole path.
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::Path;
          --p;
        }
        break;

      // Special schemes accept missing or extra slashes, so "http:example.com" still reaches
      // Authority. Any further slashes or backslashes are skipped in the next state.
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, "/")) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      // Each "@" flushes the buffer into the userinfo. When a later "@" appears, the earlier one
      // is kept as "%40", so "a@b@c" gives username "a%40b" and host "c". The first ":" splits the
      // username from the password, and later colons are kept in the password.
      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded_byte(password_token_seen ? url.password_ : url.username_, static_cast<unsigned char>(b),
                                PercentEncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(kEmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(kEmptyHost);
          Result<std::string> host = parse_host(buffer, !url.is_special());
          if (!host) return fail(host.error());
          url.host_ = std::move(host.value());
          buffer.clear();
          state = State::Port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          --p;
          if (url.is_special() && buffer.empty()) return fail(kEmptyHost);
          Result<std::string> host = parse_host(buffer, !url.is_special());
          if (!host) return fail(host.error());
          url.host_ = std::move(host.value());
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return fail(kInvalidPort);
            }
            if (static_cast<int>(port) == default_port(url.scheme_)) {
              url.port_.reset();
            } else {
              url.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(kInvalidPort);
        }
        break;

      case State::File:
        url.scheme_ = "file";
        url.host_ = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != -1) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(rest_from(p))) {
              shorten_path(url);
            } else {
              url.path_.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(rest_from(p)) && !base->path_.empty() &&
                is_normalized_windows_drive_letter(base->path_[0])) {
              url.path_.push_back(base->path_[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // A drive letter where the host would be ("file://C:/") is the
            // first path segment; the buffer carries over into the path state.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host_ = std::string();
            state = State::PathStart;
          } else {
            Result<std::string> host = parse_host(buffer, false);
            if (!host) return fail(host.error());
            // The host "localhost" is stored as an empty host.
            url.host_ = *host == "localhost" ? std::string() : std::move(host.value());
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        // Special schemes take one slash or backslash and move on. For other schemes, "?" and "#"
        // are handled here unless a setter started the run.
        if (url.is_special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!override && c == '?') {
          url.query_ = std::string();
          state = State::Query;
        } else if (!override && c == '#') {
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != -1) {
          state = State::Path;
          if (c != '/') --p;
        } else if (override && !url.host_) {
          url.path_.emplace_back();
        }
        break;

      case State::Path:
        // A segment ends here. ".." removes one segment and "." adds nothing. When no slash
        // follows, both leave an empty last segment, so "/a/b/.." gives "/a/". A first segment
        // "C|" in a file URL becomes "C:". During setter runs, "?" and "#" are encoded into the
        // path.
        if (c == -1 || c == '/' || (url.is_special() && c == '\\') || (!override && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (url.is_special() && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url.path_.emplace_back();
          } else {
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          append_encoded_byte(buffer, static_cast<unsigned char>(c), PercentEncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != -1) {
          // Only the C0Control set applies, so spaces and most ASCII stay raw in an opaque path.
          append_encoded_byte(url.path_[0], static_cast<unsigned char>(c), PercentEncodeSet::C0Control);
        }
        break;

      case State::Query:
        // Raw bytes are collected and encoded all at once. "'" is encoded only for special
        // schemes. During setter runs, "#" stays in the query and is encoded.
        if ((!override && c == '#') || c == -1) {
          append_percent_encoded(*url.query_, buffer,
                                 url.is_special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Fragment:
        // Everything up to the end goes into the fragment. A later "#" is kept raw, because the
        // Fragment set does not encode it.
        if (c != -1) append_encoded_byte(*url.fragment_, static_cast<unsigned char>(c), PercentEncodeSet::Fragment);
        break;
    }
    if (p >= n) break;
  }
  return ok_status();
}

std::string percent_encode(std::string_view bytes, PercentEncodeSet set, bool space_as_plus) {
  std::string out;
  append_percent_encoded(out, bytes, set, space_as_plus);
  return out;
}

// With space_as_plus set, a space becomes "+" before the set is checked.
void append_percent_encoded(std::string& out, std::string_view bytes, PercentEncodeSet set, bool space_as_plus) {
  out.reserve(out.size() + bytes.size());
  for (const char c : bytes) {
    if (space_as_plus && c == ' ') {
      out.push_back('+');
    } else {
      append_encoded_byte(out, static_cast<unsigned char>(c), set);
    }
  }
}

// A "%" without two hex digits after it is copied as written, so "%zz" stays "%zz", while "%41b"
// becomes "Ab". The decoded bytes can be anything, so parse_host repairs their UTF-8 afterwards.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Needed continuation bytes and the allowed range of the first one, as in
    // the UTF-8 decoder of the Encoding Standard.
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      // A byte that cannot start a sequence becomes one replacement character on its own.
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t seen = 0;
    std::size_t j = i + 1;
    while (seen < needed && j < bytes.size()) {
      const unsigned char b = static_cast<unsigned char>(bytes[j]);
      if (b < lower || b > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++seen;
      ++j;
    }
    // A broken or cut-off sequence becomes one replacement character. j stops at the byte that
    // broke it, so that byte is read again as a possible lead. E2 82 41 gives one replacement
    // followed by "A".
    if (seen == needed) {
      out.append(bytes.substr(i, j - i));
    } else {
      out.append(kReplacement);
    }
    i = j;
  }
  return out;
}

// With no base, relative input fails.
Result<Url> Url::parse(std::string_view input) {
  Url url;
  const Status status = UrlParser::run(prepare_input(input, true), nullptr, url, std::nullopt);
  if (!status) return fail(status.error());
  return url;
}

Result<Url> Url::parse(std::string_view input, const Url& base) {
  Url url;
  const Status status = UrlParser::run(prepare_input(input, true), &base, url, std::nullopt);
  if (!status) return fail(status.error());
  return url;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

// The credentials and "@" appear only if the username or the password is set, and the ":" only if
// the password is set. The port appears only when it differs from the default, since a default
// port is not stored.
std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without the "/." a path starting with "//" would read back as a host.
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
  if (!host_) return std::string();
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

// With no host, it returns a reference to a static empty string, which stays valid after the call.
const std::string& Url::hostname() const {
  static const std::string kEmpty;
  return host_ ? *host_ : kEmpty;
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const {
  // An opaque path is its single stored segment. Otherwise each segment gets a "/" in front of it,
  // and an empty path gives "".
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const std::string& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  // An empty query and a missing query both give "".
  if (!query_ || query_->empty()) return std::string();
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return std::string();
  return "#" + *fragment_;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    Result<Url> inner = Url::parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    return scheme_ + "://" + host();
  }
  return "null";
}

namespace {

// An opaque path may not end in spaces once nothing follows it: the space
// would be lost when the serialization is parsed again.
void strip_trailing_spaces_from_opaque_path(bool opaque, std::vector<std::string>& path,
                                            const std::optional<std::string>& query,
                                            const std::optional<std::string>& fragment) {
  if (!opaque || query || fragment || path.empty()) return;
  while (!path[0].empty() && path[0].back() == ' ') path[0].pop_back();
}

}  // namespace

void Url::set_pathname(std::string_view path) {
  // Does nothing for opaque paths. The run starts at PathStart with the path cleared, and the
  // input is not trimmed.
  if (opaque_path_) return;
  Url edited = *this;
  edited.path_.clear();
  if (UrlParser::run(prepare_input(path, false), nullptr, edited, UrlParser::State::PathStart)) {
    *this = std::move(edited);
  }
}

void Url::set_query(std::optional<std::string_view> query) {
  // Removing the query can leave an opaque path as the end of the URL, so its trailing spaces are
  // stripped then.
  if (!query) {
    query_.reset();
    strip_trailing_spaces_from_opaque_path(opaque_path_, path_, query_, fragment_);
    return;
  }
  Url edited = *this;
  // The run starts from an empty query on the copy, so the new text replaces the old query instead
  // of being added to it.
  edited.query_ = std::string();
  if (UrlParser::run(prepare_input(*query, false), nullptr, edited, UrlParser::State::Query)) {
    *this = std::move(edited);
  }
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (!fragment) {
    fragment_.reset();
    strip_trailing_spaces_from_opaque_path(opaque_path_, path_, query_, fragment_);
    return;
  }
  Url edited = *this;
  edited.fragment_ = std::string();
  if (UrlParser::run(prepare_input(*fragment, false), nullptr, edited, UrlParser::State::Fragment)) {
    *this = std::move(edited);
  }
}

void Url::set_search(std::string_view search) {
  if (search.empty()) return set_query(std::nullopt);
  if (search.front() == '?') search.remove_prefix(1);
  set_query(search);
}

void Url::set_hash(std::string_view hash) {
  // An empty string removes the fragment, and one leading "#" is dropped, the same way set_search
  // handles "?".
  if (hash.empty()) return set_fragment(std::nullopt);
  if (hash.front() == '#') hash.remove_prefix(1);
  set_fragment(hash);
}

void Url::append_query_pairs(const FormPairs& pairs) {
  // An absent query becomes present. The "&" separator is added only when the existing query is
  // not empty.
  if (pairs.empty()) return;
  std::string query = query_.value_or(std::string());
  if (!query.empty()) query.push_back('&');
  query += serialize_form_urlencoded(pairs);
  // The serializer's output holds only characters no query set encodes.
  query_ = std::move(query);
}

}  // namespace support
