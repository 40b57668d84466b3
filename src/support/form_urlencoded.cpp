/*
 * Reads and writes application/x-www-form-urlencoded text. parse_form_urlencoded cuts the bytes at
 * each '&', splits each piece at its first '=', and decodes both halves with decode_component.
 * form_urlencode and serialize_form_urlencoded both go through append_form_encoded, which replaces
 * invalid UTF-8 before percent-encoding.
 */
#include "support/form_urlencoded.h"

#include "support/text.h"
#include "support/url.h"

namespace support {

namespace {

std::string decode_component(std::string_view bytes) {
  // Plus becomes space before percent decoding, so a plus written as %2B survives as '+' while a
  // bare '+' becomes a space.
  std::string spaced(bytes);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return decode_utf8_lossy(percent_decode(spaced));
}

void append_form_encoded(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    append_percent_encoded(out, text, PercentEncodeSet::Form, true);
  } else {
    append_percent_encoded(out, decode_utf8_lossy(text), PercentEncodeSet::Form, true);
  }
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view bytes) {
  FormPairs pairs;
  std::size_t start = 0;
  // Using <= lets the loop also see the piece after a trailing '&' and the empty input; both are
  // empty pieces and are skipped, so "a&&b&" yields just two pairs, each with an empty value.
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('&', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view piece = bytes.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(decode_component(piece), std::string());
      } else {
        pairs.emplace_back(decode_component(piece.substr(0, eq)), decode_component(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  append_form_encoded(out, text);
  return out;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (const FormPair& pair : pairs) {
    // The separator goes before every pair but the first; a pair whose sides both encode to
    // nothing still writes "=", so out is non-empty after it.
    if (!out.empty()) out.push_back('&');
    append_form_encoded(out, pair.first);
    out.push_back('=');
    append_form_encoded(out, pair.second);
  }
  return out;
}

}  // namespace support
