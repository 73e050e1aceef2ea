#pragma once

#include <filesystem>

#include "base/error.h"

namespace velquist {

// The product's folder under the roaming application-data folder ($XDG_CONFIG_HOME, default
// ~/.config): settings.json and the guest queue live here.
Result<std::filesystem::path> roaming_app_dir();

// The product's folder under the local application-data folder ($XDG_DATA_HOME, default
// ~/.local/share): clips and the diagnostic log live here.
Result<std::filesystem::path> local_app_dir();

// The product's folder under the user's state folder ($XDG_STATE_HOME, default
// ~/.local/state): the single-instance lock and socket when there is no runtime folder.
Result<std::filesystem::path> state_app_dir();

}  // namespace velquist
