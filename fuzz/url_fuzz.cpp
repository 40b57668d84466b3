// Parses arbitrary bytes as a URL, alone and against a few bases, and checks
// that every serialization reads back as itself; also checks that the
// application/x-www-form-urlencoded reader and writer round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/form_urlencoded.h"
#include "support/url.h"

namespace {

void check_stable(const support::Url& url) {
  const std::string href = url.href();
  support::Result<support::Url> again = support::Url::parse(href);
  if (!again.ok() || again->href() != href) std::abort();
  // The getters are pieces of the serialization.
  if (href.find(url.pathname()) == std::string::npos || href.find(url.search()) == std::string::npos ||
      href.find(url.hash()) == std::string::npos || href.find(url.host()) == std::string::npos) {
    std::abort();
  }
  (void)url.origin();
}

void check_parse(std::string_view input, const support::Url* base) {
  support::Result<support::Url> url = base ? support::Url::parse(input, *base) : support::Url::parse(input);
  if (!url.ok()) {
    if (url.error().empty()) std::abort();
    return;
  }
  check_stable(*url);
  support::Url edited = *url;
  edited.set_search(input);
  check_stable(edited);
  edited.set_hash(input);
  check_stable(edited);
  edited.set_pathname(input);
  check_stable(edited);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  static const char* const kBases[] = {"http://u:p@h:8/a/b?q#f", "file:///C:/d/f", "sc://h/a/b", "sc:/a/b",
                                       "mailto:x@y"};
  check_parse(input, nullptr);
  static const auto bases = [] {
    std::vector<support::Url> parsed;
    for (const char* text : kBases) parsed.push_back(*support::Url::parse(text));
    return parsed;
  }();
  for (const support::Url& base : bases) check_parse(input, &base);
  // The part before the first NUL byte as a base for the part after it.
  const std::size_t split = input.find('\0');
  if (split != std::string_view::npos) {
    support::Result<support::Url> base = support::Url::parse(input.substr(0, split));
    if (base.ok()) check_parse(input.substr(split + 1), &*base);
  }

  const support::FormPairs pairs = support::parse_form_urlencoded(input);
  const std::string serialized = support::serialize_form_urlencoded(pairs);
  if (support::parse_form_urlencoded(serialized) != pairs) std::abort();
  if (support::serialize_form_urlencoded(support::parse_form_urlencoded(serialized)) != serialized) std::abort();
  return 0;
}
