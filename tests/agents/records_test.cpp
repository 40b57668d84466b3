/*
 * Pins the exact error texts produced by the record decoders and the exact JSON written back by
 * the record writers. Each decoder is wrapped so that it returns one string, the error text or a
 * fixed success marker, which lets a single parameterised table cover every decoder. The failure
 * cases fix which problem is reported first. For JSON objects that is type errors before missing
 * fields, with members visited in the sorted key order of an nlohmann object. For member lists it
 * is text order, and array forms are judged by length against the declared field count. The writer
 * tables check compact output in declared field order, with absent optionals left out and
 * non-finite doubles written as null, and the last tests check JsonWriter's indentation and its
 * shortest round-trip number text.
 */
#include "agents/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/records.h"
#include "support/json_writer.h"

namespace agents {
namespace {

using nlohmann::json;
using namespace account;
using support::describe_value;
using support::JsonMember;
using support::to_json;

// Collapses a Result into one comparable string. A failure gives its error text and a success
// gives "(decoded)", which no expected error in the tables equals, so an unexpected success shows
// up as a readable mismatch instead of a dereference of an empty result.
template <typename R>
std::string error_of(const support::Result<R>& result) {
  return result ? std::string("(decoded)") : result.error();
}

using Decoder = std::function<std::string(const json&)>;

// Each decoder is a namespace-scope object so that the table rows can hold a pointer to it. These
// objects live for the whole run, which keeps the pointers in DecodeFailure valid in every
// instantiated case.
const Decoder kInstall = [](const json& j) { return error_of(decode_install_options(j)); };
const Decoder kSmoke = [](const json& j) { return error_of(decode_smoke_options(j)); };
const Decoder kRouter = [](const json& j) { return error_of(decode_authenticated_router_options(j)); };
const Decoder kSendCode = [](const json& j) { return error_of(decode_send_verification_code_options(j)); };
const Decoder kCodeLogin = [](const json& j) { return error_of(decode_verification_code_login_options(j)); };
const Decoder kSitePage = [](const json& j) { return error_of(decode_open_site_page_options(j)); };
const Decoder kLogin = [](const json& j) { return error_of(decode_login_result(j)); };

struct DecodeFailure {
  // Used as the generated test name, so it must be unique within the suite and use only letters,
  // digits and underscores, as gtest requires.
  const char* label;
  const Decoder* decode;
  const char* input;  // JSON text
  // The whole error text is compared exactly, so any change in wording or in the quoted value
  // breaks the case.
  const char* error;
};

class DecodeFailureTest : public testing::TestWithParam<DecodeFailure> {};

// The input is parsed by nlohmann first, so only text that is valid JSON reaches the decoder. The
// raw input is streamed into the failure message to show which row failed.
TEST_P(DecodeFailureTest, GivesTheReaderText) {
  const DecodeFailure& c = GetParam();
  EXPECT_EQ((*c.decode)(json::parse(c.input)), c.error) << c.input;
}

// In a short array, the number in the error is the position of the first field that has neither an
// element nor a default. The install default fills position 0, so "[]" reports 1 and a
// four-element array reports 4, while the send-code "[]" with no default reports 0. A long array
// reports its full element count with "expected fewer elements in array". In smoke_two_integers,
// apiKey is visited before model because the object is sorted by key.
INSTANTIATE_TEST_SUITE_P(
    Records, DecodeFailureTest,
    testing::Values(
        // The default fills agentId before the missing fields are looked for.
        DecodeFailure{"install_empty_object", &kInstall, "{}", "missing field `target`"},
        DecodeFailure{"install_agent_null", &kInstall, R"({"agentId":null})", "invalid type: null, expected a string"},
        DecodeFailure{"install_empty_array", &kInstall, "[]",
                      "invalid length 1, expected struct InstallOptions with 5 elements"},
        DecodeFailure{"install_short_array", &kInstall, R"(["t","s","k","m"])",
                      "invalid length 4, expected struct InstallOptions with 5 elements"},
        DecodeFailure{"install_long_array", &kInstall, R"(["a","t","s","k","m","x"])",
                      "invalid length 6, expected fewer elements in array"},
        // apiKey sorts before model, and type failures come before missing fields.
        DecodeFailure{"smoke_two_integers", &kSmoke, R"({"model":3,"apiKey":2})",
                      "invalid type: integer `2`, expected a string"},
        DecodeFailure{"smoke_two_integers_with_base", &kSmoke, R"({"apiBaseUrl":"u","model":3,"apiKey":2})",
                      "invalid type: integer `2`, expected a string"},
        DecodeFailure{"smoke_missing_model", &kSmoke, R"({"apiBaseUrl":"u","apiKey":"k"})", "missing field `model`"},
        DecodeFailure{"smoke_name_case", &kSmoke, R"({"apiBaseUrl":"u","ApiKey":"k","model":"m"})",
                      "missing field `apiKey`"},
        DecodeFailure{"smoke_string", &kSmoke, R"("abc")",
                      R"(invalid type: string "abc", expected struct SmokeOptions)"},
        DecodeFailure{"smoke_escaped_string", &kSmoke, R"("a\"b\\c\n")",
                      R"(invalid type: string "a\"b\\c\n", expected struct SmokeOptions)"},
        DecodeFailure{"smoke_null", &kSmoke, "null", "invalid type: null, expected struct SmokeOptions"},
        DecodeFailure{"smoke_bool", &kSmoke, "true", "invalid type: boolean `true`, expected struct SmokeOptions"},
        DecodeFailure{"smoke_float", &kSmoke, "1.5",
                      "invalid type: floating point `1.5`, expected struct SmokeOptions"},
        DecodeFailure{"smoke_negative", &kSmoke, "-7", "invalid type: integer `-7`, expected struct SmokeOptions"},
        DecodeFailure{"smoke_array_of_two", &kSmoke, R"(["a","b"])",
                      "invalid length 2, expected struct SmokeOptions with 3 elements"},
        DecodeFailure{"smoke_array_of_four", &kSmoke, R"(["a","b","c","d"])",
                      "invalid length 4, expected fewer elements in array"},
        // Elements are decoded before the leftover count is judged.
        DecodeFailure{"smoke_array_bad_element", &kSmoke, R"([1,"b","c","d"])",
                      "invalid type: integer `1`, expected a string"},
        DecodeFailure{"smoke_array_null_required", &kSmoke, R"(["a",null,"c"])",
                      "invalid type: null, expected a string"},
        DecodeFailure{"smoke_sequence_value", &kSmoke, R"({"apiBaseUrl":[]})",
                      "invalid type: sequence, expected a string"},
        DecodeFailure{"smoke_map_value", &kSmoke, R"({"apiBaseUrl":{}})", "invalid type: map, expected a string"},
        DecodeFailure{"router_bool_token", &kRouter, R"({"siteUrl":"s","authToken":false})",
                      "invalid type: boolean `false`, expected a string"},
        DecodeFailure{"router_null_site", &kRouter, R"({"siteUrl":null})", "invalid type: null, expected a string"},
        DecodeFailure{"router_short_array", &kRouter, R"(["s","t"])",
                      "invalid length 2, expected struct AuthenticatedRouterOptions with 3 elements"},
        DecodeFailure{"send_code_missing_method", &kSendCode, R"({"siteUrl":"s","identifier":"i"})",
                      "missing field `loginMethod`"},
        DecodeFailure{"send_code_array", &kSendCode, "[]",
                      "invalid length 0, expected struct SendVerificationCodeOptions with 4 elements"},
        DecodeFailure{"code_login_missing_code", &kCodeLogin,
                      R"({"siteUrl":"s","loginMethod":"phone","identifier":"i"})", "missing field `verifyCode`"},
        DecodeFailure{"code_login_number_object", &kCodeLogin, "{\"inviteCode\":2.0}",
                      "invalid type: floating point `2.0`, expected a string"},
        DecodeFailure{"code_login_array", &kCodeLogin, R"(["s","phone","i",null,"c"])",
                      "invalid length 5, expected struct VerificationCodeLoginOptions with 6 elements"},
        DecodeFailure{"site_page_missing_path", &kSitePage, R"({"siteUrl":"s"})", "missing field `path`"},
        DecodeFailure{"site_page_kind", &kSitePage, "[[]]", "invalid type: sequence, expected a string"},
        DecodeFailure{"site_page_map", &kSitePage, "7",
                      "invalid type: integer `7`, expected struct OpenSitePageOptions"},
        DecodeFailure{"login_empty", &kLogin, "{}", "missing field `apiKey`"},
        DecodeFailure{"login_sorted_first", &kLogin, R"({"userId":5,"apiKey":7})",
                      "invalid type: integer `7`, expected a string"},
        // Optional fields are not skipped in the array form.
        DecodeFailure{"login_key_only_array", &kLogin, R"(["k"])",
                      "invalid length 1, expected struct LoginResult with 6 elements"},
        DecodeFailure{"login_seven_elements", &kLogin, R"(["k",null,null,null,null,null,null])",
                      "invalid length 7, expected fewer elements in array"},
        DecodeFailure{"login_bool", &kLogin, "false", "invalid type: boolean `false`, expected struct LoginResult"}),
    [](const testing::TestParamInfo<DecodeFailure>& info) { return std::string(info.param.label); });

// The default agent id is used only when the agentId member is absent from an object. In the array
// form, position 0 is read as agentId, so a five-element array supplies its own value;
// install_agent_null shows that an explicit null is rejected rather than defaulted.
TEST(Records, InstallOptionsTakeTheDefaultAgentOnlyWhenLeftOut) {
  auto left_out = decode_install_options(json::parse(R"({"target":"native","siteUrl":"s","apiKey":"k","model":"m"})"));
  ASSERT_TRUE(left_out) << left_out.error();
  // Positional initialisation follows the declared order agentId, target, siteUrl, apiKey, model,
  // which is also the order the array form fills.
  EXPECT_EQ(*left_out, (InstallOptions{"codex-desktop", "native", "s", "k", "m"}));

  auto given = decode_install_options(json::parse(R"(["claude-cli","native","s","k","m"])"));
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(*given, (InstallOptions{"claude-cli", "native", "s", "k", "m"}));
}

// Three spellings decode to the same value: members left out, members given as null, and nulls in
// the array positions. For these optional texts, null and absence both mean absent.
TEST(Records, OptionalTextsAreAbsentWhenLeftOutOrNull) {
  for (const char* input :
       {R"({"siteUrl":"s"})", R"({"siteUrl":"s","authToken":null,"apiKey":null})", R"(["s",null,null])"}) {
    auto options = decode_authenticated_router_options(json::parse(input));
    ASSERT_TRUE(options) << input << ": " << options.error();
    EXPECT_EQ(*options, (AuthenticatedRouterOptions{"s", std::nullopt, std::nullopt})) << input;
  }
}

// The unknown names include an empty name, a numeric-looking name, a wrongly cased "Path" and
// nested containers. All of them are skipped without any type check, so only the lowercase "path"
// is read.
TEST(Records, UnknownMembersAreSkippedWhateverTheyHold) {
  auto options = decode_open_site_page_options(json::parse(
      R"({"":null,"0":1.5,"Path":7,"extra":{"deep":[1,{"x":null}]},"list":[true],"path":"/wallet","siteUrl":"",)"
      R"("username":"  ","zzz":"z"})"));
  ASSERT_TRUE(options) << options.error();
  // Decoding never judges content: empty and blank texts pass unchanged.
  EXPECT_EQ(*options, (OpenSitePageOptions{"", "/wallet", std::nullopt, std::nullopt, "  "}));
}

// Array elements map to fields by position. The null at position 3 yields an absent optional, and
// the extra whitespace before "86" is only JSON spacing, so it has no effect.
TEST(Records, ArrayFormsFillFieldsInDeclaredOrder) {
  auto code_login = decode_verification_code_login_options(json::parse(R"(["s","email","a@b.c",null,"123456","INV"])"));
  ASSERT_TRUE(code_login) << code_login.error();
  EXPECT_EQ(*code_login, (VerificationCodeLoginOptions{"s", "email", "a@b.c", std::nullopt, "123456", "INV"}));

  auto send = decode_send_verification_code_options(json::parse(R"(["s","phone","138",  "86"])"));
  ASSERT_TRUE(send) << send.error();
  EXPECT_EQ(*send, (SendVerificationCodeOptions{"s", "phone", "138", "86"}));

  auto smoke = decode_smoke_options(json::parse(R"(["https://api.example/v1","k","m"])"));
  ASSERT_TRUE(smoke) << smoke.error();
  EXPECT_EQ(*smoke, (SmokeOptions{"https://api.example/v1", "k", "m"}));
}

// Six elements, the key and five nulls, match LoginResult's field count exactly. One element fails
// and seven fail, as the failure table shows. Writing the result back emits only the one present
// member.
TEST(Records, LoginResultKeyWithFiveNullsHasNoOptionalField) {
  auto account = decode_login_result(json::parse(R"(["k",null,null,null,null,null])"));
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(*account, LoginResult{.apiKey = "k"});
  EXPECT_EQ(to_json(*account), R"({"apiKey":"k"})");
}

TEST(Records, LoginResultWrittenBackKeepsOnlyPresentMembersInDeclaredOrder) {
  auto account = decode_login_result(json::parse(
      R"({"billingMode":"wallet_payg","userId":null,"username":"\u4f59","keyId":"","apiKey":"sk","other":1})"));
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(to_json(*account),
            "{\"apiKey\":\"sk\",\"username\":\"\xE4\xBD\x99\",\"keyId\":\"\",\"billingMode\":\"wallet_payg\"}");
}

// ---- Members in text order (the session file) ---------------------------------------------------

struct MembersCase {
  // Also the generated test name, so it must be unique within the suite.
  const char* label;
  // An ordered list rather than a json object, so that repeated names and the original text order
  // reach the decoder intact.
  std::vector<JsonMember> members;
  const char* expected;  // the failure text, or the account written back
};

class LoginMembersTest : public testing::TestWithParam<MembersCase> {};

// A success is compared as its written-back JSON and a failure as its error text, so one expected
// string covers both outcomes.
TEST_P(LoginMembersTest, DecodesInTextOrder) {
  const MembersCase& c = GetParam();
  auto account = decode_login_result_members(c.members);
  EXPECT_EQ(account ? to_json(*account) : account.error(), c.expected);
}

// The duplicate check covers known fields only: the repeated unknown "extra" passes. In
// type_before_duplicate, the integer in the first apiKey fails before the second apiKey is
// reached, so the type error is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Records, LoginMembersTest,
    testing::Values(
        MembersCase{"plain", {{"username", "u"}, {"apiKey", "k"}}, R"({"apiKey":"k","username":"u"})"},
        MembersCase{"duplicate_key", {{"apiKey", "k"}, {"userId", "u"}, {"apiKey", "k2"}}, "duplicate field `apiKey`"},
        // A null member is given, so a second one is a duplicate as well.
        MembersCase{
            "duplicate_null", {{"apiKey", "k"}, {"keyId", nullptr}, {"keyId", "id"}}, "duplicate field `keyId`"},
        // The first failure in text order wins, not the first in name order.
        MembersCase{"text_order", {{"userId", 5}, {"apiKey", 7}}, "invalid type: integer `5`, expected a string"},
        MembersCase{
            "type_before_duplicate", {{"apiKey", 1}, {"apiKey", "k"}}, "invalid type: integer `1`, expected a string"},
        MembersCase{"unknown_repeated", {{"extra", 1}, {"extra", json::array()}, {"apiKey", "k"}}, R"({"apiKey":"k"})"},
        MembersCase{"missing_key", {{"userId", "u"}}, "missing field `apiKey`"},
        MembersCase{"empty", {}, "missing field `apiKey`"}),
    [](const testing::TestParamInfo<MembersCase>& info) { return std::string(info.param.label); });

// ---- Value descriptions ----------------------------------------------------------------------------

struct Description {
  // Parsed with nlohmann, so the integer or floating kind of a number comes from how the parser
  // reads the text.
  const char* input;  // JSON text
  std::string expected;
};

class DescribeValueTest : public testing::TestWithParam<Description> {};

// describe_value produces the value fragment that follows "invalid type:" in the decode errors
// above.
TEST_P(DescribeValueTest, NamesTheValue) {
  EXPECT_EQ(describe_value(json::parse(GetParam().input)), GetParam().expected) << GetParam().input;
}

// Integers cover both the signed minimum and the unsigned maximum, and "-0" reads as integer 0.
// Floats are written without an exponent and always carry a fractional part: 1e2 becomes 100.0,
// 1e-7 becomes 0.0000001, and -0.0 keeps its sign. Strings keep their escapes and raw UTF-8, while
// arrays and objects are named only by kind, without their contents.
INSTANTIATE_TEST_SUITE_P(
    Records, DescribeValueTest,
    testing::Values(
        Description{"null", "null"}, Description{"true", "boolean `true`"}, Description{"false", "boolean `false`"},
        Description{"2", "integer `2`"}, Description{"-0", "integer `0`"},
        Description{"-9223372036854775808", "integer `-9223372036854775808`"},
        Description{"18446744073709551615", "integer `18446744073709551615`"},
        Description{"1.5", "floating point `1.5`"}, Description{"1.0", "floating point `1.0`"},
        Description{"1e2", "floating point `100.0`"}, Description{"-0.0", "floating point `-0.0`"},
        Description{"0.1", "floating point `0.1`"}, Description{"1e-7", "floating point `0.0000001`"},
        Description{"-123.25", "floating point `-123.25`"},
        // Too large for any integer type, so it is read as a float.
        Description{"18446744073709551616", "floating point `18446744073709552000.0`"},
        Description{"1e300", "floating point `1" + std::string(300, '0') + ".0`"},
        Description{R"("abc")", R"(string "abc")"}, Description{R"("q\"\\\u0001\t")", R"(string "q\"\\\u0001\t")"},
        Description{"\"\xC3\xA9\"", "string \"\xC3\xA9\""}, Description{"[1]", "sequence"}, Description{"{}", "map"}));

// ---- Result records ------------------------------------------------------------------------------

struct Written {
  const char* label;
  // Deferred so that each record is built and written only when its own case runs.
  std::function<std::string()> write;
  const char* expected;
};

class ResultWriterTest : public testing::TestWithParam<Written> {};

// The output is compact with no spaces, and members appear in each record's declared field order.
TEST_P(ResultWriterTest, WritesCompactJsonInDeclaredOrder) { EXPECT_EQ(GetParam().write(), GetParam().expected); }

// Used to check that NaN and the infinities are written as null rather than as non-JSON text.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Records, ResultWriterTest,
    testing::Values(
        Written{"restore_without_backup",
                [] {
                  // The empty third field, the backup path, is absent, so no backupPath member is
                  // written.
                  return to_json(RestoreResult{false, "/h/.codex/config.toml", {}});
                },
                R"({"restored":false,"configPath":"/h/.codex/config.toml"})"},
        Written{"restore_with_backup",
                [] {
                  // A present backup path is written after configPath, following declared order.
                  return to_json(RestoreResult{true, "/c", "/c.kavuro-backup-1"});
                },
                R"({"restored":true,"configPath":"/c","backupPath":"/c.kavuro-backup-1"})"},
        Written{"detection_without_wsl",
                [] {
                  // The nested native record is written as a whole object, evidence array
                  // included. The absent wsl part is omitted entirely.
                  return to_json(DetectionResult{"darwin", {true, false, true, false, "/p", {"a", "b"}}, {}});
                },
                R"({"platform":"darwin","native":{"available":true,"cliInstalled":false,"desktopInstalled":true,)"
                R"("configExists":false,"configPath":"/p","evidence":["a","b"]}})"},
        Written{"detection_with_wsl",
                [] {
                  // A default-constructed native record still writes every member: false flags, an
                  // empty configPath and an empty evidence array, because these members are not
                  // optional. In the WslDetection, one of the two empty fields is an absent
                  // optional and is left out.
                  return to_json(DetectionResult{"darwin", {}, WslDetection{true, "/home/u", {}, {}}});
                },
                R"({"platform":"darwin","native":{"available":false,"cliInstalled":false,"desktopInstalled":false,)"
                R"("configExists":false,"configPath":"","evidence":[]},"wsl":{"available":true,"home":"/home/u",)"
                R"("evidence":[]}})"},
        Written{"smoke_bare",
                [] {
                  // Only ok and message are written; status, errorCode and errorType are absent
                  // and omitted.
                  return to_json(SmokeResult{true, {}, {}, {}, "ok"});
                },
                R"({"ok":true,"message":"ok"})"},
        Written{"smoke_full",
                [] {
                  // With every optional present, the output follows declared order, and the
                  // numbers are written as plain integers.
                  return to_json(SmokeResult{false, 429, 65535, "rate_limit", "slow"});
                },
                R"({"ok":false,"status":429,"errorCode":65535,"errorType":"rate_limit","message":"slow"})"},
        Written{"wallet_not_finite",
                [] {
                  // The optional totals are present but non-finite, so they are written as null
                  // rather than omitted, the same treatment the required balance gets.
                  WalletBalanceResult r{.balance = kNaN, .currency = "CNY"};
                  r.totalBalance = kInf;
                  r.availableBalance = -kInf;
                  return to_json(r);
                },
                R"({"balance":null,"currency":"CNY","totalBalance":null,"availableBalance":null})"},
        Written{"wallet_full",
                [] {
                  // Whole doubles lose their fraction (100000), 0.1 + 0.2 keeps all its digits,
                  // -0.0 is written as "-0", and the negative deadline is written as an integer.
                  return to_json(WalletBalanceResult{12.5, "CNY", "u1", 100000, 0.1, 0.30000000000000004, -0.0,
                                                     "active", -1700000000});
                },
                R"({"balance":12.5,"currency":"CNY","userId":"u1","totalBalance":100000,"frozenBalance":0.1,)"
                R"("availableBalance":0.30000000000000004,"lifetimeSpent":-0,"status":"active",)"
                R"("expiredTimeDeadline":-1700000000})"},
        Written{"discount_summary_bare", [] { return to_json(ProviderDiscountSummaryResult{}); },
                R"({"hasData":false})"},
        Written{"model_discounts",
                [] {
                  // The default entry writes only hasData:false. A NaN latestPct becomes null,
                  // while the absent generatedAt is left out, so a present-but-non-finite value
                  // and an absent one are written differently.
                  return to_json(ModelDiscountsResult{{12.5, true, "2026-01-01"}, {}, {kNaN, true, {}}});
                },
                R"({"claude":{"latestPct":12.5,"hasData":true,"generatedAt":"2026-01-01"},"gpt":{"hasData":false},)"
                R"("gemini":{"latestPct":null,"hasData":true}})"},
        Written{"conflicts_empty", [] { return to_json(std::vector<EnvConflict>{}); }, "[]"},
        Written{"conflicts",
                [] {
                  // A vector of records is written as an array of objects, in element order.
                  return to_json(std::vector<EnvConflict>{{"OPENAI_API_KEY", "sk-***", "shell", "/h/.zshrc"},
                                                          {"OPENAI_BASE_URL", "h", "process", "env"}});
                },
                R"([{"varName":"OPENAI_API_KEY","varValue":"sk-***","sourceType":"shell","sourcePath":"/h/.zshrc"},)"
                R"({"varName":"OPENAI_BASE_URL","varValue":"h","sourceType":"process","sourcePath":"env"}])"},
        Written{"no_session", [] { return to_json(std::optional<LoginResult>{}); }, "null"},
        Written{"session",
                [] { return to_json(std::optional<LoginResult>{LoginResult{.apiKey = "k", .authToken = "t"}}); },
                R"({"apiKey":"k","authToken":"t"})"},
        Written{"install_empty_persistence",
                [] {
                  // The empty envPersistence list is still written as "[]", while the empty
                  // backupPath is omitted.
                  return to_json(InstallResult{"/c", {}, "https://a/v1", {}});
                },
                R"({"configPath":"/c","apiBaseUrl":"https://a/v1","envPersistence":[]})"},
        Written{
            "install_full",
            [] {
              return to_json(InstallResult{"/c", "/b", "https://a/v1", {"launchctl", "~/.zshrc"}});
            },
            R"({"configPath":"/c","backupPath":"/b","apiBaseUrl":"https://a/v1","envPersistence":["launchctl","~/.zshrc"]})"},
        Written{"code_send",
                [] {
                  // The absent verifyCode is omitted.
                  return to_json(CodeSendResult{"sent", 300, {}});
                },
                R"({"message":"sent","expiresInSeconds":300})"},
        Written{"code_send_max",
                [] {
                  // The unsigned 64-bit maximum is written in full digits, with no float rounding.
                  return to_json(CodeSendResult{"sent", std::numeric_limits<std::uint64_t>::max(), "123456"});
                },
                R"({"message":"sent","expiresInSeconds":18446744073709551615,"verifyCode":"123456"})"},
        Written{"profile_bare", [] { return to_json(UserProfileResult{.userId = "42"}); }, R"({"userId":"42"})"},
        Written{"profile_full",
                [] {
                  // The signed 64-bit minimum is written in full.
                  return to_json(UserProfileResult{"42", "u", "e@x", "138", "acct",
                                                   std::numeric_limits<std::int64_t>::min(), "phone"});
                },
                R"({"userId":"42","username":"u","email":"e@x","phone":"138","accountName":"acct",)"
                R"("lastLoginTime":-9223372036854775808,"lastLoginSource":"phone"})"},
        Written{"codex_install",
                [] {
                  return to_json(CodexInstallResult{
                      false, false, true, "say \"hi\"\n\x01\xE4\xBD\x99", "https://d", {}, {"opened"}});
                },
                "{\"installed\":false,\"installedByInstaller\":false,\"requiresManualAction\":true,"
                "\"message\":\"say "
                "\\\"hi\\\"\\n\\u0001\xE4\xBD\x99\",\"downloadUrl\":\"https://d\",\"actions\":[\"opened\"]}"},
        Written{"agent_detection",
                [] {
                  // Every flag is written even when false, and evidence is written as [] when
                  // empty.
                  return to_json(AgentDetectionResult{
                      "darwin", "claude-cli", "Claude Code", true, true, false, false, "/h/.claude/settings.json", {}});
                },
                R"({"platform":"darwin","agentId":"claude-cli","agentName":"Claude Code","available":true,)"
                R"("cliInstalled":true,"desktopInstalled":false,"configExists":false,)"
                R"("configPath":"/h/.claude/settings.json","evidence":[]})"},
        Written{
            "login_full",
            [] {
              // All six LoginResult members are present, so all six are written in declared order.
              return to_json(LoginResult{"k", "t", "u", "n", "id", "wallet_payg"});
            },
            R"({"apiKey":"k","authToken":"t","userId":"u","username":"n","keyId":"id","billingMode":"wallet_payg"})"}),
    [](const testing::TestParamInfo<Written>& info) { return std::string(info.param.label); });

// The pretty form puts ": " after each key and indents by two spaces, with no trailing line feed.
TEST(Records, PrettyLoginResultUsesTwoSpaceIndentation) {
  EXPECT_EQ(to_json_pretty(LoginResult{.apiKey = "k", .userId = "u"}),
            "{\n  \"apiKey\": \"k\",\n  \"userId\": \"u\"\n}");
}

// ---- The writer itself ---------------------------------------------------------------------------

std::string nested(int indent) {
  // Makes one fixed sequence of calls, covering empty containers, an array mixing a number with an
  // object, and scalar members, so the compact and indented layouts of the same calls can be
  // compared.
  std::string out;
  // The writer appends into out, which it holds for the writer's lifetime; an indent of 0 gives
  // compact output.
  support::JsonWriter w(out, indent);
  w.begin_object();
  // key() and the begin calls return the writer so that calls chain. Each begin must be matched by
  // its end before the enclosing container closes.
  w.key("a").begin_array().end_array();
  w.key("b").begin_object().end_object();
  w.key("c").begin_array().unsigned_integer(1).begin_object().key("d").null().end_object().end_array();
  w.key("e").begin_object().key("f").boolean(true).key("g").signed_integer(-2).end_object();
  w.end_object();
  return out;
}

// Empty containers stay as "[]" and "{}" even when indenting, while non-empty ones break one
// element per line.
TEST(JsonWriter, LaysOutNestedContainers) {
  EXPECT_EQ(nested(0), R"({"a":[],"b":{},"c":[1,{"d":null}],"e":{"f":true,"g":-2}})");
  // The layout of JSON.stringify(value, null, 2).
  EXPECT_EQ(nested(2),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ],\n"
            "  \"e\": {\n    \"f\": true,\n    \"g\": -2\n  }\n}");
}

// Whole values below 1e21 are written in full digits (1e20 gives 100000000000000000000), and from
// 1e21 on with an exponent ("1e+21"). Small values stay plain down to 0.000001 and switch to an
// exponent below that, so 1e-7 is written as "1e-7".
struct DoubleCase {
  double value;
  const char* expected;
};

class JsonDoubleTest : public testing::TestWithParam<DoubleCase> {};

// For finite values, the text must parse back with strtod to the identical double. That confirms
// the shortest form drops no bits.
TEST_P(JsonDoubleTest, WritesTheShortestFormThatReadsBack) {
  std::string out;
  // Constructed without an indent argument, so the writer uses its default indent; a lone number
  // has no layout either way.
  support::JsonWriter(out).number(GetParam().value);
  EXPECT_EQ(out, GetParam().expected);
  // NaN and the infinities are skipped here because "null" does not parse back to them.
  if (std::isfinite(GetParam().value)) {
    const double back = std::strtod(out.c_str(), nullptr);
    EXPECT_EQ(back, GetParam().value);
    // This check is needed because -0.0 == 0.0, so the equality above alone would accept "0" for
    // -0.0.
    EXPECT_EQ(std::signbit(back), std::signbit(GetParam().value));
  }
}

// Expected texts are what the page's JSON.stringify writes for the same numbers (except -0, kept).
INSTANTIATE_TEST_SUITE_P(Records, JsonDoubleTest,
                         testing::Values(DoubleCase{0.0, "0"}, DoubleCase{-0.0, "-0"}, DoubleCase{1.0, "1"},
                                         DoubleCase{1.5, "1.5"}, DoubleCase{-2.5, "-2.5"}, DoubleCase{0.1, "0.1"},
                                         DoubleCase{0.1 + 0.2, "0.30000000000000004"}, DoubleCase{123.456, "123.456"},
                                         DoubleCase{100000.0, "100000"}, DoubleCase{1e20, "100000000000000000000"},
                                         DoubleCase{123456789012345680000.0, "123456789012345680000"},
                                         DoubleCase{1e21, "1e+21"}, DoubleCase{0.000001, "0.000001"},
                                         DoubleCase{1e-7, "1e-7"}, DoubleCase{1.5e-7, "1.5e-7"},
                                         DoubleCase{1.2345e-8, "1.2345e-8"}, DoubleCase{5e-324, "5e-324"},
                                         DoubleCase{9007199254740994.0, "9007199254740994"},
                                         DoubleCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                                         DoubleCase{kNaN, "null"}, DoubleCase{kInf, "null"},
                                         DoubleCase{-kInf, "null"}));

}  // namespace
}  // namespace agents
