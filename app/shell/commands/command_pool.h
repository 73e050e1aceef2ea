#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velquist {

class Runtime;

// Runs the page's asynchronous commands on a few workers of the runtime, so that a page firing
// thousands of calls at once costs a bounded number of threads, connections and browser
// launches. Workers are started as calls arrive and end when no call waits, so an idle program
// holds none.
class CommandPool {
 public:
  // Calls running at once, over every command.
  static constexpr std::size_t kWorkers = 4;
  // Calls of one command running or waiting at once: a double click still runs twice, a burst
  // no more often.
  static constexpr std::size_t kPerCommand = 2;

  // A call that throws is said through `diagnostic`: a page can repeat it at will.
  CommandPool(Runtime& runtime, std::function<void(std::string_view)> diagnostic);

  // Gives the call's place back; any call after the first does nothing. A job calls it before
  // answering its page, so that the page's next call finds the place free; it is called anyway
  // when the job returns.
  using Release = std::function<void()>;

  // Queues `job` as a call of `command` and returns true, or returns false at once when that
  // command already has kPerCommand calls running or waiting; `job` is then not kept.
  bool submit(std::string_view command, std::function<void(const Release&)> job);

 private:
  struct State;
  struct WorkerTicket {
    explicit WorkerTicket(std::shared_ptr<State> s) : state(std::move(s)) {}
    WorkerTicket(const WorkerTicket&) = delete;
    WorkerTicket& operator=(const WorkerTicket&) = delete;
    ~WorkerTicket();
    std::shared_ptr<State> state;
    bool started = false;
  };
  static void work(const std::shared_ptr<State>& state);

  Runtime& runtime_;
  // Shared with the workers, which may outlive the pool's owner by their last few steps.
  std::shared_ptr<State> state_;
};

// The error a refused call is answered with.
std::string command_busy_text(std::string_view command);

}  // namespace velquist
