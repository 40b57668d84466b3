/*
 * Unit tests for the reply helpers the account queries share: reading a message, a numeric code
 * and a type out of an error body, picking typed members from a JSON object by a list of names,
 * and unwrapping a data object. The picker tests pin one rule across types: the first listed name
 * present decides, and an unusable value there gives none rather than falling through. pick_string
 * and pick_u64 are the exception: they skip values of the wrong type and go on to the next name.
 */
#include "account/service_reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fake_service/test_util.h"

namespace account {
namespace {

using nlohmann::json;
using test_util::repeat;

// ---- Error replies -----------------------------------------------------------------------------

TEST(ExtractResponseMessage, CutsAt240CodePointsNeverInsideOne) {
  // 300 é, 241 emoji and exactly 240 CJK characters check that the cut counts code points whatever
  // their byte width, and that a text of exactly 240 stays whole.
  const std::string two_byte = repeat("é", 300);
  const std::string four_byte = repeat("😀", 241);
  const std::string exact = repeat("字", 240);
  EXPECT_EQ(extract_response_message(two_byte), repeat("é", 240));
  EXPECT_EQ(extract_response_message("  " + four_byte + "  "), repeat("😀", 240));
  EXPECT_EQ(extract_response_message(exact), exact);
  // White space is trimmed before the cut, so it does not take up the allowance.
  EXPECT_EQ(extract_response_message("\u3000\n" + repeat("a", 250)), repeat("a", 240));
  // A message found in the JSON is not cut.
  const std::string long_message = repeat("m", 300);
  EXPECT_EQ(extract_response_message(json{{"message", long_message}}.dump()), long_message);
}

TEST(ExtractResponseErrorCode, ReadsTheChosenMember) {
  struct Case {
    std::string body;
    std::optional<std::uint16_t> expected;
  };
  // A string code is trimmed and may carry a plus sign, but must be all digits within 0 to 65535.
  // A number must be a non-negative integer in that range, so 429.0 is refused. error.code decides
  // whenever it is present, even as null. The top-level code is read only when error has no code
  // or is not an object.
  const std::vector<Case> cases = {
      {R"({"error":{"code":"429"}})", 429},
      {R"({"error":{"code":" +42 "}})", 42},
      {R"({"error":{"code":"-1"}})", std::nullopt},
      {R"({"error":{"code":"4 2"}})", std::nullopt},
      {R"({"error":{"code":"65536"}})", std::nullopt},
      {R"({"error":{"code":""}})", std::nullopt},
      {R"({"code":70000})", std::nullopt},
      {R"({"code":65535})", 65535},
      {R"({"code":0})", 0},
      {R"({"code":-3})", std::nullopt},
      {R"({"code":429.0})", std::nullopt},
      {R"({"error":{"code":null},"code":5})", std::nullopt},
      {R"({"error":{"message":"x"},"code":5})", 5},
      {R"({"error":"text","code":6})", 6},
      {R"([{"code":1}])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_response_error_code(c.body), c.expected) << c.body;
}

TEST(ExtractResponseErrorType, UsableTextOnlyWithoutFallbackFromAPresentInnerType) {
  struct Case {
    std::string body;
    std::optional<std::string> expected;
  };
  // The inner type decides whenever it is present, even when blank or not a string. The top-level
  // type is used only when error lacks a type, and a blank result counts as none.
  const std::vector<Case> cases = {
      {R"({"error":{"type":" insufficient_balance "}})", "insufficient_balance"},
      {R"({"error":{"message":"x"},"type":"outer"})", "outer"},
      {R"({"error":{"type":" "},"type":"outer"})", std::nullopt},
      {R"({"error":{"type":3},"type":"outer"})", std::nullopt},
      {R"({"type":""})", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_response_error_type(c.body), c.expected) << c.body;
}

// ---- Pickers -----------------------------------------------------------------------------------

TEST(PickString, FirstStringMemberDecides) {
  struct Case {
    json value;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {json{{"a", 5}, {"b", "x"}}, "x"},
      {json{{"a", " "}, {"b", "x"}}, std::nullopt},
      {json{{"a", " y "}, {"b", "x"}}, "y"},
      {json{{"a", nullptr}, {"b", json::array()}}, std::nullopt},
      {json{{"b", "x"}}, "x"},
      {json{{"c", "x"}}, std::nullopt},
      {json("a"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_string(c.value, {"a", "b"}), c.expected) << c.value.dump();
}

TEST(PickF64, FirstPresentMemberDecides) {
  struct Case {
    json value;
    std::optional<double> expected;
  };
  // Strings are trimmed and parsed as decimals with an optional sign, a leading or trailing dot
  // and an exponent. Commas, hex, a lone dot and a dangling exponent fail, and booleans are never
  // numbers.
  const std::vector<Case> cases = {
      {json{{"a", nullptr}, {"b", 3}}, std::nullopt},
      {json{{"a", " 2.5 "}}, 2.5},
      {json{{"a", 7}}, 7.0},
      {json{{"a", -7}}, -7.0},
      {json{{"a", 1.25}}, 1.25},
      {json{{"a", "abc"}}, std::nullopt},
      {json{{"a", ""}}, std::nullopt},
      {json{{"a", "1,5"}}, std::nullopt},
      {json{{"a", "0x10"}}, std::nullopt},
      {json{{"a", "+1e3"}}, 1000.0},
      {json{{"a", "-.5"}}, -0.5},
      {json{{"a", "5."}}, 5.0},
      {json{{"a", "."}}, std::nullopt},
      {json{{"a", "1e"}}, std::nullopt},
      {json{{"a", true}}, std::nullopt},
      {json{{"b", "4"}}, 4.0},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_f64(c.value, {"a", "b"}), c.expected) << c.value.dump();

  // Text forms of infinity and NaN, and an exponent that overflows, become the matching special
  // values. NaN is checked with isnan because it never compares equal.
  EXPECT_EQ(pick_f64(json{{"a", "-Infinity"}}, {"a"}), -HUGE_VAL);
  EXPECT_EQ(pick_f64(json{{"a", "INF"}}, {"a"}), HUGE_VAL);
  EXPECT_EQ(pick_f64(json{{"a", "1e400"}}, {"a"}), HUGE_VAL);
  const auto nan = pick_f64(json{{"a", "NaN"}}, {"a"});
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(PickI64, FirstPresentMemberDecides) {
  struct Case {
    json value;
    std::optional<std::int64_t> expected;
  };
  // Strings allow one sign and surrounding space but no decimal point. JSON floats such as 5.0 are
  // refused. The range is exactly int64, so 2^63 fails while -2^63 passes.
  const std::vector<Case> cases = {
      {json{{"a", "-42"}}, -42},
      {json{{"a", " +42 "}}, 42},
      {json{{"a", "-"}}, std::nullopt},
      {json{{"a", "+"}}, std::nullopt},
      {json{{"a", ""}}, std::nullopt},
      {json{{"a", "+-1"}}, std::nullopt},
      {json{{"a", "1.0"}}, std::nullopt},
      {json{{"a", 5.0}}, std::nullopt},
      {json{{"a", 18446744073709551615ull}}, std::nullopt},
      {json{{"a", 9223372036854775807ll}}, 9223372036854775807ll},
      {json{{"a", "9223372036854775808"}}, std::nullopt},
      {json{{"a", "-9223372036854775808"}}, std::numeric_limits<std::int64_t>::min()},
      {json{{"a", "-9223372036854775809"}}, std::nullopt},
      {json{{"a", -3}}, -3},
      {json{{"a", nullptr}, {"b", 1}}, std::nullopt},
      {json{{"b", 1}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_i64(c.value, {"a", "b"}), c.expected) << c.value.dump();
}

TEST(PickU64, FirstNonNegativeIntegerMemberDecides) {
  struct Case {
    json value;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {json{{"a", -1}, {"b", 300}}, 300},
      {json{{"a", "300"}}, std::nullopt},
      {json{{"a", 3.0}, {"b", "1"}}, std::nullopt},
      {json{{"a", 18446744073709551615ull}}, 18446744073709551615ull},
      {json{{"a", 0}, {"b", 9}}, 0},
      {json{{"a", nullptr}, {"b", 2}}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_u64(c.value, {"a", "b"}), c.expected) << c.value.dump();
}

TEST(PayloadData, UnwrapsOnlyAnObject) {
  // payload_data returns a reference into its argument: the data member when it is an object,
  // otherwise the argument itself. Comparing addresses proves nothing is copied, and callers read
  // wrapped and flat replies the same way.
  const json wrapped = json::parse(R"({"data":{"balance":1},"code":0})");
  EXPECT_EQ(&payload_data(wrapped), &wrapped["data"]);
  const json array_data = json::parse(R"({"data":[1],"balance":2})");
  EXPECT_EQ(&payload_data(array_data), &array_data);
  const json not_object = json::array({1});
  EXPECT_EQ(&payload_data(not_object), &not_object);
}

}  // namespace
}  // namespace account
