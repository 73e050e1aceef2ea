#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velquist::test {

// Stands in for the desktop's opener of a ShellApp: keeps, in order, every address handed to
// it, from whichever thread.
class OpenedUrls {
 public:
  std::function<void(const std::string&)> opener() {
    return [this](const std::string& url) {
      std::lock_guard lock(mutex_);
      urls_.push_back(url);
    };
  }
  std::vector<std::string> list() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

}  // namespace velquist::test
