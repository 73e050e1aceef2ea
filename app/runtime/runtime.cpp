#include "app/runtime/runtime.h"

#include <cstdio>
#include <exception>
#include <thread>

namespace velquist {

void run_guarded(const std::string& name, const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "タスク %s が例外で終了しました: %s\n", name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "タスク %s が例外で終了しました\n", name.c_str());
  }
}

void ThreadRuntime::spawn(std::string name, std::function<void()> task) {
  // Callers include GTK callbacks, where an escaping exception would end the process: a
  // thread that cannot be created (no memory, thread limit) drops the task with a line.
  try {
    std::thread([name, task = std::move(task)] { run_guarded(name, task); }).detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "タスク %s を開始できませんでした: %s\n", name.c_str(), e.what());
  }
}

void ThreadRuntime::spawn_blocking(std::string name, std::function<void()> task) {
  spawn(std::move(name), std::move(task));
}

}  // namespace velquist
