#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/catalog.h"
#include "support/json_writer.h"
#include "support/result.h"

// The records that cross the command interface. Argument records are decoded from the JSON value
// of their argument; result records are written as compact JSON with their members in declared
// order, an absent optional member left out.
namespace shell {

// The agent an install configures when the caller names none.
inline constexpr std::string_view kDefaultAgentId = agents::kCodexDesktop;

// ---- Decoding failures -------------------------------------------------------------------------
// One definition of each text, for every reader of records (argument keys, the session file).

// How a received JSON value is named in "invalid type: {}, expected {}": "null", "boolean `true`",
// "integer `-3`", "floating point `1.5`", "string \"a\\\"b\"", "sequence", "map".
std::string describe_value(const nlohmann::json& value);

inline constexpr std::string_view kExpectedString = "a string";
inline constexpr std::string_view kFewerElements = "fewer elements in array";

std::string invalid_type(std::string_view description, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string invalid_length(std::size_t length, std::string_view expected);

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

struct AuthenticatedRouterOptions {
  std::string siteUrl{};
  std::optional<std::string> authToken{};
  std::optional<std::string> apiKey{};

  bool operator==(const AuthenticatedRouterOptions&) const = default;
};

struct SendVerificationCodeOptions {
  std::string siteUrl{};
  std::string loginMethod{};
  std::string identifier{};
  std::optional<std::string> countryCode{};

  bool operator==(const SendVerificationCodeOptions&) const = default;
};

struct VerificationCodeLoginOptions {
  std::string siteUrl{};
  std::string loginMethod{};
  std::string identifier{};
  std::optional<std::string> countryCode{};
  std::string verifyCode{};
  std::optional<std::string> inviteCode{};

  bool operator==(const VerificationCodeLoginOptions&) const = default;
};

struct OpenSitePageOptions {
  std::string siteUrl{};
  std::string path{};
  std::optional<std::string> authToken{};
  std::optional<std::string> userId{};
  std::optional<std::string> username{};

  bool operator==(const OpenSitePageOptions&) const = default;
};

// The signed-in account: an argument, an answer and the account of the saved session.
struct LoginResult {
  std::string apiKey{};
  std::optional<std::string> authToken{};
  std::optional<std::string> userId{};
  std::optional<std::string> username{};
  std::optional<std::string> keyId{};
  std::optional<std::string> billingMode{};

  bool operator==(const LoginResult&) const = default;
};

// Each takes the record's object form (members in the parsed object's order, which is ascending
// byte order of the names) or its array form (fields in declared order). The failure is one of the
// texts above. Decoding judges only presence and JSON type, never content.
support::Result<InstallOptions> decode_install_options(const nlohmann::json& value);
support::Result<SmokeOptions> decode_smoke_options(const nlohmann::json& value);
support::Result<AuthenticatedRouterOptions> decode_authenticated_router_options(const nlohmann::json& value);
support::Result<SendVerificationCodeOptions> decode_send_verification_code_options(const nlohmann::json& value);
support::Result<VerificationCodeLoginOptions> decode_verification_code_login_options(const nlohmann::json& value);
support::Result<OpenSitePageOptions> decode_open_site_page_options(const nlohmann::json& value);
support::Result<LoginResult> decode_login_result(const nlohmann::json& value);

// One member of a JSON object as it stands in a text: names may repeat, order is the text's.
using JsonMember = std::pair<std::string, nlohmann::json>;

// A `LoginResult` object read from a file: the members are taken in the order given, and a field
// name that occurs twice fails with "duplicate field `{}`" (the first failure in text order wins).
// The array form of a read file goes through decode_login_result, since an array has no names.
support::Result<LoginResult> decode_login_result_members(std::span<const JsonMember> members);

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

struct WalletBalanceResult {
  double balance = 0;
  std::string currency{};
  std::optional<std::string> userId{};
  std::optional<double> totalBalance{};
  std::optional<double> frozenBalance{};
  std::optional<double> availableBalance{};
  std::optional<double> lifetimeSpent{};
  std::optional<std::string> status{};
  std::optional<std::int64_t> expiredTimeDeadline{};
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

struct ProviderDiscountSummaryResult {
  std::optional<double> latestPct{};
  bool hasData = false;
  std::optional<std::string> generatedAt{};
};

struct ModelDiscountsResult {
  ProviderDiscountSummaryResult claude;
  ProviderDiscountSummaryResult gpt;
  ProviderDiscountSummaryResult gemini;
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

struct CodeSendResult {
  std::string message{};
  std::uint64_t expiresInSeconds = 0;
  std::optional<std::string> verifyCode{};
};

struct UserProfileResult {
  std::string userId{};
  std::optional<std::string> username{};
  std::optional<std::string> email{};
  std::optional<std::string> phone{};
  std::optional<std::string> accountName{};
  std::optional<std::int64_t> lastLoginTime{};
  std::optional<std::string> lastLoginSource{};
};

// Each writes the record as one JSON value at the writer's current place (a nested member, an item
// or the whole text). Writing cannot fail.
void write_json(support::JsonWriter& w, const CodexInstallResult& r);
void write_json(support::JsonWriter& w, const WalletBalanceResult& r);
void write_json(support::JsonWriter& w, const AgentDetectionResult& r);
void write_json(support::JsonWriter& w, const ProviderDiscountSummaryResult& r);
void write_json(support::JsonWriter& w, const ModelDiscountsResult& r);
void write_json(support::JsonWriter& w, const EnvConflict& r);
void write_json(support::JsonWriter& w, const SmokeResult& r);
void write_json(support::JsonWriter& w, const NativeDetection& r);
void write_json(support::JsonWriter& w, const WslDetection& r);
void write_json(support::JsonWriter& w, const DetectionResult& r);
void write_json(support::JsonWriter& w, const InstallResult& r);
void write_json(support::JsonWriter& w, const RestoreResult& r);
void write_json(support::JsonWriter& w, const CodeSendResult& r);
void write_json(support::JsonWriter& w, const UserProfileResult& r);
void write_json(support::JsonWriter& w, const LoginResult& r);
// The answer of the conflict scan: an array, empty when nothing was found.
void write_json(support::JsonWriter& w, const std::vector<EnvConflict>& list);
// The answer of a session load: the account, or null.
void write_json(support::JsonWriter& w, const std::optional<LoginResult>& account);

// The compact JSON text of an answer value.
template <typename T>
requires requires(support::JsonWriter& w, const T& value) { write_json(w, value); }
std::string to_json(const T& value) {
  std::string out;
  support::JsonWriter w(out);
  write_json(w, value);
  return out;
}

// The account laid out with two-space indentation (no final newline), as in the session file.
std::string to_json_pretty(const LoginResult& account);

}  // namespace shell
