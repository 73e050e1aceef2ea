#pragma once

#include <functional>
#include <string>

namespace velquist {

// Runs the engine's and the shell's background work on plain threads. `spawn` is for tasks
// that wait on the network or on other tasks; `spawn_blocking` for capture jobs and file
// work. Both return at once and never throw; no task is awaited, tracked or cancelled. A task
// that throws, or that cannot be started, is logged to standard error with its name, never
// taking the process down.
class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void spawn(std::string name, std::function<void()> task) = 0;
  virtual void spawn_blocking(std::string name, std::function<void()> task) = 0;
};

// Detached threads, one per task.
class ThreadRuntime final : public Runtime {
 public:
  void spawn(std::string name, std::function<void()> task) override;
  void spawn_blocking(std::string name, std::function<void()> task) override;
};

// Runs `task`, turning an escaping exception into one diagnostic line.
void run_guarded(const std::string& name, const std::function<void()>& task);

}  // namespace velquist
