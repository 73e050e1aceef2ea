#pragma once

#include <filesystem>
#include <string>

namespace velquist::test {

// Creates a private temporary folder and points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR into it; removes it again on destruction.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// A fresh empty folder under the test's temporary home (removed with it).
std::filesystem::path make_temp_dir(const char* prefix = "t");

// The whole content of a file; empty when it cannot be read.
std::string file_contents(const std::filesystem::path& path);

// True when the run must fail rather than skip for a missing display or service.
bool running_in_ci();

}  // namespace velquist::test
