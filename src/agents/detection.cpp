/*
 * Builds detection records from three independent checks: a command probe for the agent's
 * command-line program, the presence of its desktop app bundle, and whether its configuration
 * points at the service. detect_native_agent accepts any normalized id and chooses the
 * configuration check for that agent. detect_codex is the Codex-only form, which counts any config
 * file as a configuration. Evidence lines are added only for checks that passed, in the order
 * program, app, configuration.
 */
#include "agents/detection.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "account/site_url.h"
#include "agents/claude_desktop_config.h"
#include "agents/codex_config.h"
#include "support/files.h"
#include "support/text.h"

namespace agents {

namespace {

// Reported in every result.
constexpr std::string_view kPlatform = "darwin";
constexpr std::string_view kCliFound = "{} CLI found on PATH";
constexpr std::string_view kDesktopFound = "{} desktop app found";
constexpr std::string_view kConfigFound = "{} config found";

// stat follows symbolic links; any failure, including a permission error, counts as absent.
bool entry_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool codex_config_points_at_service(const std::filesystem::path& path) {
  const auto text = support::read_optional(path);
  // The read result holds an optional text, so both a read error and a missing file give false.
  return text && text->has_value() && codex_config_has_service_settings(**text);
}

bool claude_code_settings_point_at_service(const std::filesystem::path& path) {
  // A missing file reads as an empty object, which has no "env" and so gives false.
  const auto settings = support::read_json_file(path, nlohmann::json::object());
  if (!settings || !settings->is_object()) return false;
  const auto env = settings->find("env");
  if (env == settings->end() || !env->is_object()) return false;
  const auto base = env->find("ANTHROPIC_BASE_URL");
  // A base URL that is missing or not a string is checked as an empty string.
  const std::string base_url = base != env->end() && base->is_string() ? base->get<std::string>() : std::string();
  // A present token key decides, whatever it holds: a null token does not fall back to the API key.
  auto token = env->find("ANTHROPIC_AUTH_TOKEN");
  if (token == env->end()) token = env->find("ANTHROPIC_API_KEY");
  // The chosen token must be a non-blank string; a token alone is not enough, the host check below
  // must also pass.
  if (token == env->end() || !token->is_string() || support::is_blank(token->get_ref<const std::string&>()))
    return false;
  return account::is_router_host(base_url);
}

}  // namespace

bool bundle_present(const std::filesystem::path& bundle) { return entry_exists(bundle); }

bool agent_config_exists(std::string_view id, const std::filesystem::path& config_path) {
  if (id == kCodexCli || id == kCodexDesktop) return codex_config_points_at_service(config_path);
  if (id == kClaudeCli) return claude_code_settings_point_at_service(config_path);
  if (id == kClaudeDesktop) return claude_desktop_config_exists();
  return false;
}

support::Result<AgentDetectionResult> detect_native_agent(std::string_view id, const DetectionOptions& options) {
  auto accepted = normalize_agent_id(id);
  if (!accepted) return support::fail(accepted.error());
  const std::string_view name = *agent_name(*accepted);

  AgentDetectionResult result;
  result.platform = std::string(kPlatform);
  const auto program = agent_cli_command(*accepted);
  // When agent_cli_command gives nothing, command_probe is not called and no process starts.
  result.cliInstalled = program && command_probe(*program, options.probe);
  // Only the two desktop-app ids look at a bundle; the other ids leave desktopInstalled untouched.
  if (*accepted == kCodexDesktop) result.desktopInstalled = bundle_present(options.bundles.codex);
  if (*accepted == kClaudeDesktop) result.desktopInstalled = bundle_present(options.bundles.claude);

  std::filesystem::path config_path = agent_config_path(*accepted);
  // The path is computed once and passed in, so the check and the reported configPath refer to the
  // same file.
  result.configExists = agent_config_exists(*accepted, config_path);
  result.configPath = *path_to_string(std::move(config_path));

  if (result.cliInstalled) result.evidence.push_back(support::format(kCliFound, {*program}));
  if (result.desktopInstalled) result.evidence.push_back(support::format(kDesktopFound, {name}));
  if (result.configExists) result.evidence.push_back(support::format(kConfigFound, {name}));

  // Whether the agent is available comes only from the program and app flags; configExists plays
  // no part.
  result.available = agent_runtime_available(*accepted, result.cliInstalled, result.desktopInstalled);
  result.agentName = std::string(name);
  // Moved last, after every use of the accepted id above.
  result.agentId = std::move(accepted).value();
  return result;
}

DetectionResult detect_codex(const DetectionOptions& options) {
  NativeDetection native;
  native.cliInstalled = command_probe("codex", options.probe);
  native.desktopInstalled = bundle_present(options.bundles.codex);
  if (native.cliInstalled) native.evidence.push_back(support::format(kCliFound, {"codex"}));
  if (native.desktopInstalled) native.evidence.push_back(support::format(kDesktopFound, {"Codex"}));

  std::filesystem::path config_path = native_config_path();
  // Unlike agent_config_exists, only the presence of the entry is checked, not its contents.
  native.configExists = entry_exists(config_path);
  if (native.configExists) native.evidence.push_back(support::format(kConfigFound, {"Codex"}));
  native.configPath = *path_to_string(std::move(config_path));
  native.available = native.cliInstalled || native.desktopInstalled;

  DetectionResult result;
  result.platform = std::string(kPlatform);
  result.native = std::move(native);
  return result;
}

}  // namespace agents
