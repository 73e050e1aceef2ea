#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/engine/build_config.h"
#include "app/engine/state/settings.h"
#include "app/engine/state/token_vault.h"
#include "base/error.h"
#include "core/json/json_reader.h"

namespace velquist {

// The 18 keys of settings.json in declared order; the token is never among them. Shared by
// the file and the status, so neither can ever carry the token. Fails for a `log_dir` that is
// not valid UTF-8.
Result<nlohmann::ordered_json> settings_json(const Settings& settings);

// Reads settings.json's text: an object or an array of the values in declared order, leading
// byte-order marks skipped; all or nothing. The page's `save_settings` argument goes through
// the same reader, without positions in its error texts.
Result<Settings> read_settings(std::string_view text,
                               JsonPositions positions = JsonPositions::Shown);

// Writes settings.json (pretty, without the token) through a temporary file, and makes the
// keyring hold the token. The keyring step happens even when the file cannot be written, so
// a sign-out always forgets the token and a new token is never lost. `why` is
// `TokenWrite::SignOut` only for the local sign-out.
Result<void> write_settings(const Settings& settings, const std::filesystem::path& path,
                            TokenVault& vault, TokenWrite why = TokenWrite::Update);

// Far above any real settings.json; a larger file is refused before it is read.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 4ull << 20;

// The settings at start: the file's values (defaults when it is missing or unreadable; an
// unreadable one is kept as settings.json.bad with one diagnostic line) with the token from
// the keyring. A token still found in the file is moved into the keyring and
// the file rewritten without it. A stored server under the reserved ".invalid" domain is the
// placeholder an earlier build wrote, never the user's choice: `built_in_server` takes its
// place, and the file is rewritten with it.
Settings load_settings(const std::filesystem::path& path, TokenVault& vault,
                       std::string_view built_in_server = kDefaultServerUrl);

}  // namespace velquist
