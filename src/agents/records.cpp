/*
 * Binds each agent record to a compile-time field table and implements the decode and write entry
 * points with those tables. The argument tables feed support::decode_record, which turns the JSON
 * into InstallOptions or SmokeOptions. The result tables feed support::write_record, which emits a
 * record as one JSON value. Each table names every member of its struct, in the struct's
 * declaration order, under a key equal to the member's name, so a member added to a struct is read
 * or written only once its field is added here too.
 */
#include "agents/records.h"

namespace agents {

using nlohmann::json;
using support::argument_record;
using support::defaulted_field;
using support::field;
using support::JsonWriter;
using support::Result;
using support::result_record;
using support::write_record;

namespace {

// ---- Argument records --------------------------------------------------------------------------

constexpr auto kInstallOptions =
    argument_record("struct InstallOptions", "struct InstallOptions with 5 elements",
                    defaulted_field("agentId", &InstallOptions::agentId, kDefaultAgentId),
                    field("target", &InstallOptions::target), field("siteUrl", &InstallOptions::siteUrl),
                    field("apiKey", &InstallOptions::apiKey), field("model", &InstallOptions::model));

// The description's count matches the fields listed: three here, five in kInstallOptions. In
// kInstallOptions only agentId is defaulted, and it takes kDefaultAgentId, the same value as the
// struct's initializer.
constexpr auto kSmokeOptions = argument_record(
    "struct SmokeOptions", "struct SmokeOptions with 3 elements", field("apiBaseUrl", &SmokeOptions::apiBaseUrl),
    field("apiKey", &SmokeOptions::apiKey), field("model", &SmokeOptions::model));

// ---- Result records ----------------------------------------------------------------------------

constexpr auto kCodexInstallResult = result_record(
    field("installed", &CodexInstallResult::installed),
    field("installedByInstaller", &CodexInstallResult::installedByInstaller),
    field("requiresManualAction", &CodexInstallResult::requiresManualAction),
    field("message", &CodexInstallResult::message), field("downloadUrl", &CodexInstallResult::downloadUrl),
    field("fallbackDownloadUrl", &CodexInstallResult::fallbackDownloadUrl),
    field("actions", &CodexInstallResult::actions));

// Holds the same four detection flags, configPath and evidence as kNativeDetection, preceded by
// the platform and the agent's id and name.
constexpr auto kAgentDetectionResult = result_record(
    field("platform", &AgentDetectionResult::platform), field("agentId", &AgentDetectionResult::agentId),
    field("agentName", &AgentDetectionResult::agentName), field("available", &AgentDetectionResult::available),
    field("cliInstalled", &AgentDetectionResult::cliInstalled),
    field("desktopInstalled", &AgentDetectionResult::desktopInstalled),
    field("configExists", &AgentDetectionResult::configExists), field("configPath", &AgentDetectionResult::configPath),
    field("evidence", &AgentDetectionResult::evidence));

// One entry of the conflict scan's answer, written with the four keys below; the scan stores
// varValue already masked.
constexpr auto kEnvConflict =
    result_record(field("varName", &EnvConflict::varName), field("varValue", &EnvConflict::varValue),
                  field("sourceType", &EnvConflict::sourceType), field("sourcePath", &EnvConflict::sourcePath));

// status and errorCode are optional, and so is errorType, because smoke_test leaves status unset
// on a network failure and sets no error code on a pass.
constexpr auto kSmokeResult = result_record(
    field("ok", &SmokeResult::ok), field("status", &SmokeResult::status), field("errorCode", &SmokeResult::errorCode),
    field("errorType", &SmokeResult::errorType), field("message", &SmokeResult::message));

constexpr auto kNativeDetection = result_record(
    field("available", &NativeDetection::available), field("cliInstalled", &NativeDetection::cliInstalled),
    field("desktopInstalled", &NativeDetection::desktopInstalled),
    field("configExists", &NativeDetection::configExists), field("configPath", &NativeDetection::configPath),
    field("evidence", &NativeDetection::evidence));

constexpr auto kWslDetection =
    result_record(field("available", &WslDetection::available), field("home", &WslDetection::home),
                  field("configPath", &WslDetection::configPath), field("evidence", &WslDetection::evidence));

constexpr auto kDetectionResult =
    result_record(field("platform", &DetectionResult::platform), field("native", &DetectionResult::native),
                  field("wsl", &DetectionResult::wsl));

constexpr auto kInstallResult = result_record(
    field("configPath", &InstallResult::configPath), field("backupPath", &InstallResult::backupPath),
    field("apiBaseUrl", &InstallResult::apiBaseUrl), field("envPersistence", &InstallResult::envPersistence));

constexpr auto kRestoreResult =
    result_record(field("restored", &RestoreResult::restored), field("configPath", &RestoreResult::configPath),
                  field("backupPath", &RestoreResult::backupPath));

}  // namespace

// Returns the decoded record, or the failure text of support::decode_record unchanged.
Result<InstallOptions> decode_install_options(const json& value) {
  return support::decode_record(kInstallOptions, value);
}

Result<SmokeOptions> decode_smoke_options(const json& value) { return support::decode_record(kSmokeOptions, value); }

// Each overload passes its record to write_record with the matching table. Overload resolution on
// the record type picks the table, so a new record needs its own overload here and in records.h.
void write_json(JsonWriter& w, const CodexInstallResult& r) { write_record(w, r, kCodexInstallResult); }
void write_json(JsonWriter& w, const AgentDetectionResult& r) { write_record(w, r, kAgentDetectionResult); }
void write_json(JsonWriter& w, const EnvConflict& r) { write_record(w, r, kEnvConflict); }
void write_json(JsonWriter& w, const SmokeResult& r) { write_record(w, r, kSmokeResult); }
void write_json(JsonWriter& w, const NativeDetection& r) { write_record(w, r, kNativeDetection); }
void write_json(JsonWriter& w, const WslDetection& r) { write_record(w, r, kWslDetection); }
void write_json(JsonWriter& w, const DetectionResult& r) { write_record(w, r, kDetectionResult); }
void write_json(JsonWriter& w, const InstallResult& r) { write_record(w, r, kInstallResult); }
void write_json(JsonWriter& w, const RestoreResult& r) { write_record(w, r, kRestoreResult); }

// Items keep the order of the list, and each one is written through the EnvConflict overload.
void write_json(JsonWriter& w, const std::vector<EnvConflict>& list) {
  w.begin_array();
  for (const EnvConflict& conflict : list) write_json(w, conflict);
  w.end_array();
}

}  // namespace agents
