#pragma once

#include <span>
#include <string_view>

namespace velquist {

// One file of ui/ compiled into the program: its key ("/offline.html") and exact bytes.
struct EmbeddedAsset {
  std::string_view key;
  std::string_view bytes;
};

// Every embedded file of ui/, in no particular order.
std::span<const EmbeddedAsset> embedded_assets();
// The application icon (256 pixels square, PNG) under "/128x128@2x.png".
std::span<const EmbeddedAsset> embedded_icons();

}  // namespace velquist
