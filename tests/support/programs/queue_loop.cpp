// Records stand-in clips and queues each one for a guest whose trial is used up, through the
// engine's posting, until it is killed:
//   queue_loop FOLDER
// Clip n has the files clips/clip-<n>.mp4 and .jpg and the slot "s<n>"; prints "queued" each
// time a clip has been queued.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/engine/posting/post_ready_clip.h"
#include "app/engine/schedule/service_clock.h"
#include "app/engine/state/engine.h"
#include "app/engine/state/token_vault.h"
#include "base/clock.h"
#include "core/media/clip_files.h"
#include "platform/secrets/secret_store.h"
#include "tests/support/fake_shell.h"
#include "tests/support/manual_runtime.h"

int main(int argc, char** argv) {
  using namespace velquist;
  if (argc != 2) {
    std::fputs("usage: queue_loop FOLDER\n", stderr);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  test::FakeShell shell;
  test::ManualRuntime runtime;
  MemorySecretStore secrets;
  TokenVault tokens(secrets);
  EngineState initial;
  initial.of_account.account = MeUser{"u1", "Guest", std::nullopt, true};
  initial.of_account.trial = Trial{3, 3, 0};
  const auto engine = std::make_shared<Engine>(
      EnginePorts{shell, system_clock(), runtime, tokens},
      EnginePaths{root / "settings.json", root / "clips", root / "trial_queue.json",
                  root / "trial_queue"},
      std::move(initial));
  const std::string day = current_day(*engine);
  std::filesystem::create_directories(root / "clips");

  for (std::uint64_t n = 1;; ++n) {
    const std::filesystem::path stem = root / "clips" / clip_file_stem(n);
    CapturedClip clip{{day, "s" + std::to_string(n), SlotKind::Hourly},
                      stem.string() + ".mp4",
                      stem.string() + ".jpg"};
    std::ofstream(clip.video) << "video " << n;
    std::ofstream(clip.poster) << "poster " << n;
    engine->lock_state()->capture.value = CaptureState::Ready{clip};
    post_ready_clip(*engine);
    std::puts("queued");
    std::fflush(stdout);
  }
}
