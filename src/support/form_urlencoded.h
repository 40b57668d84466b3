#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// One name/value pair of an application/x-www-form-urlencoded text, in order.
using FormPair = std::pair<std::string, std::string>;
using FormPairs = std::vector<FormPair>;

// The application/x-www-form-urlencoded parser of the WHATWG URL Standard:
// splits on "&" (empty pieces skipped), then on the first "=", reads "+" as a
// space, percent-decodes, and decodes UTF-8 with invalid sequences replaced by
// U+FFFD. Never fails.
FormPairs parse_form_urlencoded(std::string_view bytes);

// Encodes one name or value: A-Z a-z 0-9 * - . _ stay, a space becomes "+",
// every other byte becomes "%XX" (upper-case hex). Invalid UTF-8 in `text` is
// first replaced by U+FFFD, as the standard encodes scalar values only.
std::string form_urlencode(std::string_view text);

// name=value pairs joined with "&", each side encoded with form_urlencode.
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace support
