/*
 * Implements the engine lock and the bookkeeping of a pending pairing. Each `EngineLock` records
 * in a thread-local marker which engine mutex its thread holds, so `lock_state` aborts on a second
 * lock of the same engine instead of deadlocking. Unlocking restores the marker taken before, so
 * nested holds of different engines unwind correctly.
 */
#include "app/engine/state/engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace velquist {
namespace {

// The engine mutex the current thread holds, if any.
thread_local const std::mutex* t_held = nullptr;

}  // namespace

EngineLock::EngineLock(std::mutex& mutex, EngineState& state)
    : lock_(mutex), state_(&state), previous_held_(t_held) {
  t_held = &mutex;
}

// The moved-from lock owns no mutex, so its destructor's `unlock` leaves the marker alone.
EngineLock::EngineLock(EngineLock&& other) noexcept
    : lock_(std::move(other.lock_)), state_(other.state_), previous_held_(other.previous_held_) {
  other.state_ = nullptr;
}

EngineLock::~EngineLock() { unlock(); }

// Safe to call twice: the second call sees no owned mutex and only clears the state pointer.
void EngineLock::unlock() {
  if (lock_.owns_lock()) {
    t_held = previous_held_;
    lock_.unlock();
  }
  state_ = nullptr;
}

// `reset` wakes the previous poll before a fresh stop source is made. The max keeps `started_`
// from dropping when an older attempt's code is taken late.
std::stop_token PendingPairing::start(PairingInfo info, std::uint64_t attempt) {
  reset();
  started_ = std::max(started_, attempt);
  info_ = std::move(info);
  wake_ = std::stop_source();
  return wake_.get_token();
}

void PendingPairing::reset() {
  info_.reset();
  wake_.request_stop();
}

Engine::Engine(EnginePorts ports, EnginePaths paths, EngineState initial)
    : ports_(ports), paths_(std::move(paths)), state_(std::move(initial)) {}

void Engine::assert_unlocked() const {
  if (t_held == &mutex_) {
    std::fputs("エンジンのロックを保持したままロックしようとしました\n", stderr);
    std::abort();
  }
}

EngineLock Engine::lock_state() {
  assert_unlocked();
  return EngineLock(mutex_, state_);
}

}  // namespace velquist
