/*
 * Saves, loads and removes one remembered sign-in as a JSON file in the app data directory. Saving
 * normalizes the site URL, checks the key prefix, stamps the record with the current version and
 * timestamp(), and writes it with write_file_secure. Loading reads at most kMaxFileBytes and turns
 * the parser's SAX events into a Node tree through TreeBuilder. decode_session then maps that tree
 * onto the four fields. A missing file, another version or another canonical site gives no account
 * rather than an error. Reading and decoding are kept apart so that a repeated member can be seen
 * and the first failure in text order is the one reported.
 */
#include "account/session_store.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "account/api_key.h"
#include "account/http.h"
#include "account/site_url.h"
#include "support/files.h"
#include "support/json_writer.h"
#include "support/platform.h"
#include "support/text.h"

namespace account {

namespace {

using nlohmann::json;

// Joined to the app data directory by login_session_path.
constexpr std::string_view kFileName = "login-session.json";
constexpr std::string_view kNoAppDataDir = "Could not locate app data dir: {}";
constexpr std::string_view kNoServiceKey = "Saved login session did not contain a Kavuro API key.";
constexpr std::string_view kCouldNotCreateDir = "Could not create session dir: {}";
constexpr std::string_view kCouldNotGenerate = "Could not generate login session JSON: {}";
constexpr std::string_view kNotValidJson = "Saved login session was not valid JSON: {}";
constexpr std::string_view kCouldNotRemove = "Could not remove login session {}: {}";

// A real session is well under a kilobyte. The commands run on the window's thread, so a file far
// beyond any session is refused before it is read rather than parsed for seconds.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

// kExpecting is named when the root is neither object nor array; kSized is named when the array
// form has too few items.
constexpr std::string_view kExpecting = "struct PersistedLoginSession";
constexpr std::string_view kSized = "struct PersistedLoginSession with 4 elements";
constexpr std::string_view kExpectedU8 = "u8";
constexpr std::string_view kNotUtf8 = "the account holds text that is not valid UTF-8";
// Deeper values cannot be a session; the limit also keeps the reader's stack small.
constexpr std::size_t kDepthLimit = 128;
// Stored in error by open() when the depth limit is reached.
constexpr std::string_view kTooDeep = "recursion limit exceeded";

// ---- Reading ---------------------------------------------------------------------------------
// The file is read into a tree that keeps every object member in text order, repeats included,
// so that a repeated member is caught and the first failure in the text is the one reported.

struct Node {
  // A Scalar keeps its value in scalar; Array and Object keep their children in items.
  enum class Kind { Scalar, Array, Object };
  Kind kind = Kind::Scalar;
  json scalar;
  // An array's items, or an object's member values with their names beside them.
  std::vector<Node> items;
  // Runs parallel to items for an object, so names[i] is the key of items[i]; it stays empty for
  // an array.
  std::vector<std::string> names;
};

// A SAX handler: each callback returns true to continue, and a false return makes sax_parse stop
// and return false, with error holding the reason.
class TreeBuilder : public nlohmann::json_sax<json> {
 public:
  // Filled by the first value, because slot() returns root while nothing is open.
  Node root;
  std::optional<std::string> error;

  bool null() override { return leaf(json(nullptr)); }
  bool boolean(bool value) override { return leaf(json(value)); }
  bool number_integer(number_integer_t value) override { return leaf(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return leaf(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return leaf(json(value)); }
  bool string(string_t& value) override { return leaf(json(std::move(value))); }
  bool binary(binary_t&) override { return leaf(json(nullptr)); }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  // The name is held until the member's value arrives, when slot() moves it into the parent's
  // names.
  bool key(string_t& name) override {
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string_view what = e.what();
    // Without the "[json.exception.parse_error.101] " tag.
    if (what.starts_with('[')) {
      // For "[json.exception.parse_error.101] syntax error ...", the "]" is at index 31, so 33
      // characters are dropped, including the following space.
      if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    error = std::string(what);
    return false;
  }

 private:
  // The place for the next value: the root, an array's next item or the member of the last key.
  Node& slot() {
    if (open_.empty()) return root;
    Node& parent = *open_.back();
    // Moving out of pending_key_ leaves it unspecified, but key() reassigns it before the next
    // member.
    if (parent.kind == Node::Kind::Object) parent.names.push_back(std::move(pending_key_));
    return parent.items.emplace_back();
  }
  bool leaf(json value) {
    slot().scalar = std::move(value);
    return true;
  }
  bool open(Node::Kind kind) {
    // open_ holds the containers opened and not yet closed; with 128 open, a 129th level is
    // refused.
    if (open_.size() >= kDepthLimit) {
      error = std::string(kTooDeep);
      return false;
    }
    // The container is attached to its parent through slot() before it becomes the innermost open
    // one.
    Node& node = slot();
    node.kind = kind;
    open_.push_back(&node);
    return true;
  }
  // The parser only calls end_object or end_array to match a start, so the innermost open
  // container is the one that ends; the node itself stays in the tree.
  bool close() {
    open_.pop_back();
    return true;
  }

  // Pointers stay valid: a container only grows while it is the innermost open one.
  std::vector<Node*> open_;
  std::string pending_key_;
};

// Rebuilds a plain JSON value. For objects, out[name] means a repeated member overwrites the
// earlier one, so the last occurrence wins at this level.
json to_value(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Scalar:
      return node.scalar;
    case Node::Kind::Array: {
      json out = json::array();
      for (const Node& item : node.items) out.push_back(to_value(item));
      return out;
    }
    case Node::Kind::Object:
      // Objects are built after the switch.
      break;
  }
  json out = json::object();
  for (std::size_t i = 0; i < node.items.size(); ++i) out[node.names[i]] = to_value(node.items[i]);
  return out;
}

// A container is described as an empty value of its own kind, so its children never appear in the
// message.
std::string describe(const Node& node) {
  if (node.kind == Node::Kind::Array) return support::describe_value(json::array());
  if (node.kind == Node::Kind::Object) return support::describe_value(json::object());
  return support::describe_value(node.scalar);
}

// Accepts an integer from 0 to 255. For example, 256 fails as an invalid value, -1 passes the
// signed branch and then fails its range check, and 1.0 or "1" fails as an invalid type.
support::Result<std::uint8_t> read_version(const Node& node) {
  const json& v = node.scalar;
  if (node.kind == Node::Kind::Scalar && v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= 255) return static_cast<std::uint8_t>(n);
    return support::fail(support::format("invalid value: {}, expected {}", {describe(node), kExpectedU8}));
  }
  if (node.kind == Node::Kind::Scalar && v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= 255) return static_cast<std::uint8_t>(n);
    return support::fail(support::format("invalid value: {}, expected {}", {describe(node), kExpectedU8}));
  }
  return support::fail(support::invalid_type(describe(node), kExpectedU8));
}

support::Result<std::string> read_text(const Node& node) {
  if (node.kind == Node::Kind::Scalar && node.scalar.is_string()) return node.scalar.get<std::string>();
  return support::fail(support::invalid_type(describe(node), support::kExpectedString));
}

// Object members are passed in text order, repeats included, to decode_login_result_members. Any
// other kind is converted and handed to decode_login_result, which reports it.
support::Result<LoginResult> read_account(const Node& node) {
  if (node.kind != Node::Kind::Object) return decode_login_result(to_value(node));
  std::vector<support::JsonMember> members;
  members.reserve(node.items.size());
  for (std::size_t i = 0; i < node.items.size(); ++i) members.emplace_back(node.names[i], to_value(node.items[i]));
  return decode_login_result_members(members);
}

// The enumerators are both the positions in the array form and the indexes into kFieldNames.
enum Field : std::size_t { kVersion, kSiteUrl, kAccount, kSavedAt, kFieldCount };
constexpr std::string_view kFieldNames[kFieldCount] = {"version", "siteUrl", "account", "savedAt"};

// Only the indexes below kFieldCount are passed in, so default handles kAccount alone.
support::Status read_field(std::size_t field, const Node& value, PersistedLoginSession& out) {
  switch (field) {
    case kVersion: {
      auto v = read_version(value);
      if (!v) return support::fail(v.error());
      out.version = *v;
      break;
    }
    case kSiteUrl:
    case kSavedAt: {
      auto v = read_text(value);
      if (!v) return support::fail(v.error());
      (field == kSiteUrl ? out.siteUrl : out.savedAt) = std::move(*v);
      break;
    }
    default: {
      auto v = read_account(value);
      if (!v) return support::fail(v.error());
      out.account = std::move(*v);
      break;
    }
  }
  return support::ok_status();
}

// In the array form, fields are read by position and there must be exactly four. With 3 items, the
// first three are read and then invalid_length(3) fails. With 5 items, all four are read and then
// the length 5 fails. In the object form, unknown names are skipped. A repeat fails when it is
// reached, so an earlier bad field is reported first.
support::Result<PersistedLoginSession> decode_session(const Node& root) {
  PersistedLoginSession session;
  if (root.kind == Node::Kind::Array) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (i >= root.items.size()) return support::fail(support::invalid_length(i, kSized));
      if (auto s = read_field(i, root.items[i], session); !s) return support::fail(s.error());
    }
    if (root.items.size() > kFieldCount)
      return support::fail(support::invalid_length(root.items.size(), support::kFewerElements));
    return session;
  }
  if (root.kind != Node::Kind::Object) return support::fail(support::invalid_type(describe(root), kExpecting));
  bool seen[kFieldCount] = {};
  for (std::size_t m = 0; m < root.items.size(); ++m) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (root.names[m] != kFieldNames[i]) continue;
      if (seen[i]) return support::fail(support::duplicate_field(kFieldNames[i]));
      seen[i] = true;
      if (auto s = read_field(i, root.items[m], session); !s) return support::fail(s.error());
    }
  }
  // Missing fields are checked in field order, so when several are absent, version is reported
  // before siteUrl, account and savedAt.
  for (std::size_t i = 0; i < kFieldCount; ++i)
    if (!seen[i]) return support::fail(support::missing_field(kFieldNames[i]));
  return session;
}

}  // namespace

// ---- The record ------------------------------------------------------------------------------

std::string login_session_text(const PersistedLoginSession& session) {
  std::string out;
  // The writer appends to out with an indentation of 2. The members are written in a fixed order,
  // and a newline ends the text.
  support::JsonWriter w(out, 2);
  w.begin_object();
  w.key("version").unsigned_integer(session.version);
  w.key("siteUrl").string(session.siteUrl);
  w.key("account");
  write_json(w, session.account);
  w.key("savedAt").string(session.savedAt);
  w.end_object();
  out.push_back('\n');
  return out;
}

support::Result<PersistedLoginSession> parse_login_session(std::string_view text) {
  TreeBuilder builder;
  // With strict set to true, anything after the one top-level value is a parse error.
  const bool parsed = json::sax_parse(text, &builder, json::input_format_t::json, true);
  // error is set by parse_error or by the depth limit, and "syntax error" covers a failure where
  // neither set it.
  if (!parsed) return support::fail(builder.error.value_or("syntax error"));
  return decode_session(builder.root);
}

// ---- The file --------------------------------------------------------------------------------

support::Result<std::filesystem::path> login_session_path() {
  auto dir = support::app_data_dir();
  if (!dir) return support::fail(support::format(kNoAppDataDir, {dir.error()}));
  return *dir / kFileName;
}

support::Status validate_session_key(const LoginResult& account) {
  // has_service_key_prefix decides whether the key is accepted; the same check runs on save and on
  // load.
  if (!has_service_key_prefix(account.apiKey)) return support::fail(std::string(kNoServiceKey));
  return support::ok_status();
}

// Each step returns on failure before the next one runs, so no directory is created for a bad site
// or key, and no file is written for text that is not UTF-8.
support::Status save_login_session(std::string_view site_url, const LoginResult& account) {
  auto site = normalize_site_url(site_url);
  if (!site) return support::fail(site.error());
  if (auto valid = validate_session_key(account); !valid) return valid;
  auto path = login_session_path();
  if (!path) return support::fail(path.error());

  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, and a directory that
  // already exists is not an error.
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return support::fail(support::format(kCouldNotCreateDir, {support::os_error_text(ec.value())}));

  const std::string text = login_session_text({kLoginSessionVersion, std::move(*site), account, timestamp()});
  // Texts that came in through JSON are UTF-8; anything else would make a file no reader accepts.
  if (!support::is_valid_utf8(text)) return support::fail(support::format(kCouldNotGenerate, {kNotUtf8}));
  return support::write_file_secure(*path, text);
}

// Returns an error for an unreadable or unparseable file, a saved site that cannot be normalized
// or a bad key. It returns no account for a missing file, another version or another site.
support::Result<std::optional<LoginResult>> load_login_session(std::string_view site_url) {
  using Answer = support::Result<std::optional<LoginResult>>;
  auto requested = normalize_site_url(site_url);
  if (!requested) return support::fail(requested.error());
  auto path = login_session_path();
  if (!path) return support::fail(path.error());
  auto text = support::read_optional(*path, kMaxFileBytes);
  if (!text) return support::fail(text.error());
  // An empty optional here means read_optional found no file, which is not an error.
  if (!*text) return Answer(std::nullopt);

  auto session = parse_login_session(**text);
  if (!session) return support::fail(support::format(kNotValidJson, {session.error()}));
  // Version is checked before the saved site is normalized, so a record in another version is
  // never examined further.
  if (session->version != kLoginSessionVersion) return Answer(std::nullopt);
  auto saved = normalize_site_url(session->siteUrl);
  if (!saved) return support::fail(saved.error());
  if (*saved != *requested) return Answer(std::nullopt);
  if (auto valid = validate_session_key(session->account); !valid) return support::fail(valid.error());
  return Answer(std::move(session->account));
}

support::Status clear_login_session() {
  auto path = login_session_path();
  if (!path) return support::fail(path.error());
  // A nonzero return is an OS error code, which is formatted along with the displayed path.
  if (const int err = support::remove_through_links(*path))
    return support::fail(support::format(kCouldNotRemove, {support::display_path(*path), support::os_error_text(err)}));
  return support::ok_status();
}

}  // namespace account
