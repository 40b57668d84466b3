/*
 * Checks the bundle icon files in the source tree and the built-in window icon. The three PNGs
 * must be square 8-bit RGBA images of 32, 128 and 256 pixels. The ICNS and ICO containers are
 * walked entry by entry, and each embedded image goes through the same PNG check.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app_config/config.h"

namespace app_config {
namespace {

// Reads a path relative to the source tree; a missing file yields an empty string, which the
// format checks then reject.
std::string read_project_file(const std::string& path) {
  std::ifstream in(std::string(BELVO_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Big-endian: bytes 00 00 01 00 give 256.
std::uint32_t be32(std::string_view s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}
// Little-endian, so bytes 10 00 give 16; le32 joins two of these, low half first.
std::uint32_t le16(std::string_view s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8;
}
std::uint32_t le32(std::string_view s, std::size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

// The side of a square 8-bit RGBA PNG, or nothing for anything else.
std::optional<std::uint32_t> square_rgba_png(std::string_view data) {
  // 33 bytes is the smallest file holding the 8-byte signature, the IHDR length and type, its 13
  // data bytes and its CRC; width sits at 16 and height at 20.
  if (data.size() < 33 || data.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) || data.substr(12, 4) != "IHDR")
    return std::nullopt;
  // Byte 24 is the bit depth and 25 the colour type, where 6 means RGBA.
  if (data[24] != 8 || data[25] != 6 || be32(data, 16) != be32(data, 20)) return std::nullopt;
  return be32(data, 16);
}

TEST(Icons, TheFiveBundleIconsInOrderWithTheirSizesAndFormats) {
  const AppConfig config = build_app_config();
  ASSERT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
  // The @2x 128 icon is 256 pixels across.
  const std::uint32_t png_sides[] = {32, 128, 256};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(square_rgba_png(read_project_file(config.bundle_icons[i])), png_sides[i]) << config.bundle_icons[i];

  // ICNS: "icns", the file's length, then entries of type, length (header included) and PNG.
  const std::string icns = read_project_file(config.bundle_icons[3]);
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  EXPECT_EQ(be32(icns, 4), icns.size());
  const std::map<std::string, std::uint32_t> icns_sides = {
      {"icp4", 16}, {"icp5", 32}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512}};
  std::map<std::string, std::uint32_t> icns_found;
  // The asserts keep each 8-byte header and its declared entry inside the file before anything is
  // read from them.
  for (std::size_t at = 8; at < icns.size();) {
    ASSERT_LE(at + 8, icns.size());
    const std::uint32_t length = be32(icns, at + 4);
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    const auto side = square_rgba_png(std::string_view(icns).substr(at + 8, length - 8));
    ASSERT_TRUE(side) << icns.substr(at, 4);
    // Keyed by type, so the comparison below ignores entry order; a repeated type keeps only its
    // last side.
    icns_found[icns.substr(at, 4)] = *side;
    at += length;
  }
  EXPECT_EQ(icns_found, icns_sides);

  // ICO: reserved 0, type 1, a directory of 16-byte entries (side 0 meaning 256), PNG images.
  const std::string ico = read_project_file(config.bundle_icons[4]);
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0u);
  EXPECT_EQ(le16(ico, 2), 1u);
  const std::uint32_t count = le16(ico, 4);
  // For example, 4 images need 6 + 64 = 70 bytes of header and directory.
  ASSERT_LE(6 + 16 * count, ico.size());
  std::vector<std::uint32_t> ico_sides;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::size_t entry = 6 + 16 * k;
    const std::uint32_t side = std::uint8_t(ico[entry]) == 0 ? 256 : std::uint8_t(ico[entry]);
    EXPECT_EQ(std::uint8_t(ico[entry + 1]) == 0 ? 256 : std::uint8_t(ico[entry + 1]), side);
    EXPECT_EQ(le16(ico, entry + 4), 1u);   // planes
    EXPECT_EQ(le16(ico, entry + 6), 32u);  // bits per pixel
    const std::uint32_t length = le32(ico, entry + 8);
    const std::uint32_t offset = le32(ico, entry + 12);
    // Widened to size_t so offset plus length cannot wrap in 32 bits and pass.
    ASSERT_LE(std::size_t(offset) + length, ico.size());
    EXPECT_EQ(square_rgba_png(std::string_view(ico).substr(offset, length)), side);
    ico_sides.push_back(side);
  }
  // Directory order matters here, unlike in the ICNS check.
  EXPECT_EQ(ico_sides, (std::vector<std::uint32_t>{16, 32, 48, 256}));
}

TEST(Icons, TheDefaultWindowIconIsA32By32RgbaDrawing) {
  const RgbaImage& icon = build_app_config().default_window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 * 32 pixels at 4 bytes each.
  ASSERT_EQ(icon.size, 4096u);
  ASSERT_NE(icon.pixels, nullptr);
  // The rounded tile leaves the corners clear and covers the middle.
  EXPECT_EQ(icon.pixels[3], 0);
  // Alpha of pixel (16, 16): (16 * 32 + 16) * 4 + 3 = 2115.
  EXPECT_EQ(icon.pixels[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace app_config
