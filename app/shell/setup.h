#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace velquist {

class Clock;
class ShellApp;
class ShellPort;
class TokenVault;

// What the set-up uses beyond the shell itself.
struct SetupServices {
  ShellPort& port;
  Clock& clock;
  TokenVault& tokens;
  // Makes this program the handler of velquist:// links.
  std::function<Result<void>()> register_url_scheme;
  // Builds the tray icon; its error ends the set-up.
  std::function<Result<void>()> build_tray;
};

// Runs once on the GTK thread before the main loop: resolves the four paths, loads the
// settings, the language and the guest queue, prepares the diagnostic log, builds and
// registers the engine, starts its tasks, registers the link scheme and hands the start-up
// link to the engine, then opens the window (hidden when started with "--minimized"). Fails
// only when a data folder cannot be determined or the tray cannot be built.
Result<void> setup_app(ShellApp& app, const SetupServices& services,
                       const std::vector<std::string>& argv);

}  // namespace velquist
