#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velquist {

namespace one_shot_detail {
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;
  bool sent = false;
  bool sender_closed = false;
  bool receiver_closed = false;
};
}  // namespace one_shot_detail

// The sending end of a channel that carries one message. Destroying it closes the channel, so
// a receiver still waiting learns that nothing will come.
template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<one_shot_detail::State<T>> state)
      : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // False when the receiver is gone or a message was already sent; the message is dropped.
  bool send(T value) {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_closed || state_->sent) return false;
      state_->value = std::move(value);
      state_->sent = true;
    }
    state_->changed.notify_all();
    return true;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_closed = true;
    }
    state_->changed.notify_all();
    state_.reset();
  }

  std::shared_ptr<one_shot_detail::State<T>> state_;
};

// The receiving end. Destroying it makes later sends fail.
template <class T>
class OneShotReceiver {
 public:
  enum class Status { Received, Closed, TimedOut };

  explicit OneShotReceiver(std::shared_ptr<one_shot_detail::State<T>> state)
      : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { close(); }

  // Waits without a time limit; nothing when the sender closed without sending.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->value || state_->sender_closed; });
    return take(lock);
  }

  // Waits until `deadline`; `status` says why it returned.
  std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline, Status& status) {
    std::unique_lock lock(state_->mutex);
    const bool done = state_->changed.wait_until(
        lock, deadline, [&] { return state_->value || state_->sender_closed; });
    if (!done) {
      status = Status::TimedOut;
      return std::nullopt;
    }
    auto value = take(lock);
    status = value ? Status::Received : Status::Closed;
    return value;
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    auto value = std::move(state_->value);
    state_->value.reset();
    return value;
  }

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_closed = true;
      state_->value.reset();
    }
    state_.reset();
  }

  std::shared_ptr<one_shot_detail::State<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto state = std::make_shared<one_shot_detail::State<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace velquist
