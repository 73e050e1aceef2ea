#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace velquist {

// Runs the engine's and the shell's background work on plain threads. `spawn` is for tasks
// that wait on the network or on other tasks; `spawn_blocking` for capture jobs and file
// work. Both return at once and never throw; no task is awaited, tracked or cancelled. A task
// that throws, or that cannot be started, is logged to standard error with its name, never
// taking the process down. Tasks a page or a lasting state can repeat guard themselves with
// the engine's bounded lines (`run_guarded` with a writer); the runtime's own guard is the
// last resort, and it says that tasks cannot be started once until one can again.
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

 private:
  std::atomic<bool> starting_fails_{false};
};

// Where a diagnostic line goes (the engine's bounded lines, for one).
using DiagnosticWriter = std::function<void(std::string_view)>;

// Runs `task`, turning an escaping exception into one diagnostic line given to `write`.
void run_guarded(const std::string& name, const std::function<void()>& task,
                 const DiagnosticWriter& write);
// The same, the line written unbounded: for tasks that run at most once per cause.
void run_guarded(const std::string& name, const std::function<void()>& task);

}  // namespace velquist
