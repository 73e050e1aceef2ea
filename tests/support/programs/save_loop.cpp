// Saves settings.json and trial_queue.json in a folder through the engine, over and over,
// switching between the two versions of tests/support/saved_versions.h, until it is killed:
//   save_loop FOLDER
// Prints "saved" each time both files have been written whole.
#include <cstdio>
#include <filesystem>

#include "app/engine/state/engine.h"
#include "app/engine/state/engine_files.h"
#include "app/engine/state/token_vault.h"
#include "base/clock.h"
#include "platform/secrets/secret_store.h"
#include "tests/support/fake_shell.h"
#include "tests/support/manual_runtime.h"
#include "tests/support/saved_versions.h"

int main(int argc, char** argv) {
  using namespace velquist;
  if (argc != 2) {
    std::fputs("usage: save_loop FOLDER\n", stderr);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  test::FakeShell shell;
  test::ManualRuntime runtime;
  MemorySecretStore secrets;
  TokenVault tokens(secrets);
  EngineState initial;
  initial.settings = test::saved_settings_version(0);
  Engine engine(EnginePorts{shell, system_clock(), runtime, tokens},
                EnginePaths{root / "settings.json", root / "clips", root / "trial_queue.json",
                            root / "trial_queue"},
                std::move(initial));

  for (unsigned round = 0;; ++round) {
    const int version = static_cast<int>(round % 2);
    {
      EngineLock state = engine.lock_state();
      state->settings = test::saved_settings_version(version);
      state->trial_clips = test::saved_queue_version(version, root / "trial_queue");
    }
    persist_settings(engine);
    save_trial_queue(engine);
    std::puts("saved");
    std::fflush(stdout);
  }
}
