#include "agents/claude_code_config.h"

#include <sys/stat.h>

#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "agents/catalog.h"
#include "support/files.h"
#include "support/text.h"

namespace agents {

namespace fs = std::filesystem;
using support::fail;
using support::Result;

namespace {

constexpr std::string_view kEnv = "env";
constexpr std::string_view kEnvNote = "~/.claude/settings.json env";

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

bool erase_members(nlohmann::json& object, std::span<const std::string_view> names) {
  bool any = false;
  for (const std::string_view name : names) any = object.erase(std::string(name)) > 0 || any;
  return any;
}

}  // namespace

fs::path claude_code_settings_path() { return home_dir() / ".claude" / "settings.json"; }

Result<InstallResult> install_claude_code_config(std::string_view api_origin, std::string_view api_key,
                                                 std::string_view model) {
  const fs::path path = claude_code_settings_path();
  auto settings = support::read_json_file(path, nlohmann::json::object());
  if (!settings) return fail(settings.error());
  auto backup = support::backup_existing(path);
  if (!backup) return fail(backup.error());

  nlohmann::json& root = *settings;
  if (!root.is_object()) root = nlohmann::json::object();
  nlohmann::json& env = root[std::string(kEnv)];
  if (!env.is_object()) env = nlohmann::json::object();
  env["ANTHROPIC_BASE_URL"] = std::string(api_origin);
  env["ANTHROPIC_AUTH_TOKEN"] = std::string(api_key);
  env["ANTHROPIC_MODEL"] = std::string(model);
  env["ANTHROPIC_DEFAULT_SONNET_MODEL"] = std::string(model);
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
  if (::stat(path.c_str(), &st) != 0) return result;
  auto settings = support::read_json_file(path, nlohmann::json::object());
  if (!settings) return fail(settings.error());
  nlohmann::json& root = *settings;
  if (!root.is_object()) return result;

  bool changed = false;
  if (const auto env = root.find(kEnv); env != root.end() && env->is_object()) {
    changed = erase_members(*env, kEnvMembersRemoved);
    // An `env` left empty goes too, but that alone is no reason to rewrite the file.
    if (env->empty()) root.erase(env);
  }
  changed = erase_members(root, kTopLevelRemoved) || changed;
  if (!changed) return result;
  if (auto written = support::write_json_file(path, root); !written) return fail(written.error());
  result.restored = true;
  return result;
}

}  // namespace agents
