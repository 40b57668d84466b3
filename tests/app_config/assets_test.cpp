/*
 * Tests the embedded asset table and the configuration built with it. Every entry must decompress
 * to its recorded size, paths must be sorted and found only by exact match, and unknown paths must
 * resolve to the entry page. Content types must follow the extension, and the served policy must
 * carry the script hash.
 */
#include "app_config/assets.h"

#include <gtest/gtest.h>

#include "app_config/config.h"

namespace app_config {
namespace {

TEST(Assets, EveryEntryDecompressesToItsSizeAndTheTableIsSorted) {
  // At least three entries, so the sort check below compares at least two neighbouring pairs.
  ASSERT_GT(kAssetCount, 2u);
  for (std::size_t i = 0; i < kAssetCount; ++i) {
    const AssetEntry& e = kAssetEntries[i];
    EXPECT_EQ(e.path.front(), '/');
    auto body = decompress(e);
    ASSERT_TRUE(body) << e.path;
    EXPECT_EQ(body->size(), e.size) << e.path;
    if (i > 0) {
      // Strictly less, so the table is sorted with no duplicate paths; find_asset must then return
      // the address of this very entry.
      EXPECT_LT(kAssetEntries[i - 1].path, e.path);
    }
    EXPECT_EQ(find_asset(e.path), &e);
  }
}

TEST(Assets, TheEntryPageNamesItsScriptAndStyleSheet) {
  const AssetEntry* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  const std::string page = *decompress(*index);
  EXPECT_NE(page.find("<title>Belvo</title>"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page.find("<script type=\"module\" crossorigin src=\"./assets/"), std::string::npos);
  EXPECT_NE(page.find("<link rel=\"stylesheet\" crossorigin href=\"./assets/"), std::string::npos);
  // A bare <script> tag would mean inline code in the page.
  EXPECT_EQ(page.find("<script>"), std::string::npos) << "no inline script";
}

TEST(Assets, UnknownPathsFallBackToTheEntryPage) {
  const AssetEntry* index = find_asset("/index.html");
  EXPECT_EQ(find_asset("/dashboard"), nullptr);
  EXPECT_EQ(find_asset("index.html"), nullptr) << "lookups are exact";
  // Every miss, including "/" and the empty path, yields the entry page itself, compared by
  // address.
  for (const char* path : {"/", "/dashboard", "/index", "/nested/deep/page", "/assets/missing.js", ""})
    EXPECT_EQ(&resolve_asset(path), index) << path;
}

TEST(Assets, ContentTypesByExtension) {
  // Extensions match in any letter case (.JPG), a file without one gets the binary default, and a
  // dot in a directory name does not count as an extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},        {"/assets/a.js", "text/javascript"}, {"/assets/a.css", "text/css"},
      {"/assets/a.png", "image/png"},      {"/assets/a.JPG", "image/jpeg"},      {"/assets/a.svg", "image/svg+xml"},
      {"/assets/a.woff2", "font/woff2"},   {"/assets/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Config, WindowAndIdentity) {
  const AppConfig c = build_app_config();
  EXPECT_EQ(c.product_name, "Belvo");
  EXPECT_EQ(c.version, "0.1.4");
  EXPECT_EQ(c.semver.major, 0u);
  EXPECT_EQ(c.semver.minor, 1u);
  EXPECT_EQ(c.semver.patch, 4u);
  EXPECT_EQ(c.identifier, "com.kavuro.kavuro");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.width, 1080);
  EXPECT_EQ(c.window.height, 700);
  EXPECT_EQ(c.window.min_width, 1080);
  EXPECT_EQ(c.window.min_height, 700);
  EXPECT_TRUE(c.window.center && c.window.resizable && c.window.closable);
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_EQ(c.dev_server_url, "http://127.0.0.1:5173/");
}

TEST(Config, PolicyDirectivesInOrderWithTheScriptHash) {
  const std::string csp = served_csp(build_app_config());
  const std::string hash(kScriptHash);
  // 53 characters: the 8 of "'sha256-", 44 of Base64 for a 32-byte digest, and the closing quote.
  ASSERT_EQ(hash.size(), 53u);
  EXPECT_EQ(hash.substr(0, 8), "'sha256-");
  // The whole policy is compared as one string, so directive order and spacing matter.
  EXPECT_EQ(csp, "default-src 'self'; img-src 'self' data: https://kavuro.com; script-src 'self' " + hash +
                     "; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost https: http:");
}

}  // namespace
}  // namespace app_config
