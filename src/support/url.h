#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/form_urlencoded.h"
#include "support/result.h"

namespace support {

// The percent-encode sets of the WHATWG URL Standard; each one contains the one
// before it, in this order, except that SpecialQuery only adds the apostrophe to
// Query and Path builds on Query.
enum class PercentEncodeSet {
  C0Control,     // C0 controls and everything above U+007E
  Fragment,      // + space " < > `
  Query,         // C0Control + space " # < >
  SpecialQuery,  // Query + '
  Path,          // Query + ? ` { }
  Userinfo,      // Path + / : ; = @ [ \ ] ^ |
  Component,     // Userinfo + $ % & + ,
  Form,          // Component + ! ' ( ) ~
};

// Percent-encodes every byte of `bytes` that is in `set` (bytes >= 0x80 always
// are) as "%XX" with upper-case hex digits. With `space_as_plus`, a space
// becomes "+" instead.
std::string percent_encode(std::string_view bytes, PercentEncodeSet set, bool space_as_plus = false);
void append_percent_encoded(std::string& out, std::string_view bytes, PercentEncodeSet set, bool space_as_plus = false);

// Replaces every "%" followed by two hex digits with that byte; any other "%"
// stays as it is. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// UTF-8 decoding as the WHATWG Encoding Standard does it ("UTF-8 decode without
// BOM"): each maximal invalid subsequence becomes one U+FFFD, a BOM is kept.
std::string decode_utf8_lossy(std::string_view bytes);

// A URL as the WHATWG URL Standard defines it, always held in its parsed,
// normalised form. Getters named after the URL API (href, protocol, host, ...)
// give the same texts as the URL class of browsers and Node.
class Url {
 public:
  // Parses an absolute URL. Leading and trailing C0 controls and spaces are
  // ignored, tabs and newlines anywhere are removed. Input that is not valid
  // UTF-8 is read with invalid sequences replaced by U+FFFD. On failure the
  // message is a short description such as "relative URL without a base",
  // "invalid port number" or "invalid international domain name".
  static Result<Url> parse(std::string_view input);
  // Parses `input` as a reference relative to `base`.
  static Result<Url> parse(std::string_view input, const Url& base);

  // The serialization: scheme, "//", user information, host, port, path, "?"
  // query, "#" fragment as present.
  std::string href() const;
  std::string protocol() const;  // scheme + ":"
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // host:port (port only when it is not the scheme's default); "" without host.
  std::string host() const;
  // The serialized host ("example.com", "127.0.0.1", "[::1]"); "" without host.
  const std::string& hostname() const;
  std::string port() const;  // "" when the port is the default or absent
  std::optional<std::uint16_t> port_number() const { return port_; }
  std::string pathname() const;
  std::string search() const;  // "?query", or "" when the query is absent or empty
  std::string hash() const;    // "#fragment", or "" when the fragment is absent or empty
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The serialized origin: "scheme://host[:port]" for http, https, ws, wss and
  // ftp (and blob: URLs wrapping http or https), "null" for everything else.
  std::string origin() const;

  bool has_host() const { return host_.has_value(); }
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_; }

  // The pathname setter of the URL API: `path` is parsed as a path and replaces
  // the whole path ("." and ".." segments resolved, characters of the path
  // percent-encode set encoded; "" gives "/" on http and https). No effect on a
  // URL with an opaque path (such as mailto:x).
  void set_pathname(std::string_view path);
  // The search setter: "" removes the query; otherwise one leading "?" is
  // dropped and the rest, percent-encoded, becomes the query.
  void set_search(std::string_view search);
  // The hash setter: "" removes the fragment; otherwise one leading "#" is
  // dropped and the rest, percent-encoded, becomes the fragment.
  void set_hash(std::string_view hash);
  // Sets the query to `query` exactly as given (no "?" is dropped; "" gives an
  // empty query, serialized as a lone "?"), percent-encoded where needed;
  // nullopt removes it.
  void set_query(std::optional<std::string_view> query);
  // Same for the fragment, with the fragment percent-encode set.
  void set_fragment(std::optional<std::string_view> fragment);
  // Appends application/x-www-form-urlencoded pairs to the query, after an "&"
  // when the query already holds something; existing text is left unchanged.
  void append_query_pairs(const FormPairs& pairs);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  Url() = default;
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialized host
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // segments; an opaque path is the single element
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace support
