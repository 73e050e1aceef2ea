/*
 * Finds this process's descriptors open on a file through the /proc/self/fd links, then swaps each
 * for a write-only descriptor on the same file under the same number.
 */
#include "tests/support/broken_reads.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace velquist::test {

namespace fs = std::filesystem;

int break_open_reads(const fs::path& file) {
  const fs::path target = fs::canonical(file);
  // Listed first: the listing holds a descriptor of its own while it runs.
  std::vector<int> open_on_file;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path points_to = fs::read_symlink(entry.path(), ec);
    if (!ec && points_to == target) open_on_file.push_back(std::stoi(entry.path().filename()));
  }
  int replaced = 0;
  for (const int fd : open_on_file) {
    const int write_only = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (write_only < 0) continue;
    // dup3 returns the target number only on success, so only completed swaps are counted;
    // write_only is then no longer needed.
    replaced += ::dup3(write_only, fd, O_CLOEXEC) == fd;
    ::close(write_only);
  }
  return replaced;
}

}  // namespace velquist::test
