#include "agents/records.h"

namespace agents {

using nlohmann::json;
using support::defaulted_field;
using support::JsonWriter;
using support::RecordType;
using support::required_field;
using support::Result;
using support::write_flag;
using support::write_optional_text;
using support::write_optional_unsigned;
using support::write_text;
using support::write_texts;

namespace {

const RecordType<InstallOptions, 5> kInstallOptions{
    "struct InstallOptions",
    "struct InstallOptions with 5 elements",
    {defaulted_field("agentId", &InstallOptions::agentId, kDefaultAgentId),
     required_field("target", &InstallOptions::target), required_field("siteUrl", &InstallOptions::siteUrl),
     required_field("apiKey", &InstallOptions::apiKey), required_field("model", &InstallOptions::model)}};

const RecordType<SmokeOptions, 3> kSmokeOptions{
    "struct SmokeOptions",
    "struct SmokeOptions with 3 elements",
    {required_field("apiBaseUrl", &SmokeOptions::apiBaseUrl), required_field("apiKey", &SmokeOptions::apiKey),
     required_field("model", &SmokeOptions::model)}};

}  // namespace

// ---- Argument records --------------------------------------------------------------------------

Result<InstallOptions> decode_install_options(const json& value) {
  return support::decode_record(kInstallOptions, value);
}

Result<SmokeOptions> decode_smoke_options(const json& value) { return support::decode_record(kSmokeOptions, value); }

// ---- Result records ----------------------------------------------------------------------------

void write_json(JsonWriter& w, const CodexInstallResult& r) {
  w.begin_object();
  write_flag(w, "installed", r.installed);
  write_flag(w, "installedByInstaller", r.installedByInstaller);
  write_flag(w, "requiresManualAction", r.requiresManualAction);
  write_text(w, "message", r.message);
  write_optional_text(w, "downloadUrl", r.downloadUrl);
  write_optional_text(w, "fallbackDownloadUrl", r.fallbackDownloadUrl);
  write_texts(w, "actions", r.actions);
  w.end_object();
}

void write_json(JsonWriter& w, const AgentDetectionResult& r) {
  w.begin_object();
  write_text(w, "platform", r.platform);
  write_text(w, "agentId", r.agentId);
  write_text(w, "agentName", r.agentName);
  write_flag(w, "available", r.available);
  write_flag(w, "cliInstalled", r.cliInstalled);
  write_flag(w, "desktopInstalled", r.desktopInstalled);
  write_flag(w, "configExists", r.configExists);
  write_text(w, "configPath", r.configPath);
  write_texts(w, "evidence", r.evidence);
  w.end_object();
}

void write_json(JsonWriter& w, const EnvConflict& r) {
  w.begin_object();
  write_text(w, "varName", r.varName);
  write_text(w, "varValue", r.varValue);
  write_text(w, "sourceType", r.sourceType);
  write_text(w, "sourcePath", r.sourcePath);
  w.end_object();
}

void write_json(JsonWriter& w, const SmokeResult& r) {
  w.begin_object();
  write_flag(w, "ok", r.ok);
  write_optional_unsigned(w, "status", r.status);
  write_optional_unsigned(w, "errorCode", r.errorCode);
  write_optional_text(w, "errorType", r.errorType);
  write_text(w, "message", r.message);
  w.end_object();
}

void write_json(JsonWriter& w, const NativeDetection& r) {
  w.begin_object();
  write_flag(w, "available", r.available);
  write_flag(w, "cliInstalled", r.cliInstalled);
  write_flag(w, "desktopInstalled", r.desktopInstalled);
  write_flag(w, "configExists", r.configExists);
  write_text(w, "configPath", r.configPath);
  write_texts(w, "evidence", r.evidence);
  w.end_object();
}

void write_json(JsonWriter& w, const WslDetection& r) {
  w.begin_object();
  write_flag(w, "available", r.available);
  write_optional_text(w, "home", r.home);
  write_optional_text(w, "configPath", r.configPath);
  write_texts(w, "evidence", r.evidence);
  w.end_object();
}

void write_json(JsonWriter& w, const DetectionResult& r) {
  w.begin_object();
  write_text(w, "platform", r.platform);
  write_json(w.key("native"), r.native);
  if (r.wsl) write_json(w.key("wsl"), *r.wsl);
  w.end_object();
}

void write_json(JsonWriter& w, const InstallResult& r) {
  w.begin_object();
  write_text(w, "configPath", r.configPath);
  write_optional_text(w, "backupPath", r.backupPath);
  write_text(w, "apiBaseUrl", r.apiBaseUrl);
  write_texts(w, "envPersistence", r.envPersistence);
  w.end_object();
}

void write_json(JsonWriter& w, const RestoreResult& r) {
  w.begin_object();
  write_flag(w, "restored", r.restored);
  write_text(w, "configPath", r.configPath);
  write_optional_text(w, "backupPath", r.backupPath);
  w.end_object();
}

void write_json(JsonWriter& w, const std::vector<EnvConflict>& list) {
  w.begin_array();
  for (const EnvConflict& conflict : list) write_json(w, conflict);
  w.end_array();
}

}  // namespace agents
