#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velquist {

// Runs blocking work for a task and hands back its result. Every task has a thread of its
// own, so the work runs right here; an exception that escapes it becomes the error of a job
// that ended abnormally, never an unwinding into the task.
template <class T>
Result<T> run_blocking(std::string_view name, const std::function<Result<T>()>& work) {
  const std::string prefix = "ジョブ " + std::string(name) + " が異常終了しました";
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(prefix + ": " + e.what());
  } catch (...) {
    return fail(prefix);
  }
}

}  // namespace velquist
