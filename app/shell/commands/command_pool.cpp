/*
 * Bounds asynchronous page commands. submit counts each command's running and waiting calls in
 * `pending`, refuses any beyond kPerCommand, queues the job, and starts a worker on the runtime
 * while fewer than kWorkers exist. Workers take jobs first in, first out, hand each one a Release
 * that drops its pending count once, and exit when the queue is empty. All counters live in the
 * shared State under one mutex.
 */
#include "app/shell/commands/command_pool.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "app/runtime/runtime.h"

namespace velquist {

struct CommandPool::State {
  struct Job {
    std::string command;
    std::function<void(const Release&)> run;
  };
  std::mutex mutex;
  std::deque<Job> waiting;
  std::map<std::string, std::size_t, std::less<>> pending;  // running or waiting, by command
  std::size_t workers = 0;
  std::function<void(std::string_view)> diagnostic;
};

CommandPool::CommandPool(Runtime& runtime, std::function<void(std::string_view)> diagnostic)
    : runtime_(runtime), state_(std::make_shared<State>()) {
  state_->diagnostic = std::move(diagnostic);
}

bool CommandPool::submit(std::string_view command, std::function<void(const Release&)> job) {
  bool start_worker = false;
  {
    std::lock_guard lock(state_->mutex);
    auto found = state_->pending.find(command);
    if (found == state_->pending.end()) {
      found = state_->pending.emplace(std::string(command), 0).first;
    }
    // With kPerCommand 2, two unfinished start_guest calls make a third return false; the count
    // drops only through a Release or a dropped worker.
    if (found->second >= kPerCommand) return false;
    ++found->second;
    state_->waiting.push_back({std::string(command), std::move(job)});
    // Only a submit that finds a free worker slot starts a thread; later jobs wait in the queue
    // for a running worker.
    if (state_->workers < kWorkers) {
      ++state_->workers;
      start_worker = true;
    }
  }
  if (start_worker) {
    auto ticket = std::make_shared<WorkerTicket>(state_);
    runtime_.spawn("page_commands", [ticket] {
      ticket->started = true;
      work(ticket->state);
    });
  }
  return true;
}

// A worker the runtime could not start (no thread left) gives its place back; when it was the
// last, the calls it would have run are dropped, which rejects them, instead of waiting for a
// worker that never comes.
CommandPool::WorkerTicket::~WorkerTicket() {
  // A worker that ran keeps its slot until work() gives it back itself.
  if (started) return;
  std::deque<State::Job> dropped;
  {
    std::lock_guard lock(state->mutex);
    if (--state->workers == 0) {
      dropped.swap(state->waiting);
      for (const auto& job : dropped) {
        auto found = state->pending.find(job.command);
        if (--found->second == 0) state->pending.erase(found);
      }
    }
  }
}

void CommandPool::work(const std::shared_ptr<State>& state) {
  for (;;) {
    State::Job job;
    {
      std::lock_guard lock(state->mutex);
      if (state->waiting.empty()) {
        --state->workers;
        return;
      }
      job = std::move(state->waiting.front());
      state->waiting.pop_front();
    }
    auto released = std::make_shared<std::atomic<bool>>(false);
    const Release release = [state, command = job.command, released] {
      // The job may call this through its responder, and the loop calls it again afterwards;
      // exchange lets only the first call decrement.
      if (released->exchange(true)) return;
      std::lock_guard lock(state->mutex);
      auto found = state->pending.find(command);
      if (--found->second == 0) state->pending.erase(found);
    };
    run_guarded(
        job.command, [&] { job.run(release); }, state->diagnostic);
    release();
  }
}

std::string command_busy_text(std::string_view command) {
  return "command " + std::string(command) +
         " is busy: its earlier calls have not ended, try again later";
}

}  // namespace velquist
