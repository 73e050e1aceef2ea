#pragma once

#include <filesystem>
#include <memory>

#include "app/engine/state/engine.h"
#include "app/engine/state/token_vault.h"
#include "platform/secrets/secret_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_shell.h"
#include "tests/support/manual_runtime.h"
#include "tests/support/udp_listener.h"

namespace velquist::test {

// An engine over fakes: a fake shell and clock, a manual runtime, an in-memory keyring, a
// stand-in XSOverlay port and the four paths in a fresh temporary folder ("roaming/" and
// "local/" inside it). Its server clients send with `api` (production's limits unless a test
// shortens them).
class EngineFixture {
 public:
  explicit EngineFixture(EngineState initial = {}, ApiClientOptions api = {});

  Engine& engine() { return *engine_; }
  std::shared_ptr<Engine> shared() { return engine_; }
  EngineState copy_state() { return *engine_->lock_state(); }
  const EnginePaths& paths() const { return paths_; }
  static EnginePaths paths_in(const std::filesystem::path& root);

  FakeShell shell;
  FakeClock clock;
  ManualRuntime runtime;
  MemorySecretStore secrets;
  TokenVault tokens{secrets};
  UdpListener xsoverlay;
  // What a capture job records with; the real window capture with the selfie when empty.
  CaptureRunner capture;

 private:
  std::filesystem::path root_;
  EnginePaths paths_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace velquist::test
