#include "app/runtime/runtime.h"

#include <exception>
#include <thread>

#include "base/diagnostic_lines.h"

namespace velquist {

void run_guarded(const std::string& name, const std::function<void()>& task,
                 const DiagnosticWriter& write) {
  try {
    task();
  } catch (const std::exception& e) {
    write("タスク " + name + " が例外で終了しました: " + e.what());
  } catch (...) {
    write("タスク " + name + " が例外で終了しました");
  }
}

void run_guarded(const std::string& name, const std::function<void()>& task) {
  run_guarded(name, task, write_unbounded_line);
}

void ThreadRuntime::spawn(std::string name, std::function<void()> task) {
  // Callers include GTK callbacks, where an escaping exception would end the process: a
  // thread that cannot be created (no memory, thread limit) drops the task with a line. The
  // lack lasts while every task is tried: said when it begins, not for each task dropped.
  try {
    std::thread([name, task = std::move(task)] { run_guarded(name, task); }).detach();
    starting_fails_.store(false);
  } catch (const std::exception& e) {
    if (!starting_fails_.exchange(true)) {
      write_unbounded_line("タスク " + name + " を開始できませんでした: " + e.what());
    }
  }
}

void ThreadRuntime::spawn_blocking(std::string name, std::function<void()> task) {
  spawn(std::move(name), std::move(task));
}

}  // namespace velquist
