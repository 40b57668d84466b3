/*
 * Tests the text helpers: ordered "{}" substitution, repair of broken UTF-8, counting and cutting
 * by code point, trimming of Unicode white space, and JSON string quoting.
 */
#include "support/text.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(Text, FormatFillsPlaceholdersInOrder) {
  EXPECT_EQ(format("{} exited with {}: {}", {"npm", "exit status: 1", "boom"}), "npm exited with exit status: 1: boom");
  // Placeholders beyond the last argument stay as a literal "{}", and a "{" with no closing "}" is
  // copied unchanged.
  EXPECT_EQ(format("no {} left {}", {"x"}), "no x left {}");
  EXPECT_EQ(format("{", {"x"}), "{");
}

TEST(Text, LossyUtf8ReplacesEachBrokenSequenceOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"\xe4\xb8\xad", "\xe4\xb8\xad"},
      {"\xe4\xb8", "\xEF\xBF\xBD"},                      // cut-off three-byte character
      {"\xe4\xb8x", "\xEF\xBF\xBDx"},
      {"\xff\xfe", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // two bytes that never start a sequence
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three errors
      {"\xf0\x9f\x98", "\xEF\xBF\xBD"},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out);
}

TEST(Text, CodePointsAndTrim) {
  // One 1-byte, one 3-byte and one 4-byte character make 8 bytes and 3 code points, so
  // first_code_points with 3 cuts just before "z", never inside a character.
  EXPECT_EQ(code_point_count("a\xe4\xb8\xad\xf0\x9f\x98\x80"), 3u);
  EXPECT_EQ(first_code_points("a\xe4\xb8\xad\xf0\x9f\x98\x80z", 3), "a\xe4\xb8\xad\xf0\x9f\x98\x80");
  EXPECT_EQ(first_code_points("ab", 5), "ab");
  EXPECT_EQ(trim(" \t\xe3\x80\x80x y\xc2\xa0\n"), "x y");  // ideographic space and no-break space
  EXPECT_EQ(trim("\xe2\x80\x8bx"), "\xe2\x80\x8bx") << "zero-width space is not white space";
  EXPECT_TRUE(is_blank(" \xe2\x80\x83 "));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(Text, JsonQuote) {
  EXPECT_EQ(json_quote("a\"b\\c\n\x01\xe4\xb8\xad/"), "\"a\\\"b\\\\c\\n\\u0001\xe4\xb8\xad/\"");
}

}  // namespace
}  // namespace support
