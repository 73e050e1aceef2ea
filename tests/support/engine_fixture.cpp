/*
 * Builds the fixture's engine over its own fakes, with settings, clips and the trial queue under a
 * fresh temporary folder.
 */
#include "tests/support/engine_fixture.h"

#include "app/engine/state/settings.h"
#include "tests/support/temp_home.h"

namespace velquist::test {

EnginePaths EngineFixture::paths_in(const std::filesystem::path& root) {
  return {root / "roaming" / "settings.json", root / "local" / "clips",
          root / "roaming" / "trial_queue.json", root / "roaming" / "trial_queue"};
}

EngineFixture::EngineFixture(EngineState initial, ApiClientOptions api)
    : root_(make_temp_dir("engine")), paths_(paths_in(root_)) {
  // A state with no server address gets the default settings as a whole, not only the address.
  if (initial.settings.server_url.empty()) initial.settings = default_settings();
  // The engine records through `capture` when a test sets it, else through the real capture.
  CaptureRunner forward = [this](const std::filesystem::path& folder, std::string_view base,
                                 std::uint16_t port, SelfieOption option) {
    // `capture` is read at each call, so a test may set it after the fixture is built.
    return capture ? capture(folder, base, port, option)
                   : capture_with_selfie(folder, base, port, option);
  };
  // The fakes are declared before these private members, so they already exist when the engine is
  // built here.
  engine_ = std::make_shared<Engine>(EnginePorts{shell, clock, runtime, tokens, std::move(api),
                                                 xsoverlay.port(), std::move(forward)},
                                     paths_, std::move(initial));
}

}  // namespace velquist::test
