#pragma once

#include <span>
#include <string_view>

namespace velquist {

// One file of ui/ compiled into the program: its key ("/offline.html") and exact bytes.
struct EmbeddedAsset {
  std::string_view key;
  std::string_view bytes;
};

// Every embedded file, in no particular order.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace velquist
