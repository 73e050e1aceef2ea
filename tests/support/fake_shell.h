#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/shell_port.h"

namespace velquist::test {

// Records what the engine asks of the shell. `on_emit`, when set, runs inside every emission
// (tests use it to check that the engine lock is free there).
class FakeShell final : public ShellPort {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  void emit(std::string_view event, std::string payload) override {
    if (on_emit) on_emit();
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
  }
  void show_toast(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    toasts_.emplace_back(title, body);
  }
  bool open_url(const std::string& url) override {
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
    }
    if (on_open) on_open(url);
    return open_succeeds;
  }
  void apply_ui_language(UiLanguage language) override {
    std::lock_guard lock(mutex_);
    languages_.push_back(language);
  }
  void show_and_focus_main_window() override {
    std::lock_guard lock(mutex_);
    ++window_shown_;
  }
  bool confirm_link(const std::string& title, const std::string& message,
                    const std::string& confirm_label, const std::string& cancel_label) override {
    {
      std::lock_guard lock(mutex_);
      confirms_.push_back({title, message, confirm_label, cancel_label});
    }
    if (on_confirm) on_confirm();
    return confirm_answer;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads of the "status" events so far.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const Event& e : events()) {
      if (e.name == "status") out.push_back(e.payload);
    }
    return out;
  }
  std::vector<std::pair<std::string, std::string>> toasts() const {
    std::lock_guard lock(mutex_);
    return toasts_;
  }
  struct Confirmation {
    std::string title;
    std::string message;
    std::string confirm_label;
    std::string cancel_label;
  };
  std::vector<Confirmation> confirmations() const {
    std::lock_guard lock(mutex_);
    return confirms_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  int window_shown() const {
    std::lock_guard lock(mutex_);
    return window_shown_;
  }
  std::vector<UiLanguage> languages() const {
    std::lock_guard lock(mutex_);
    return languages_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  std::function<void()> on_emit;
  bool confirm_answer = false;
  bool open_succeeds = true;
  // Runs while the confirmation is "open", before it is answered.
  std::function<void()> on_confirm;
  // Runs inside every `open_url`, after the address is recorded (tests hold a caller there).
  std::function<void(const std::string&)> on_open;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::pair<std::string, std::string>> toasts_;
  std::vector<std::string> opened_;
  std::vector<UiLanguage> languages_;
  std::vector<Confirmation> confirms_;
  int window_shown_ = 0;
};

}  // namespace velquist::test
