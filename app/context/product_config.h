#pragma once

#include <string_view>

#include "base/product.h"

namespace velquist {

// The product's fixed configuration. The version and identifier come from the build
// (base/product.h), so the version lives in one place: CMake's project version.
struct ProductConfig {
  std::string_view product_name = "ベルキス";
  std::string_view identifier = kProductIdentifier;
  std::string_view version = kProductVersion;
  std::string_view description = "ベルキス for VRChat 常駐ツール";
  std::string_view package_name = "quarnel";
  std::string_view frontend_folder = "ui";
  std::string_view deep_link_scheme = "velquist";
  bool global_script_interface = true;
  bool freeze_prototype = false;
  bool local_file_access = false;
};

// Where our own pages are served: "vqapp://localhost/offline.html".
inline constexpr std::string_view kAssetScheme = "vqapp";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kOfflinePage = "/offline.html";
// The connect-src sources the policy names for our message channel (it does not use fetch).
inline constexpr std::string_view kIpcSources = "vqipc: vqipc://localhost";

// The isolated script world of the page bridge and its message handler.
inline constexpr std::string_view kBridgeWorld = "vq-bridge";
inline constexpr std::string_view kBridgeHandler = "vqipc";

// The one window's label.
inline constexpr std::string_view kMainWindow = "main";

}  // namespace velquist
