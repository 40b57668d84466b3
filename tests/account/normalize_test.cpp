/*
 * Tests for the account input helpers. The normalizers trim white space, including full-width
 * spaces, and either drop a blank optional value or turn a blank required one into an error naming
 * the field. account_credential picks the session token first and the API key second.
 */
#include "account/normalize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace account {
namespace {

// ---- Normalizers -------------------------------------------------------------------------------

TEST(Normalizers, TrimAndRequire) {
  EXPECT_EQ(normalize_optional(std::nullopt), std::nullopt);
  // U+3000 is trimmed like ASCII space, so this all-blank value becomes nullopt.
  EXPECT_EQ(normalize_optional(std::string(" \u3000")), std::nullopt);
  EXPECT_EQ(normalize_optional(std::string(" a b ")), "a b");

  EXPECT_EQ(normalize_required("  13800000000 ", "手机号").value(), "13800000000");
  const auto blank = normalize_required("\t\n", "验证码");
  ASSERT_FALSE(blank.ok());
  // The field label passed in becomes the start of the error message.
  EXPECT_EQ(blank.error(), "验证码不能为空。");
}

// Each value is trimmed before the choice, so a blank token falls through to the key. When both
// are blank or absent, the result is a fixed error, not an empty credential.
TEST(AccountCredential, SessionTokenWinsThenApiKey) {
  struct Case {
    std::optional<std::string> token, key;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"tok", "sk-belvo-1", "tok"},
      {" tok ", std::nullopt, "tok"},
      {"  ", " sk-belvo-1 ", "sk-belvo-1"},
      {std::nullopt, "sk-belvo-1", "sk-belvo-1"},
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto credential = account_credential(AuthenticatedRouterOptions{"https://kavuro.com", c.token, c.key});
    if (c.expected) {
      ASSERT_TRUE(credential.ok());
      EXPECT_EQ(credential.value(), *c.expected);
    } else {
      ASSERT_FALSE(credential.ok());
      EXPECT_EQ(credential.error(), "登录态已失效，请重新登录后再试。");
    }
  }
}

}  // namespace
}  // namespace account
