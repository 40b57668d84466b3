/*
 * Rewrites the Codex config.toml as text, without a TOML writer, so that the user's comments and
 * layout outside the edited parts survive; auth.json holds the key. Connect removes any earlier
 * managed block, the service's provider tables and competing top-level keys. It then inserts a
 * fresh marker-delimited block before the first table header, where its keys are top-level. It
 * parses the result with toml++ to check that those values take effect, writes it, and finally
 * writes the key to auth.json. Disconnect removes the key from auth.json and runs the same cleanup
 * with a wider list of competing keys, writing config.toml only when its text changes. Line
 * splitting drops carriage returns, so rewritten files use line feeds only.
 */
#include "agents/codex_config.h"

#include <toml++/toml.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "account/api_key.h"
#include "account/site_url.h"
#include "agents/catalog.h"
#include "support/files.h"
#include "support/json5.h"
#include "support/text.h"

namespace agents {

namespace fs = std::filesystem;
using support::fail;
using support::format;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kInvalidToml = "Generated Codex config was invalid TOML: {}";
constexpr std::string_view kBlockNotInEffect = "the managed block is not at the top level of the document";
constexpr std::string_view kConfigDirFailed = "Could not create config dir: {}";
constexpr std::string_view kAuthDirFailed = "Could not create auth dir: {}";
constexpr std::string_view kAuthGenerateFailed = "Could not generate auth.json: {}";
constexpr std::string_view kAuthBackupNote = "Original auth.json backup available at {}";
constexpr std::string_view kAuthKeyMember = "OPENAI_API_KEY";
constexpr std::string_view kProviderTable = "model_providers.kavuro";
constexpr std::string_view kProviderName = "kavuro";

// Top-level keys that would override the block's settings. Each is matched with its blank and equals
// sign, exactly as the block itself writes them.
constexpr std::array<std::string_view, 5> kCompetingOnConnect = {
    "model =", "model_provider =", "openai_base_url =", "forced_login_method =", "experimental_bearer_token ="};
// A plain top-level base_url is harmless while the block selects its own provider, but once the block
// is gone it would redirect the official provider.
constexpr std::array<std::string_view, 6> kCompetingOnDisconnect = {
    "model =",           "model_provider =",      "base_url =",
    "openai_base_url =", "forced_login_method =", "experimental_bearer_token ="};

// Only the end is trimmed: "  a = 1 \n" becomes "  a = 1", and an all-blank text becomes empty.
// The length is measured from where the trimmed view starts inside `text`.
std::string_view trim_end(std::string_view text) {
  const std::string_view core = support::trim(text);
  if (core.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(core.data() - text.data()) + core.size());
}

// Lines at line feeds; a carriage return before a line feed is not part of the line, and a final line
// feed does not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// Joins with line feeds and adds none at the end, so a text run through split_lines and join_lines
// loses its carriage returns and final line feed.
std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// Only line feeds are stripped; spaces and carriage returns at either end stay.
std::string_view trim_line_feeds(std::string_view text) {
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// Trailing white space removed and one final line feed, unless nothing is left.
std::string normal_form(std::string_view text) {
  std::string out(trim_end(text));
  if (!out.empty()) out.push_back('\n');
  return out;
}

// Any line whose first non-blank character is "[" counts, array-of-tables headers included.
bool is_table_line(std::string_view line) { return support::trim(line).starts_with("["); }

// The table name of a header line such as "[a.b]" or "[ a.b ]  # note"; none for any other line,
// including array-of-tables headers, whose text after the first "]" is another "]".
std::optional<std::string_view> header_name(std::string_view line) {
  const std::string_view trimmed = support::trim(line);
  if (!trimmed.starts_with("[")) return std::nullopt;
  const std::string_view inner = trimmed.substr(1);
  const std::size_t close = inner.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view after = support::trim(inner.substr(close + 1));
  if (!after.empty() && after.front() != '#') return std::nullopt;
  return support::trim(inner.substr(0, close));
}

// Matches the provider table itself and its dotted subtables, such as the table name followed by
// ".x". A name that merely begins with the same text and continues with a letter does not match.
bool is_provider_header(std::string_view line) {
  const auto name = header_name(line);
  if (!name) return false;
  return *name == kProviderTable || (name->starts_with(kProviderTable) && name->size() > kProviderTable.size() &&
                                     (*name)[kProviderTable.size()] == '.');
}

// The lines of the text without the competing top-level settings: only lines before the first table
// line are looked at, since later ones belong to a table.
template <std::size_t N>
std::vector<std::string_view> drop_competing(std::string_view text, const std::array<std::string_view, N>& prefixes) {
  // Once a line starts with "[", every later line is kept whatever it holds, since keys there
  // belong to a table.
  std::vector<std::string_view> kept;
  bool in_tables = false;
  for (const std::string_view line : split_lines(text)) {
    const std::string_view trimmed = support::trim(line);
    if (!in_tables && trimmed.starts_with("[")) in_tables = true;
    if (!in_tables) {
      bool competing = false;
      for (const std::string_view prefix : prefixes) competing = competing || trimmed.starts_with(prefix);
      if (competing) continue;
    }
    kept.push_back(line);
  }
  return kept;
}

// A missing key or a non-string value gives none, which never equals a string in the comparisons
// of validate_merged_codex_config.
std::optional<std::string_view> string_at(const toml::node_view<const toml::node>& node) {
  if (const auto* value = node.as_string()) return std::string_view(value->get());
  return std::nullopt;
}

}  // namespace

fs::path native_config_path() { return home_dir() / ".codex" / "config.toml"; }

fs::path codex_auth_path() { return home_dir() / ".codex" / "auth.json"; }

// A plain substring search over the whole text, so the three forms count even inside a comment or
// a value.
bool codex_config_has_service_settings(std::string_view config_text) {
  for (const std::string_view form : {kCodexBlockStart, kCodexProviderHeader, kCodexProviderSelection}) {
    if (config_text.find(form) != std::string_view::npos) return true;
  }
  return false;
}

// The top-level keys come before the provider table header; after the header they would belong to
// the table. Values pass through support::json_string, and validate_merged_codex_config checks
// afterwards that they parse back to the same texts. The block ends with the end marker and no
// line feed.
std::string codex_managed_block(std::string_view model, std::string_view base_url, std::string_view api_key) {
  std::string block;
  block.append(kCodexBlockStart).append("\n");
  block.append("model = ").append(support::json_string(model)).append("\n");
  block.append(kCodexProviderSelection).append("\n");
  block.append("\n");
  block.append(kCodexProviderHeader).append("\n");
  block.append("name = \"Kavuro\"\n");
  block.append("base_url = ").append(support::json_string(base_url)).append("\n");
  block.append("wire_api = \"responses\"\n");
  block.append("requires_openai_auth = true\n");
  block.append("supports_websockets = false\n");
  block.append("experimental_bearer_token = ").append(support::json_string(api_key)).append("\n");
  block.append(kCodexBlockEnd);
  return block;
}

namespace {

// Where the first line that is exactly `marker` starts (a carriage return before its line feed aside).
// A marker only counts as a whole line, the one form this system writes: the same text inside a
// value, a model named "x # <<< kavuro-codex" say, is not one.
std::size_t find_marker_line(std::string_view text, std::string_view marker) {
  // Each miss resumes one byte after the last hit, so overlapping occurrences are still examined.
  for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    if (at > 0 && text[at - 1] != '\n') continue;
    const std::string_view after = text.substr(at + marker.size());
    if (after.empty() || after.front() == '\n' || after.starts_with("\r\n")) return at;
  }
  return std::string_view::npos;
}

}  // namespace

// Removes marker pairs until none is left, always pairing the first start marker with the first
// end marker. It stops as soon as either is missing or the first end marker comes before the first
// start marker.
std::string strip_managed_block(std::string_view input) {
  std::string text(input);
  for (;;) {
    const std::size_t start = find_marker_line(text, kCodexBlockStart);
    const std::size_t end = find_marker_line(text, kCodexBlockEnd);
    if (start == std::string::npos || end == std::string::npos || end < start) break;
    // Blank text before the block and line feeds after it are dropped and the two sides joined by
    // one line feed. For example, "a = 1\n\n<block>\n\n[t]\n" becomes "a = 1\n[t]\n".
    const std::string_view head = trim_end(std::string_view(text).substr(0, start));
    std::string_view tail = std::string_view(text).substr(end + kCodexBlockEnd.size());
    while (!tail.empty() && tail.front() == '\n') tail.remove_prefix(1);
    std::string next;
    if (!head.empty()) next.append(head).push_back('\n');
    next.append(tail);
    text = std::move(next);
  }
  return normal_form(text);
}

// Each table header decides afresh whether the lines under it are dropped. So the lines below a
// provider table go up to the next header that is not one, and that header is kept.
// Array-of-tables headers have no name here, so they count as other headers.
std::string drop_provider_tables(std::string_view text) {
  std::vector<std::string_view> kept;
  bool in_section = false;
  for (const std::string_view line : split_lines(text)) {
    if (is_table_line(line)) {
      in_section = is_provider_header(line);
      if (!in_section) kept.push_back(line);
      continue;
    }
    if (!in_section) kept.push_back(line);
  }
  return normal_form(join_lines(kept));
}

std::string merge_codex_config(std::string_view current, std::string_view base_url, std::string_view model,
                               std::string_view api_key) {
  // Cleanup comes first, so a repeated connect replaces the earlier block and provider table
  // instead of adding a second copy.
  const std::string cleaned = drop_provider_tables(strip_managed_block(current));
  const std::string joined = join_lines(drop_competing(cleaned, kCompetingOnConnect));
  const std::string_view rest = trim_line_feeds(joined);
  const std::string block = codex_managed_block(model, base_url, api_key);

  // An empty or all-removed file becomes the block plus a final line feed.
  if (rest.empty()) return block + "\n";
  const std::vector<std::string_view> lines = split_lines(rest);
  std::size_t first_table = 0;
  while (first_table < lines.size() && !support::trim(lines[first_table]).starts_with("[")) ++first_table;
  // With no tables the user's top-level lines stay first and the block follows after a blank line.
  if (first_table == lines.size()) return format("{}\n\n{}\n", {rest, block});

  const std::string head_text =
      join_lines(std::vector<std::string_view>(lines.begin(), lines.begin() + static_cast<long>(first_table)));
  const std::string tail_text =
      join_lines(std::vector<std::string_view>(lines.begin() + static_cast<long>(first_table), lines.end()));
  const std::string_view head = trim_end(head_text);
  const std::string_view tail = trim_line_feeds(tail_text);
  // For "x = 1\n[t]\ny = 2\n" the result is "x = 1", blank line, block, blank line, "[t]\ny =
  // 2\n". The block always sits between the top-level keys and the first table, the one place its
  // keys stay top-level.
  if (head.empty()) return format("{}\n\n{}\n", {block, tail});
  return format("{}\n\n{}\n\n{}\n", {head, block, tail});
}

// Unlike connect, this also removes a top-level `base_url`. A file without a block or service
// table still loses any competing top-level key.
std::string restore_codex_official_config(std::string_view text) {
  const std::string cleaned = drop_provider_tables(strip_managed_block(text));
  return normal_form(join_lines(drop_competing(cleaned, kCompetingOnDisconnect)));
}

Status validate_merged_codex_config(std::string_view merged, std::string_view base_url, std::string_view model,
                                    std::string_view api_key) {
  toml::table document;
  try {
    // A parse failure is reported with toml++'s description and the position where the error
    // starts.
    document = toml::parse(merged);
  } catch (const toml::parse_error& error) {
    const auto& where = error.source().begin;
    return fail(format(kInvalidToml,
                       {format("{} (line {}, column {})",
                               {error.description(), std::to_string(where.line), std::to_string(where.column)})}));
  }
  const toml::table& doc = document;
  const auto provider = doc["model_providers"][kProviderName];
  // Checks that the parsed document really uses the block's values, for instance that they did not
  // end up inside a table or get overridden. Any mismatch fails with kBlockNotInEffect.
  const bool in_effect = string_at(doc["model"]) == model && string_at(doc["model_provider"]) == kProviderName &&
                         string_at(provider["base_url"]) == base_url &&
                         string_at(provider["experimental_bearer_token"]) == api_key;
  if (!in_effect) return fail(format(kInvalidToml, {kBlockNotInEffect}));
  return support::ok_status();
}

namespace {

// config.toml holding nothing but the block and the service's provider tables.
bool codex_config_is_ours(std::string_view text) {
  // A user's own top-level `model =` line is not removed here, so a file holding one counts as the
  // user's.
  return !support::is_blank(text) && support::is_blank(drop_provider_tables(strip_managed_block(text)));
}

// auth.json holding nothing but one of the service's keys.
bool codex_auth_is_ours(std::string_view text) {
  // Any other member, a non-string value or a key without the service's prefix makes the file the
  // user's.
  auto value = support::parse_json5(text);
  if (!value || !value->is_object() || value->size() != 1) return false;
  const auto key = value->find(kAuthKeyMember);
  return key != value->end() && key->is_string() && account::has_service_key_prefix(key->get_ref<const std::string&>());
}

}  // namespace

Result<std::vector<std::string>> persist_codex_auth_json(std::string_view api_key) {
  const fs::path path = codex_auth_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(format(kAuthDirFailed, {support::os_error_text(ec.value())}));

  // The backup happens before the whole file is replaced below. Any members the user had in
  // auth.json besides the key are not carried over.
  auto backup = support::backup_existing(path, codex_auth_is_ours);
  if (!backup) return fail(backup.error());
  std::vector<std::string> notes;
  if (backup->has_value()) notes.push_back(format(kAuthBackupNote, {support::display_path(**backup)}));

  nlohmann::json auth = nlohmann::json::object();
  auth[std::string(kAuthKeyMember)] = std::string(api_key);
  std::string text;
  try {
    // dump throws on a key that is not valid UTF-8, which is reported as a generation failure
    // before anything is written.
    text = auth.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(format(kAuthGenerateFailed, {e.what()}));
  }
  text.push_back('\n');
  if (auto written = support::write_file_secure(path, text); !written) return fail(written.error());
  // The notes list the backup note first, when there is one, and then the path of auth.json.
  notes.push_back(support::display_path(path));
  return notes;
}

Result<bool> restore_codex_auth_json(const fs::path& path) {
  auto text = support::read_optional(path);
  if (!text) return fail(text.error());
  // A missing or blank file, a non-object or an object without the key means nothing was removed
  // and gives false, with the file untouched.
  if (!text->has_value() || support::is_blank(**text)) return false;
  auto value = support::read_json_file(path, nlohmann::json::object());
  if (!value) return fail(value.error());
  nlohmann::json& auth = *value;
  if (!auth.is_object() || !auth.contains(kAuthKeyMember)) return false;
  // The key is removed whatever its value, the user's own included. An object left empty is
  // deleted rather than written as "{}".
  auth.erase(std::string(kAuthKeyMember));
  const Status done = auth.empty() ? support::remove_file_if_exists(path) : support::write_json_file(path, auth);
  if (!done) return fail(done.error());
  return true;
}

Result<InstallResult> install_codex_native_config(const InstallOptions& options) {
  const fs::path path = native_config_path();
  // The base URL is derived first, so a bad site URL fails before any file or directory is
  // touched.
  auto base_url = account::api_base_url_from_site(options.siteUrl);
  if (!base_url) return fail(base_url.error());

  // The current text is read before the backup, so the merge below starts from the file as it was.
  auto current = support::read_optional(path);
  if (!current) return fail(current.error());

  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(format(kConfigDirFailed, {support::os_error_text(ec.value())}));

  auto backup = support::backup_existing(path, codex_config_is_ours);
  if (!backup) return fail(backup.error());

  const std::string merged =
      merge_codex_config(current->value_or(std::string()), *base_url, options.model, options.apiKey);
  // Validation runs on the merged text in memory; text that fails it never reaches the disk.
  if (auto valid = validate_merged_codex_config(merged, *base_url, options.model, options.apiKey); !valid)
    return fail(valid.error());
  if (auto written = support::write_file_secure(path, merged); !written) return fail(written.error());

  // auth.json is written only after config.toml. A failure here leaves the new config.toml in
  // place.
  auto notes = persist_codex_auth_json(options.apiKey);
  if (!notes) return fail(notes.error());

  InstallResult result;
  result.configPath = support::display_path(path);
  if (backup->has_value()) result.backupPath = support::display_path(**backup);
  result.apiBaseUrl = std::move(*base_url);
  result.envPersistence = std::move(*notes);
  return result;
}

Result<RestoreResult> restore_codex_config() {
  // The key comes out of auth.json first; a failure there returns before config.toml is read.
  auto key_removed = restore_codex_auth_json(codex_auth_path());
  if (!key_removed) return fail(key_removed.error());

  const fs::path path = native_config_path();
  auto text = support::read_optional(path);
  if (!text) return fail(text.error());
  bool rewritten = false;
  if (text->has_value()) {
    const std::string restored = restore_codex_official_config(**text);
    // Written only when the cleanup changed something, so an untouched config keeps its exact
    // bytes, carriage returns included.
    if (restored != **text) {
      if (auto written = support::write_file_secure(path, restored); !written) return fail(written.error());
      rewritten = true;
    }
  }

  RestoreResult result;
  // Counts as restored when either file changed.
  result.restored = *key_removed || rewritten;
  result.configPath = support::display_path(path);
  return result;
}

}  // namespace agents
