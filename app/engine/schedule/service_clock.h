#pragma once

#include <cstdint>
#include <string>

#include "app/engine/state/engine.h"

namespace velquist {

// The PC's wall clock in milliseconds since 1970 (the engine's clock); takes no lock.
std::uint64_t now_unix_ms(Engine& engine);

// These take the engine lock themselves; never call them with it held.

// The service's clock: the wall clock plus the median measured offset, saturating.
std::uint64_t server_now_ms(Engine& engine);
// The service day "YYYY-MM-DD", turning at 05:00 in the account's region (UTC+9 when unknown).
std::string current_day(Engine& engine);
// The day count turning at local midnight, on which the OSC hint was last shown.
std::string hint_day_number(Engine& engine);

}  // namespace velquist
