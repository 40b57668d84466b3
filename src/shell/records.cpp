/*
 * Decodes the JSON arguments of shell commands into argument records and writes result records
 * back out as JSON. Each argument record type is described by one constant table of named text
 * fields, each required, optional or defaulted. `decode` sends an array to `decode_array`, which
 * matches positions to fields, and an object to `ObjectDecoder`, which takes members one at a time
 * and fills the left-out fields in `finish`. Both paths store values through `assign` and report
 * failures with the shared texts built by `describe_value`, `invalid_type`, `missing_field`,
 * `duplicate_field` and `invalid_length`. Result records are written member by member through
 * small helpers that leave out absent optionals.
 */
#include "shell/records.h"

#include <array>
#include <cmath>

#include "support/text.h"

namespace shell {

using nlohmann::json;
using support::fail;
using support::JsonWriter;
using support::Result;
using support::Status;

namespace {

// A float as the reader names it in its messages: all digits positional, never an exponent, and
// ".0" added to a whole number so that it still reads as a float ("1.0", "1e300" in full).
std::string describe_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The sign comes from signbit rather than a comparison, so negative zero keeps it and becomes
  // "-0.0".
  std::string out = std::signbit(value) ? "-" : "";
  // Zero is answered before shortest_decimal is asked, so the branches below always have at least
  // one digit to place.
  if (value == 0) return out + "0.0";
  const support::ShortestDecimal d = support::shortest_decimal(value);
  const int k = static_cast<int>(d.digits.size());
  const int n = d.point;
  // The three branches read the value as 0.<digits> × 10^point. Digits "12" with point 3 has the
  // point past the last digit, so it pads to "120.0"; digits "1" with point 300 writes 299 zeros.
  if (n >= k) {
    out.append(d.digits);
    out.append(static_cast<std::size_t>(n - k), '0');
    out.append(".0");
  } else if (n > 0) {
    // The point falls inside the digits: digits "15" with point 1 gives "1.5".
    out.append(d.digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(n));
  } else {
    // The point falls before the digits: digits "25" with point -2 gives "0." then two zeros then
    // "25", which is "0.0025".
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(d.digits);
  }
  return out;
}

// ---- Record decoding ---------------------------------------------------------------------------
// Every argument record consists of text fields only, so one table-driven decoder serves them all.

template <typename R>
struct Field {
  // Compared byte for byte with an object member's name; a member that matches no field is
  // ignored.
  std::string_view name;
  // The builders below set exactly one of `text` and `optional`, and give `fallback` only to a
  // required text. `assign` and `finish` pick their branch by testing `optional` alone.
  std::string R::*text = nullptr;                     // a required text
  std::optional<std::string> R::*optional = nullptr;  // an optional text
  // Read by both `ObjectDecoder::finish` and `decode_array` when the field is not given at all.
  std::optional<std::string_view> fallback = {};      // value of a required text when left out
};

// All three builders are constexpr so that the record tables can be built as constants.
template <typename R>
constexpr Field<R> required_field(std::string_view name, std::string R::*member) {
  return {name, member, nullptr, std::nullopt};
}
template <typename R>
constexpr Field<R> optional_field(std::string_view name, std::optional<std::string> R::*member) {
  return {name, nullptr, member, std::nullopt};
}
template <typename R>
constexpr Field<R> defaulted_field(std::string_view name, std::string R::*member, std::string_view fallback) {
  return {name, member, nullptr, fallback};
}

// The order of `fields` is both the element order of the array form and the order in which missing
// fields are found.
template <typename R, std::size_t N>
struct RecordType {
  std::string_view expecting;  // named in "invalid type"
  std::string_view sized;      // named in "invalid length" for a short array
  std::array<Field<R>, N> fields;
};

// Null is accepted only for an optional field, which it clears. A required field given null fails
// like any other non-string, e.g. "invalid type: null, expected a string".
template <typename R>
Status assign(const Field<R>& field, R& record, const json& value) {
  if (field.optional != nullptr && value.is_null()) {
    (record.*field.optional).reset();
    return support::ok_status();
  }
  // Only the JSON type is checked, never the content. For example {"target": 3} gives "invalid
  // type: integer `3`, expected a string".
  if (!value.is_string()) return fail(invalid_type(describe_value(value), kExpectedString));
  if (field.optional != nullptr)
    record.*field.optional = value.get_ref<const std::string&>();
  else
    record.*field.text = value.get_ref<const std::string&>();
  return support::ok_status();
}

// The object form, fed one member at a time in the order the members are taken.
template <typename R, std::size_t N>
class ObjectDecoder {
 public:
  // Keeps a reference to the table, which must outlive the decoder; the tables here are namespace
  // constants.
  explicit ObjectDecoder(const RecordType<R, N>& type) : type_(type) {}

  // Fields are searched linearly. With at most six fields per record this is a handful of
  // comparisons per member.
  Status member(std::string_view name, const json& value) {
    for (std::size_t i = 0; i < N; ++i) {
      const Field<R>& field = type_.fields[i];
      if (field.name != name) continue;
      // A member counts as given even when it holds null, so a repeated null is a duplicate too.
      if (seen_[i]) return fail(duplicate_field(field.name));
      // The field is marked before `assign` runs. On failure the whole decode stops anyway, so the
      // mark is never read again.
      seen_[i] = true;
      return assign(field, record_, value);
    }
    return support::ok_status();  // not a field of this record
  }

  // Callable only on an rvalue, because it moves the record out. Unseen fields are settled in
  // declared order, so the first required field left out is the one reported. For example, an
  // InstallOptions object without "agentId" gets `kDefaultAgentId` and does not fail.
  Result<R> finish() && {
    for (std::size_t i = 0; i < N; ++i) {
      const Field<R>& field = type_.fields[i];
      if (seen_[i]) continue;
      if (field.optional != nullptr)
        (record_.*field.optional).reset();
      else if (field.fallback)
        record_.*field.text = std::string(*field.fallback);
      else
        return fail(missing_field(field.name));
    }
    return std::move(record_);
  }

 private:
  const RecordType<R, N>& type_;
  // Value-initialized, so every field not yet assigned holds its default until `finish` settles
  // it.
  R record_{};
  // Parallel to `type_.fields`: `seen_[i]` is set once member `i` has been given, null included.
  std::array<bool, N> seen_{};
};

// A short array may leave off only fields with a fallback, and optional fields have none. So ["u"]
// for AuthenticatedRouterOptions fails with "invalid length 1, expected struct
// AuthenticatedRouterOptions with 3 elements".
template <typename R, std::size_t N>
Result<R> decode_array(const RecordType<R, N>& type, const json& array) {
  R record{};
  for (std::size_t i = 0; i < N; ++i) {
    const Field<R>& field = type.fields[i];
    if (i < array.size()) {
      if (auto s = assign(field, record, array[i]); !s) return fail(s.error());
    } else if (field.fallback) {
      record.*field.text = std::string(*field.fallback);
    } else {
      // `i` is the count of elements present. For InstallOptions, an empty array takes the agentId
      // fallback and then stops at "target" with "invalid length 0, expected struct InstallOptions
      // with 5 elements".
      return fail(invalid_length(i, type.sized));
    }
  }
  // Checked only after every field has been assigned, so a wrongly typed element is reported ahead
  // of the excess length. Seven elements for InstallOptions gives "invalid length 7, expected
  // fewer elements in array".
  if (array.size() > N) return fail(invalid_length(array.size(), kFewerElements));
  return record;
}

// Arrays are tried before objects. Anything else, such as a string, gets the record's `expecting`
// text: "invalid type: string \"x\", expected struct SmokeOptions".
template <typename R, std::size_t N>
Result<R> decode(const RecordType<R, N>& type, const json& value) {
  if (value.is_array()) return decode_array(type, value);
  if (!value.is_object()) return fail(invalid_type(describe_value(value), type.expecting));
  // The parsed object holds its members in ascending byte order of their names.
  ObjectDecoder<R, N> decoder(type);
  // A parsed nlohmann object cannot hold a name twice. The duplicate check therefore bites only on
  // the member-list path in `decode_login_result_members`.
  for (auto it = value.begin(); it != value.end(); ++it)
    if (auto s = decoder.member(it.key(), it.value()); !s) return fail(s.error());
  return std::move(decoder).finish();
}

// The `sized` text states the element count by hand, so it must be kept equal to the table's `N`
// when a field is added.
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

const RecordType<AuthenticatedRouterOptions, 3> kAuthenticatedRouterOptions{
    "struct AuthenticatedRouterOptions",
    "struct AuthenticatedRouterOptions with 3 elements",
    {required_field("siteUrl", &AuthenticatedRouterOptions::siteUrl),
     optional_field("authToken", &AuthenticatedRouterOptions::authToken),
     optional_field("apiKey", &AuthenticatedRouterOptions::apiKey)}};

const RecordType<SendVerificationCodeOptions, 4> kSendVerificationCodeOptions{
    "struct SendVerificationCodeOptions",
    "struct SendVerificationCodeOptions with 4 elements",
    {required_field("siteUrl", &SendVerificationCodeOptions::siteUrl),
     required_field("loginMethod", &SendVerificationCodeOptions::loginMethod),
     required_field("identifier", &SendVerificationCodeOptions::identifier),
     optional_field("countryCode", &SendVerificationCodeOptions::countryCode)}};

const RecordType<VerificationCodeLoginOptions, 6> kVerificationCodeLoginOptions{
    "struct VerificationCodeLoginOptions",
    "struct VerificationCodeLoginOptions with 6 elements",
    {required_field("siteUrl", &VerificationCodeLoginOptions::siteUrl),
     required_field("loginMethod", &VerificationCodeLoginOptions::loginMethod),
     required_field("identifier", &VerificationCodeLoginOptions::identifier),
     optional_field("countryCode", &VerificationCodeLoginOptions::countryCode),
     required_field("verifyCode", &VerificationCodeLoginOptions::verifyCode),
     optional_field("inviteCode", &VerificationCodeLoginOptions::inviteCode)}};

const RecordType<OpenSitePageOptions, 5> kOpenSitePageOptions{
    "struct OpenSitePageOptions",
    "struct OpenSitePageOptions with 5 elements",
    {required_field("siteUrl", &OpenSitePageOptions::siteUrl), required_field("path", &OpenSitePageOptions::path),
     optional_field("authToken", &OpenSitePageOptions::authToken),
     optional_field("userId", &OpenSitePageOptions::userId),
     optional_field("username", &OpenSitePageOptions::username)}};

// Shared by `decode_login_result` and `decode_login_result_members`, so object and array forms of
// the account fail with the same texts.
const RecordType<LoginResult, 6> kLoginResult{
    "struct LoginResult",
    "struct LoginResult with 6 elements",
    {required_field("apiKey", &LoginResult::apiKey), optional_field("authToken", &LoginResult::authToken),
     optional_field("userId", &LoginResult::userId), optional_field("username", &LoginResult::username),
     optional_field("keyId", &LoginResult::keyId), optional_field("billingMode", &LoginResult::billingMode)}};

// ---- Writing helpers ---------------------------------------------------------------------------

void text(JsonWriter& w, std::string_view name, std::string_view value) { w.key(name).string(value); }

// An absent optional writes no key at all rather than null.
void optional_text(JsonWriter& w, std::string_view name, const std::optional<std::string>& value) {
  if (value) w.key(name).string(*value);
}

void flag(JsonWriter& w, std::string_view name, bool value) { w.key(name).boolean(value); }

void optional_number(JsonWriter& w, std::string_view name, const std::optional<double>& value) {
  if (value) w.key(name).number(*value);
}

void optional_signed(JsonWriter& w, std::string_view name, const std::optional<std::int64_t>& value) {
  if (value) w.key(name).signed_integer(*value);
}

void optional_unsigned(JsonWriter& w, std::string_view name, const std::optional<std::uint16_t>& value) {
  if (value) w.key(name).unsigned_integer(*value);
}

// Always writes the key, with an empty array when `values` is empty.
void texts(JsonWriter& w, std::string_view name, const std::vector<std::string>& values) {
  w.key(name).begin_array();
  for (const std::string& value : values) w.string(value);
  w.end_array();
}

}  // namespace

// ---- Failure texts -----------------------------------------------------------------------------

std::string describe_value(const json& value) {
  // The switch covers every value_t. Null and discarded both fall through to the text after it.
  switch (value.type()) {
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      // nlohmann stores a non-negative parsed integer as unsigned, so "3" is described here and
      // "-3" in the signed case above.
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + describe_float(value.get<double>()) + "`";
    case json::value_t::string:
      // The string is shown quoted and escaped by `json_quote`, giving for example `string
      // "a\"b"`.
      return "string " + support::json_quote(value.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::null:
    case json::value_t::discarded:
      break;
  }
  return "null";
}

std::string invalid_type(std::string_view description, std::string_view expected) {
  // Example: `invalid_type("map", "a string")` gives "invalid type: map, expected a string".
  return support::format("invalid type: {}, expected {}", {description, expected});
}

std::string missing_field(std::string_view field) { return support::format("missing field `{}`", {field}); }

std::string duplicate_field(std::string_view field) { return support::format("duplicate field `{}`", {field}); }

// The length is converted to text first, because `format` takes only string arguments here.
std::string invalid_length(std::size_t length, std::string_view expected) {
  return support::format("invalid length {}, expected {}", {std::to_string(length), expected});
}

// ---- Argument records --------------------------------------------------------------------------

Result<InstallOptions> decode_install_options(const json& value) { return decode(kInstallOptions, value); }

Result<SmokeOptions> decode_smoke_options(const json& value) { return decode(kSmokeOptions, value); }

Result<AuthenticatedRouterOptions> decode_authenticated_router_options(const json& value) {
  return decode(kAuthenticatedRouterOptions, value);
}

Result<SendVerificationCodeOptions> decode_send_verification_code_options(const json& value) {
  return decode(kSendVerificationCodeOptions, value);
}

Result<VerificationCodeLoginOptions> decode_verification_code_login_options(const json& value) {
  return decode(kVerificationCodeLoginOptions, value);
}

Result<OpenSitePageOptions> decode_open_site_page_options(const json& value) {
  return decode(kOpenSitePageOptions, value);
}

Result<LoginResult> decode_login_result(const json& value) { return decode(kLoginResult, value); }

// Members are fed in the order given, so the first failure in text order wins. [("apiKey","a"),
// ("apiKey","b")] gives "duplicate field `apiKey`", while [("apiKey",null)] fails on the null type
// before any repeat is seen.
Result<LoginResult> decode_login_result_members(std::span<const JsonMember> members) {
  ObjectDecoder<LoginResult, 6> decoder(kLoginResult);
  for (const auto& [name, value] : members)
    if (auto s = decoder.member(name, value); !s) return fail(s.error());
  return std::move(decoder).finish();
}

// ---- Result records ----------------------------------------------------------------------------

void write_json(JsonWriter& w, const CodexInstallResult& r) {
  // Members are written in the struct's declared order, and every writer below keeps that rule.
  w.begin_object();
  flag(w, "installed", r.installed);
  flag(w, "installedByInstaller", r.installedByInstaller);
  flag(w, "requiresManualAction", r.requiresManualAction);
  text(w, "message", r.message);
  optional_text(w, "downloadUrl", r.downloadUrl);
  optional_text(w, "fallbackDownloadUrl", r.fallbackDownloadUrl);
  texts(w, "actions", r.actions);
  w.end_object();
}

void write_json(JsonWriter& w, const WalletBalanceResult& r) {
  w.begin_object();
  // `balance` is required and always written, even when it is 0.
  w.key("balance").number(r.balance);
  text(w, "currency", r.currency);
  optional_text(w, "userId", r.userId);
  optional_number(w, "totalBalance", r.totalBalance);
  optional_number(w, "frozenBalance", r.frozenBalance);
  optional_number(w, "availableBalance", r.availableBalance);
  optional_number(w, "lifetimeSpent", r.lifetimeSpent);
  optional_text(w, "status", r.status);
  optional_signed(w, "expiredTimeDeadline", r.expiredTimeDeadline);
  w.end_object();
}

void write_json(JsonWriter& w, const AgentDetectionResult& r) {
  w.begin_object();
  text(w, "platform", r.platform);
  text(w, "agentId", r.agentId);
  text(w, "agentName", r.agentName);
  flag(w, "available", r.available);
  flag(w, "cliInstalled", r.cliInstalled);
  flag(w, "desktopInstalled", r.desktopInstalled);
  flag(w, "configExists", r.configExists);
  text(w, "configPath", r.configPath);
  texts(w, "evidence", r.evidence);
  w.end_object();
}

void write_json(JsonWriter& w, const ProviderDiscountSummaryResult& r) {
  w.begin_object();
  optional_number(w, "latestPct", r.latestPct);
  flag(w, "hasData", r.hasData);
  optional_text(w, "generatedAt", r.generatedAt);
  w.end_object();
}

void write_json(JsonWriter& w, const ModelDiscountsResult& r) {
  w.begin_object();
  // The key is written first; the nested write_json then places the summary object as that key's
  // value.
  write_json(w.key("claude"), r.claude);
  write_json(w.key("gpt"), r.gpt);
  write_json(w.key("gemini"), r.gemini);
  w.end_object();
}

void write_json(JsonWriter& w, const EnvConflict& r) {
  w.begin_object();
  text(w, "varName", r.varName);
  text(w, "varValue", r.varValue);
  text(w, "sourceType", r.sourceType);
  text(w, "sourcePath", r.sourcePath);
  w.end_object();
}

void write_json(JsonWriter& w, const SmokeResult& r) {
  w.begin_object();
  flag(w, "ok", r.ok);
  optional_unsigned(w, "status", r.status);
  optional_unsigned(w, "errorCode", r.errorCode);
  optional_text(w, "errorType", r.errorType);
  text(w, "message", r.message);
  w.end_object();
}

void write_json(JsonWriter& w, const NativeDetection& r) {
  w.begin_object();
  flag(w, "available", r.available);
  flag(w, "cliInstalled", r.cliInstalled);
  flag(w, "desktopInstalled", r.desktopInstalled);
  flag(w, "configExists", r.configExists);
  text(w, "configPath", r.configPath);
  texts(w, "evidence", r.evidence);
  w.end_object();
}

void write_json(JsonWriter& w, const WslDetection& r) {
  w.begin_object();
  flag(w, "available", r.available);
  optional_text(w, "home", r.home);
  optional_text(w, "configPath", r.configPath);
  texts(w, "evidence", r.evidence);
  w.end_object();
}

void write_json(JsonWriter& w, const DetectionResult& r) {
  w.begin_object();
  text(w, "platform", r.platform);
  write_json(w.key("native"), r.native);
  // With no WSL detection the "wsl" key is left out entirely, not written as null.
  if (r.wsl) write_json(w.key("wsl"), *r.wsl);
  w.end_object();
}

void write_json(JsonWriter& w, const InstallResult& r) {
  w.begin_object();
  text(w, "configPath", r.configPath);
  optional_text(w, "backupPath", r.backupPath);
  text(w, "apiBaseUrl", r.apiBaseUrl);
  texts(w, "envPersistence", r.envPersistence);
  w.end_object();
}

void write_json(JsonWriter& w, const RestoreResult& r) {
  w.begin_object();
  flag(w, "restored", r.restored);
  text(w, "configPath", r.configPath);
  optional_text(w, "backupPath", r.backupPath);
  w.end_object();
}

void write_json(JsonWriter& w, const CodeSendResult& r) {
  w.begin_object();
  text(w, "message", r.message);
  // Written as an unsigned integer, so 0 appears as 0 rather than being left out.
  w.key("expiresInSeconds").unsigned_integer(r.expiresInSeconds);
  optional_text(w, "verifyCode", r.verifyCode);
  w.end_object();
}

void write_json(JsonWriter& w, const UserProfileResult& r) {
  w.begin_object();
  text(w, "userId", r.userId);
  optional_text(w, "username", r.username);
  optional_text(w, "email", r.email);
  optional_text(w, "phone", r.phone);
  optional_text(w, "accountName", r.accountName);
  optional_signed(w, "lastLoginTime", r.lastLoginTime);
  optional_text(w, "lastLoginSource", r.lastLoginSource);
  w.end_object();
}

void write_json(JsonWriter& w, const LoginResult& r) {
  w.begin_object();
  text(w, "apiKey", r.apiKey);
  optional_text(w, "authToken", r.authToken);
  optional_text(w, "userId", r.userId);
  optional_text(w, "username", r.username);
  optional_text(w, "keyId", r.keyId);
  optional_text(w, "billingMode", r.billingMode);
  w.end_object();
}

void write_json(JsonWriter& w, const std::vector<EnvConflict>& list) {
  w.begin_array();
  for (const EnvConflict& conflict : list) write_json(w, conflict);
  w.end_array();
}

// An absent account is written as a JSON null value, so a session load always answers with some
// value.
void write_json(JsonWriter& w, const std::optional<LoginResult>& account) {
  if (account)
    write_json(w, *account);
  else
    w.null();
}

std::string to_json_pretty(const LoginResult& account) {
  std::string out;
  // The 2 is the indentation width; otherwise this matches `to_json`.
  JsonWriter w(out, 2);
  write_json(w, account);
  return out;
}

}  // namespace shell
