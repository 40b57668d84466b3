#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/catalog.h"
#include "support/json_writer.h"
#include "support/records.h"
#include "support/result.h"

// The agent records that cross the command interface (see support/records.h for their forms).
namespace agents {

// The agent an install configures when the caller names none.
inline constexpr std::string_view kDefaultAgentId = kCodexDesktop;

// ---- Argument records --------------------------------------------------------------------------
// Every member of every record has an initializer, so a record can be built from the fields at hand.

struct InstallOptions {
  std::string agentId{kDefaultAgentId};
  std::string target{};
  std::string siteUrl{};
  std::string apiKey{};
  std::string model{};

  bool operator==(const InstallOptions&) const = default;
};

struct SmokeOptions {
  std::string apiBaseUrl{};
  std::string apiKey{};
  std::string model{};

  bool operator==(const SmokeOptions&) const = default;
};

// Each takes the record's object or array form; the failure is one of the texts of support/records.h.
support::Result<InstallOptions> decode_install_options(const nlohmann::json& value);
support::Result<SmokeOptions> decode_smoke_options(const nlohmann::json& value);

// ---- Result records ----------------------------------------------------------------------------

struct CodexInstallResult {
  bool installed = false;
  bool installedByInstaller = false;
  bool requiresManualAction = false;
  std::string message{};
  std::optional<std::string> downloadUrl{};
  std::optional<std::string> fallbackDownloadUrl{};
  std::vector<std::string> actions{};
};

struct AgentDetectionResult {
  std::string platform{};
  std::string agentId{};
  std::string agentName{};
  bool available = false;
  bool cliInstalled = false;
  bool desktopInstalled = false;
  bool configExists = false;
  std::string configPath{};
  std::vector<std::string> evidence{};
};

struct EnvConflict {
  std::string varName{};
  std::string varValue{};
  std::string sourceType{};
  std::string sourcePath{};
};

struct SmokeResult {
  bool ok = false;
  std::optional<std::uint16_t> status{};
  std::optional<std::uint16_t> errorCode{};
  std::optional<std::string> errorType{};
  std::string message{};
};

struct NativeDetection {
  bool available = false;
  bool cliInstalled = false;
  bool desktopInstalled = false;
  bool configExists = false;
  std::string configPath{};
  std::vector<std::string> evidence{};
};

struct WslDetection {
  bool available = false;
  std::optional<std::string> home{};
  std::optional<std::string> configPath{};
  std::vector<std::string> evidence{};
};

struct DetectionResult {
  std::string platform{};
  NativeDetection native;
  std::optional<WslDetection> wsl{};
};

struct InstallResult {
  std::string configPath{};
  std::optional<std::string> backupPath{};
  std::string apiBaseUrl{};
  std::vector<std::string> envPersistence{};
};

struct RestoreResult {
  bool restored = false;
  std::string configPath{};
  std::optional<std::string> backupPath{};
};

// Each writes the record as one JSON value at the writer's current place (a nested member, an item
// or the whole text). Writing cannot fail.
void write_json(support::JsonWriter& w, const CodexInstallResult& r);
void write_json(support::JsonWriter& w, const AgentDetectionResult& r);
void write_json(support::JsonWriter& w, const EnvConflict& r);
void write_json(support::JsonWriter& w, const SmokeResult& r);
void write_json(support::JsonWriter& w, const NativeDetection& r);
void write_json(support::JsonWriter& w, const WslDetection& r);
void write_json(support::JsonWriter& w, const DetectionResult& r);
void write_json(support::JsonWriter& w, const InstallResult& r);
void write_json(support::JsonWriter& w, const RestoreResult& r);
// The answer of the conflict scan: an array, empty when nothing was found.
void write_json(support::JsonWriter& w, const std::vector<EnvConflict>& list);

}  // namespace agents
