/*
 * Switches the desktop app between its own service ("1p") and a gateway of another provider ("3p")
 * by editing four JSON files. Connect first backs up all four files, each judged by its own "is
 * ours" test. It then sets the mode in both config files, writes the gateway profile whole, and
 * registers and applies the profile's entry in the library index. Disconnect sets "1p" in both
 * config files and strips the gateway settings from `enterpriseConfig` in the gateway config. It
 * then deletes the profile and takes the entry out of the index, handing `appliedId` to another
 * profile when there is one. claude_desktop_config_exists is the read-only check both sides share.
 */
#include "agents/claude_desktop_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <utility>

#include "account/api_key.h"
#include "account/site_url.h"
#include "agents/catalog.h"
#include "support/files.h"
#include "support/json5.h"
#include "support/text.h"

namespace agents {

namespace fs = std::filesystem;
using nlohmann::json;
using support::fail;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kDeploymentMode = "deploymentMode";
constexpr std::string_view kGatewayMode = "3p";
constexpr std::string_view kFirstPartyMode = "1p";
constexpr std::string_view kEntries = "entries";
constexpr std::string_view kAppliedId = "appliedId";
constexpr std::string_view kEnterpriseConfig = "enterpriseConfig";
constexpr std::string_view kProfileNote = "Claude Desktop 3P gateway profile";

// Offered after the user's model so the app's model picker keeps its usual choices.
constexpr std::array<std::string_view, 4> kFixedModels = {"claude-haiku-4-5", "claude-opus-4-8", "claude-opus-4-7",
                                                          "claude-opus-4-6"};

// Members of `enterpriseConfig` in the gateway config that disconnect deletes; other members of
// that object stay.
constexpr std::array<std::string_view, 5> kGatewaySettings = {"disableDeploymentModeChooser", "inferenceGatewayApiKey",
                                                              "inferenceGatewayAuthScheme", "inferenceGatewayBaseUrl",
                                                              "inferenceProvider"};

// Matches an index entry by its `id` alone. Non-objects, missing ids and ids that are not strings
// never match.
bool carries_entry_id(const json& element) {
  if (!element.is_object()) return false;
  const auto id = element.find("id");
  return id != element.end() && id->is_string() && id->get_ref<const std::string&>() == kClaudeGatewayEntryId;
}

bool file_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// A readable file whose top level is not an object becomes an empty object, so callers can add
// members without a type check. Its old content is lost when the caller writes the result.
Result<json> read_object(const fs::path& path) {
  auto value = support::read_json_file(path, json::object());
  if (!value) return fail(value.error());
  if (!value->is_object()) return json::object();
  return std::move(value).value();
}

// What each file holds when nothing but connect or disconnect wrote it: such a file holds nothing of
// the user's and is not backed up.
std::optional<json> object_of(std::string_view text) {
  auto value = support::parse_json5(text);
  // Empty objects are rejected, so "{}" is never treated as a file this code wrote.
  if (!value || !value->is_object() || value->empty()) return std::nullopt;
  return std::move(value).value();
}

// An empty object passes, so callers must rule out emptiness themselves, as object_of does.
bool only_members(const json& object, std::initializer_list<std::string_view> names) {
  for (const auto& [name, member] : object.items())
    if (std::find(names.begin(), names.end(), name) == names.end()) return false;
  return true;
}

// Either config file with nothing but a deployment mode that connect or disconnect writes; any other
// mode is the user's own choice.
bool mode_file_is_ours(std::string_view text) {
  const auto config = object_of(text);
  if (!config || !only_members(*config, {kDeploymentMode})) return false;
  // object_of rejects empty objects and only_members allows nothing but `deploymentMode`, so the
  // member is certainly present here.
  const json& mode = (*config)[std::string(kDeploymentMode)];
  return mode == kGatewayMode || mode == kFirstPartyMode;
}

// The profile with nothing but the members connect writes, one of them one of the service's keys.
bool profile_is_ours(std::string_view text) {
  const auto profile = object_of(text);
  if (!profile) return false;
  // The profile built with empty arguments serves only as the set of member names connect writes;
  // the values are never compared.
  const json written = claude_gateway_profile("", "", "");
  for (const auto& [name, member] : profile->items())
    if (!written.contains(name)) return false;
  const auto key = profile->find("inferenceGatewayApiKey");
  // A profile with only known members but a key of another kind, or no key, counts as the user's.
  return key != profile->end() && key->is_string() && account::has_service_key_prefix(key->get_ref<const std::string&>());
}

// The index listing nothing but the system's entry, applied or not.
bool index_is_ours(std::string_view text) {
  const auto index = object_of(text);
  if (!index || !only_members(*index, {kEntries, kAppliedId})) return false;
  // An index without `entries` can still be ours. When `entries` is present, every element must
  // carry the service's id and have nothing but `id` and `name`.
  if (const auto entries = index->find(kEntries); entries != index->end()) {
    if (!entries->is_array()) return false;
    for (const json& element : *entries)
      if (!carries_entry_id(element) || !only_members(element, {"id", "name"})) return false;
  }
  const auto applied = index->find(kAppliedId);
  // Any other `appliedId` names a profile of the user's, so the index counts as the user's.
  return applied == index->end() || *applied == kClaudeGatewayEntryId;
}

}  // namespace

ClaudeDesktopPaths claude_desktop_paths() {
  const fs::path base = home_dir() / "Library" / "Application Support";
  const fs::path library = base / "Claude-3p" / "configLibrary";
  // Initialised in the order of the struct's fields: desktop config, gateway config, gateway
  // profile, library index.
  return ClaudeDesktopPaths{
      base / "Claude" / "claude_desktop_config.json",
      base / "Claude-3p" / "claude_desktop_config.json",
      library / support::format("{}.json", {kClaudeGatewayEntryId}),
      library / "_meta.json",
  };
}

GatewayEntry claude_gateway_entry() {
  return GatewayEntry{std::string(kClaudeGatewayEntryId), std::string(kClaudeGatewayEntryName)};
}

json claude_gateway_profile(std::string_view api_origin, std::string_view api_key, std::string_view model) {
  json models = json::array();
  // Skips empty names and names already listed, keeping the first position. A trimmed model of
  // "claude-opus-4-7" gives ["claude-opus-4-7", "claude-haiku-4-5", "claude-opus-4-8",
  // "claude-opus-4-6"].
  auto add = [&models](std::string_view name) {
    if (name.empty()) return;
    for (const json& present : models)
      if (present.get_ref<const std::string&>() == name) return;
    models.push_back(std::string(name));
  };
  add(support::trim(model));
  for (const std::string_view fixed : kFixedModels) add(fixed);

  json profile = json::object();
  profile["coworkEgressAllowedHosts"] = json::array({"*"});
  profile["disableDeploymentModeChooser"] = true;
  profile["inferenceGatewayApiKey"] = std::string(api_key);
  profile["inferenceGatewayAuthScheme"] = "bearer";
  profile["inferenceGatewayBaseUrl"] = std::string(api_origin);
  profile["inferenceModels"] = std::move(models);
  profile["inferenceProvider"] = "gateway";
  return profile;
}

Status set_deployment_mode(const fs::path& path, std::string_view mode) {
  // Every other member of the config is kept; only `deploymentMode` is set or replaced.
  auto config = read_object(path);
  if (!config) return fail(config.error());
  (*config)[std::string(kDeploymentMode)] = std::string(mode);
  return support::write_json_file(path, *config);
}

Status update_gateway_meta(const fs::path& index_path, const std::optional<GatewayEntry>& entry) {
  auto index = read_object(index_path);
  if (!index) return fail(index.error());
  json& meta = *index;

  // The list is rebuilt without the service's entry, so repeated connects never add it twice. An
  // `entries` that is not an array is dropped and replaced by the new array.
  json entries = json::array();
  if (const auto old = meta.find(kEntries); old != meta.end() && old->is_array()) {
    for (const json& element : *old)
      if (!carries_entry_id(element)) entries.push_back(element);
  }

  // The service's entry goes to the end of the list and always becomes the applied one, whatever
  // was applied before.
  if (entry) {
    entries.push_back(json{{"id", entry->id}, {"name", entry->name}});
    meta[std::string(kAppliedId)] = entry->id;
  } else if (const auto applied = meta.find(kAppliedId);
             applied != meta.end() && applied->is_string() &&
             applied->get_ref<const std::string&>() == kClaudeGatewayEntryId) {
    // Only when the service's profile was applied does `appliedId` move: to the first remaining
    // entry with a string id, or it is deleted when none has one. An `appliedId` naming another
    // profile is left alone.
    const json* next = nullptr;
    for (const json& element : entries) {
      if (element.is_object() && element.contains("id") && element["id"].is_string()) {
        next = &element["id"];
        break;
      }
    }
    if (next)
      *applied = *next;
    else
      meta.erase(applied);
  }
  meta[std::string(kEntries)] = std::move(entries);
  return support::write_json_file(index_path, meta);
}

bool claude_desktop_config_exists() {
  const ClaudeDesktopPaths paths = claude_desktop_paths();
  // An index that cannot be read, or is not an object, skips straight to the profile check rather
  // than failing.
  if (auto index = support::read_json_file(paths.library_index, json::object()); index && index->is_object()) {
    if (const auto entries = index->find(kEntries); entries != index->end() && entries->is_array()) {
      for (const json& element : *entries)
        if (carries_entry_id(element)) return true;
    }
  }
  // Fallback for an index that lacks the entry: the profile file must itself select the gateway
  // provider and name a base URL that account::is_router_host accepts.
  auto profile = support::read_json_file(paths.gateway_profile, json::object());
  if (!profile || !profile->is_object()) return false;
  const auto provider = profile->find("inferenceProvider");
  const auto base_url = profile->find("inferenceGatewayBaseUrl");
  return provider != profile->end() && provider->is_string() && provider->get_ref<const std::string&>() == "gateway" &&
         base_url != profile->end() && base_url->is_string() &&
         account::is_router_host(base_url->get_ref<const std::string&>());
}

Result<InstallResult> install_claude_desktop_config(std::string_view api_origin, std::string_view api_key,
                                                    std::string_view model) {
  const ClaudeDesktopPaths paths = claude_desktop_paths();
  // Records only the first file backed up, in the order of `files`; the result reports that one
  // path even when several were backed up.
  std::optional<fs::path> first_backup;
  const std::pair<const fs::path*, support::OnlyOurs> files[] = {{&paths.desktop_config, mode_file_is_ours},
                                                                  {&paths.gateway_config, mode_file_is_ours},
                                                                  {&paths.gateway_profile, profile_is_ours},
                                                                  {&paths.library_index, index_is_ours}};
  // All backups run before any write, so a failing backup returns with none of the four files
  // changed yet.
  for (const auto& [path, only_ours] : files) {
    auto backup = support::backup_existing(*path, only_ours);
    if (!backup) return fail(backup.error());
    if (!first_backup && backup->has_value()) first_backup = **backup;
  }

  // Both config files get "3p", the desktop app's own config included. set_deployment_mode keeps
  // their other members.
  for (const fs::path* path : {&paths.desktop_config, &paths.gateway_config}) {
    if (auto set = set_deployment_mode(*path, kGatewayMode); !set) return fail(set.error());
  }
  // The profile is replaced whole rather than merged, so members the user added to it are not
  // kept.
  if (auto written =
          support::write_json_file(paths.gateway_profile, claude_gateway_profile(api_origin, api_key, model));
      !written)
    return fail(written.error());
  if (auto updated = update_gateway_meta(paths.library_index, claude_gateway_entry()); !updated)
    return fail(updated.error());

  InstallResult result;
  result.configPath = support::display_path(paths.gateway_profile);
  if (first_backup) result.backupPath = support::display_path(*first_backup);
  // Reported with "/v1" appended, though the profile's base URL holds the origin as passed.
  result.apiBaseUrl = without_trailing_slashes(api_origin) + "/v1";
  result.envPersistence = {std::string(kProfileNote)};
  return result;
}

Result<RestoreResult> restore_claude_desktop_config() {
  const ClaudeDesktopPaths paths = claude_desktop_paths();
  RestoreResult result;
  result.configPath = support::display_path(paths.gateway_profile);
  // Computed before any change, because set_deployment_mode below creates both config files when
  // missing. Checked afterwards, the files would always exist.
  result.restored = claude_desktop_config_exists() || file_exists(paths.desktop_config) ||
                    file_exists(paths.gateway_config) || file_exists(paths.gateway_profile) ||
                    file_exists(paths.library_index);

  // Sets "1p" in both files, creating them when they are missing.
  for (const fs::path* path : {&paths.desktop_config, &paths.gateway_config}) {
    if (auto set = set_deployment_mode(*path, kFirstPartyMode); !set) return fail(set.error());
  }

  // Re-read after the mode write so the mode just set is kept when the file is written again
  // below.
  auto gateway = support::read_json_file(paths.gateway_config, json::object());
  if (!gateway) return fail(gateway.error());
  if (gateway->is_object()) {
    if (const auto enterprise = gateway->find(kEnterpriseConfig);
        enterprise != gateway->end() && enterprise->is_object()) {
      // The file is rewritten only when `enterpriseConfig` exists as an object. An
      // `enterpriseConfig` left empty is removed along with the settings.
      for (const std::string_view setting : kGatewaySettings) enterprise->erase(std::string(setting));
      if (enterprise->empty()) gateway->erase(enterprise);
      if (auto written = support::write_json_file(paths.gateway_config, *gateway); !written)
        return fail(written.error());
    }
  }

  // The profile file is deleted outright, not backed up.
  if (auto removed = support::remove_file_if_exists(paths.gateway_profile); !removed) return fail(removed.error());
  if (auto updated = update_gateway_meta(paths.library_index, std::nullopt); !updated) return fail(updated.error());
  return result;
}

}  // namespace agents
