#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace app_config {

// The default window icon: the brand mark at 32 by 32, straight (not premultiplied) RGBA, row by
// row. Drawn by ui/tools/make-icons.mjs together with the bundle icons.
inline constexpr int kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;
extern const std::array<std::uint8_t, kWindowIconBytes> kWindowIconRgba;

}  // namespace app_config
