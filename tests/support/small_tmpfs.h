#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace velquist::test {

// A tmpfs of a few bytes' capacity, for a disk that fills up. It is mounted in a private mount
// namespace that a child process holds, and reached through that child's /proc/<pid>/root, so
// no mount outlives the test, whatever becomes of it. Needs root or unprivileged user
// namespaces; `mounted()` says whether it worked and `failure()` why not.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::uint64_t bytes);
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs();

  bool mounted() const { return holder_ > 0; }
  const std::string& failure() const { return failure_; }
  // The mount's root as this process reaches it.
  const std::filesystem::path& path() const { return path_; }

  // Takes every free byte with a file of its own; `make_room` gives `bytes` of them back
  // (all by default).
  void fill();
  void make_room(std::uint64_t bytes = UINT64_MAX);

 private:
  std::filesystem::path path_;
  std::string failure_;
  pid_t holder_ = -1;
  int hold_ = -1;  // the child lives while this end of its pipe is open
};

}  // namespace velquist::test
