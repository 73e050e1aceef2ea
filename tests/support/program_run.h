#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velquist::test {

// One run of a program (by default the tool as built) with the test's environment changed by
// `changes` (an empty value unsets the variable) and its standard output and error kept in
// files. Killed when it outlives the test.
class ProgramRun {
 public:
  ProgramRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& changes,
             const std::filesystem::path& program = built_program());
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun();

  static std::filesystem::path built_program() {
    return std::filesystem::path(VELQUIST_BINARY_DIR) / "app/shell/velquist";
  }

  pid_t pid() const { return pid_; }
  // The exit code once the program ends, or nothing while it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  std::string output() const;
  std::string error_output() const;

 private:
  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
};

// A user's private folders: HOME with its XDG folders inside, and the runtime folder.
std::map<std::string, std::string> user_folders(const std::filesystem::path& root,
                                                const std::filesystem::path& runtime);
// A fresh runtime folder (0700), as the session manager makes one.
std::filesystem::path private_runtime_dir();

}  // namespace velquist::test
