/*
 * Connects and disconnects the command-line agent by editing its JSON settings file under the home
 * directory. Install reads the settings, backs the file up with settings_are_ours as the test for
 * a file holding only this code's own output, and then overwrites four members of `env`. Restore
 * deletes the endpoint, token and model members from `env` and three older top-level settings.
 * Both keep every other member of the file as read.
 */
#include "agents/claude_code_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "account/api_key.h"
#include "agents/catalog.h"
#include "support/files.h"
#include "support/json5.h"
#include "support/text.h"

namespace agents {

namespace fs = std::filesystem;
using support::fail;
using support::Result;

namespace {

constexpr std::string_view kEnv = "env";
constexpr std::string_view kEnvNote = "~/.claude/settings.json env";
constexpr std::string_view kBaseUrl = "ANTHROPIC_BASE_URL";
constexpr std::string_view kAuthToken = "ANTHROPIC_AUTH_TOKEN";
constexpr std::string_view kModel = "ANTHROPIC_MODEL";
constexpr std::string_view kSonnetModel = "ANTHROPIC_DEFAULT_SONNET_MODEL";
// What connect writes into `env`.
constexpr std::array<std::string_view, 4> kEnvMembersWritten = {kBaseUrl, kAuthToken, kModel, kSonnetModel};

constexpr std::array<std::string_view, 10> kEnvMembersRemoved = {
    "ANTHROPIC_BASE_URL",
    "ANTHROPIC_AUTH_TOKEN",
    "ANTHROPIC_MODEL",
    "ANTHROPIC_REASONING_MODEL",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME",
    "ANTHROPIC_DEFAULT_OPUS_MODEL",
    "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME",
    "ANTHROPIC_DEFAULT_SONNET_MODEL",
    "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME",
};
// Settings of older Claude Code versions that would still pick a model or an endpoint.
constexpr std::array<std::string_view, 3> kTopLevelRemoved = {"apiBaseUrl", "primaryModel", "smallFastModel"};

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// Settings holding nothing but what connect writes, with one of the service's keys.
bool settings_are_ours(std::string_view text) {
  // A file that does not parse, is not an object, or has any member besides `env` counts as the
  // user's.
  auto value = support::parse_json5(text);
  if (!value || !value->is_object() || value->size() != 1) return false;
  const auto env = value->find(kEnv);
  if (env == value->end() || !env->is_object()) return false;
  for (const auto& [name, member] : env->items()) {
    const bool written = std::find(kEnvMembersWritten.begin(), kEnvMembersWritten.end(), name) != kEnvMembersWritten.end();
    if (!written || !member.is_string()) return false;
  }
  // An `env` holding only written members but no service key, an empty `env` included, still
  // counts as the user's.
  const auto token = env->find(kAuthToken);
  return token != env->end() && account::has_service_key_prefix(token->get_ref<const std::string&>());
}

bool erase_members(nlohmann::json& object, std::span<const std::string_view> names) {
  bool any = false;
  // The erase comes before `|| any` so that it runs for every name; with the operands swapped,
  // erasing would stop after the first member found.
  for (const std::string_view name : names) any = object.erase(std::string(name)) > 0 || any;
  return any;
}

}  // namespace

fs::path claude_code_settings_path() { return home_dir() / ".claude" / "settings.json"; }

Result<InstallResult> install_claude_code_config(std::string_view api_origin, std::string_view api_key,
                                                 std::string_view model) {
  const fs::path path = claude_code_settings_path();
  // The settings are read into memory before the backup, so the write below starts from the file's
  // content as it was read.
  auto settings = support::read_json_file(path, nlohmann::json::object());
  if (!settings) return fail(settings.error());
  auto backup = support::backup_existing(path, settings_are_ours);
  if (!backup) return fail(backup.error());

  nlohmann::json& root = *settings;
  // A top level or `env` that is not an object is replaced and its value discarded, because
  // assigning members by name on any other JSON value except null throws.
  if (!root.is_object()) root = nlohmann::json::object();
  nlohmann::json& env = root[std::string(kEnv)];
  if (!env.is_object()) env = nlohmann::json::object();
  env[std::string(kBaseUrl)] = std::string(api_origin);
  env[std::string(kAuthToken)] = std::string(api_key);
  env[std::string(kModel)] = std::string(model);
  env[std::string(kSonnetModel)] = std::string(model);
  if (auto written = support::write_json_file(path, root); !written) return fail(written.error());

  InstallResult result;
  result.configPath = support::display_path(path);
  if (backup->has_value()) result.backupPath = support::display_path(**backup);
  result.apiBaseUrl = without_trailing_slashes(api_origin) + "/v1";
  result.envPersistence = {std::string(kEnvNote)};
  return result;
}

Result<RestoreResult> restore_claude_code_config() {
  const fs::path path = claude_code_settings_path();
  RestoreResult result;
  result.configPath = support::display_path(path);

  struct stat st {};
  // With no file there is nothing to undo: the result carries the path, no file is created and
  // nothing is marked as restored.
  if (::stat(path.c_str(), &st) != 0) return result;
  auto settings = support::read_json_file(path, nlohmann::json::object());
  if (!settings) return fail(settings.error());
  nlohmann::json& root = *settings;
  // A file whose top level is not an object is left as it is.
  if (!root.is_object()) return result;

  bool changed = false;
  if (const auto env = root.find(kEnv); env != root.end() && env->is_object()) {
    changed = erase_members(*env, kEnvMembersRemoved);
    // An `env` left empty goes too, but that alone is no reason to rewrite the file.
    if (env->empty()) root.erase(env);
  }
  // The erase call comes first so the top-level settings are removed even when `env` already
  // changed something. The file is rewritten only when at least one member went.
  changed = erase_members(root, kTopLevelRemoved) || changed;
  if (!changed) return result;
  if (auto written = support::write_json_file(path, root); !written) return fail(written.error());
  result.restored = true;
  return result;
}

}  // namespace agents
