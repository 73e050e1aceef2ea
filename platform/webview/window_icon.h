#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velquist {

// An icon as red, green, blue and alpha bytes, rows from the top.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a PNG (any colour type) into RGBA.
Result<IconImage> decode_icon_png(std::string_view png);

// GTK thread: the icon of every window that sets none of its own.
void set_default_window_icon(const IconImage& icon);

}  // namespace velquist
