#pragma once

// A signed-out engine on real threads and the system clock, pointed at `server_url`, with a
// fake shell and an in-memory keyring, managed by a ShellApp the commands are dispatched to:
// for what only real threads show, such as the threads a command loop leaves behind.
// Header-only: the test support library does not link the shell.

#include <memory>
#include <string>
#include <utility>

#include "app/context/app_context.h"
#include "app/engine/state/engine.h"
#include "app/engine/state/settings.h"
#include "app/engine/state/token_vault.h"
#include "app/runtime/runtime.h"
#include "app/shell/shell_app.h"
#include "base/clock.h"
#include "platform/secrets/secret_store.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_shell.h"
#include "tests/support/temp_home.h"

namespace velquist::test {

struct ThreadedApp {
  explicit ThreadedApp(const std::string& server_url)
      : engine(std::make_shared<Engine>(EnginePorts{shell, system_clock(), threads, tokens},
                                        EngineFixture::paths_in(make_temp_dir("threaded")),
                                        initial_state(server_url))) {
    app.manage_engine(engine);
  }

  FakeShell shell;
  MemorySecretStore secrets;
  TokenVault tokens{secrets};
  ThreadRuntime threads;
  std::shared_ptr<Engine> engine;
  ShellApp app{generate_app_context(), threads, [](const std::string&) {}};

 private:
  static EngineState initial_state(const std::string& server_url) {
    EngineState initial;
    initial.settings = default_settings();
    initial.settings.server_url = server_url;
    return initial;
  }
};

}  // namespace velquist::test
