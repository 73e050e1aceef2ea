/*
 * Reads the engine's wall clock and derives service time and day strings from it. The median of
 * the stored clock samples supplies the offset and the account's region supplies the day's turn.
 * Each helper holds the lock only for its own read.
 */
#include "app/engine/schedule/service_clock.h"

#include "app/engine/schedule/service_time.h"
#include "base/clock.h"
#include "core/service/clock_offset.h"

namespace velquist {
namespace {

std::optional<std::int32_t> region_offset(Engine& engine) {
  return engine.lock_state()->settings.region_offset_min;
}

}  // namespace

std::uint64_t now_unix_ms(Engine& engine) { return engine.clock().now_unix_ms(); }

std::uint64_t server_now_ms(Engine& engine) {
  const std::uint64_t wall = now_unix_ms(engine);
  // The lock lasts only for this statement; current_day then locks again for the region, so the
  // samples and the region come from separate holds.
  return apply_clock_offset(wall, median_offset(engine.lock_state()->of_server.clock_samples));
}

std::string current_day(Engine& engine) {
  const std::uint64_t server_ms = server_now_ms(engine);
  return service_day_text(server_ms, region_offset(engine));
}

std::string hint_day_number(Engine& engine) {
  const std::uint64_t server_ms = server_now_ms(engine);
  return hint_day_text(server_ms, region_offset(engine));
}

}  // namespace velquist
