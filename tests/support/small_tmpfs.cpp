/*
 * Builds a size-limited tmpfs that lives only as long as a forked child does. The constructor
 * prepares every string, forks, and the child enters a mount namespace of its own, either directly
 * or through a user namespace that maps root to the caller's ids. There it makes mounts private,
 * mounts the tmpfs on a fresh temp directory, reports an Outcome over one pipe and then blocks
 * reading another. The parent keeps the child's pid and the write end of that second pipe, and
 * reaches the mount through /proc/<pid>/root. The destructor closes that end, which lets the child
 * exit, and then reaps it.
 */
#include "tests/support/small_tmpfs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace velquist::test {
namespace {

namespace fs = std::filesystem;

// What the child reports through its pipe: the step that failed (0: none) and its errno.
struct Outcome {
  // step indexes kSteps; error holds the errno captured when that step failed.
  int step = 0;
  int error = 0;
};

// Index 0 means success; indexes 1 to 6 match the step numbers used in hold_mount.
constexpr const char* kSteps[] = {"", "unshare", "setgroups", "uid_map", "gid_map",
                                  "mount --make-rprivate /", "mount tmpfs"};

bool write_file(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto size = static_cast<ssize_t>(std::strlen(text));
  // Succeeds only when the whole text goes out in one write; the kernel accepts uid_map and
  // gid_map only in a single write.
  const bool written = ::write(fd, text, static_cast<std::size_t>(size)) == size;
  return ::close(fd) == 0 && written;
}

// Runs in the forked child of a process that may have other threads: system calls only, on
// texts prepared before the fork. A mount namespace of its own needs CAP_SYS_ADMIN; without
// it, a user namespace gives the child that right over a namespace of its own.
[[noreturn]] void hold_mount(const char* point, const char* options, const char* uid_map,
                             const char* gid_map, int report, int hold) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Copies of the test's other descriptors would keep its pipes open.
  for (int fd = 3; fd < 1024; ++fd) {
    // Closes everything from 3 up to 1023 except the two pipe ends this child needs.
    if (fd != report && fd != hold) ::close(fd);
  }
  Outcome outcome;
  const auto step = [&](int number, bool ok) {
    // Only the first failure is recorded; once outcome.step is set, step returns false and the &&
    // chain skips every later call.
    if (!ok && outcome.step == 0) outcome = {number, errno};
    return ok && outcome.step == 0;
  };
  // A plain unshare works only with CAP_SYS_ADMIN. When it fails, steps 1 to 4 create a user
  // namespace and map root inside it to the caller's ids; setgroups must be denied before gid_map
  // can be written.
  const bool privileged = ::unshare(CLONE_NEWNS) == 0;
  // Step 5 makes every mount private, so the tmpfs does not propagate back into the parent's
  // namespace.
  if ((privileged ||
       (step(1, ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) &&
        step(2, write_file("/proc/self/setgroups", "deny")) &&
        step(3, write_file("/proc/self/uid_map", uid_map)) &&
        step(4, write_file("/proc/self/gid_map", gid_map)))) &&
      step(5, ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)) {
    step(6, ::mount("tmpfs", point, "tmpfs", MS_NOSUID | MS_NODEV, options) == 0);
  }
  (void)::write(report, &outcome, sizeof outcome);
  char byte = 0;
  // Blocks until the parent closes its write end (read returns 0) or read fails with an error
  // other than EINTR; the mount lives for as long as this read waits.
  while (::read(hold, &byte, 1) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

}  // namespace

SmallTmpfs::SmallTmpfs(std::uint64_t bytes) {
  // Everything is built before the fork, because the child may only make system calls.
  const std::string point = make_temp_dir("tmpfs").string();
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  // With euid 1000 this is "0 1000 1": uid 0 inside maps to uid 1000 outside, one id wide.
  const std::string uid_map = "0 " + std::to_string(::geteuid()) + " 1";
  const std::string gid_map = "0 " + std::to_string(::getegid()) + " 1";
  int report[2];
  int hold[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    failure_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    failure_ = std::string("pipe: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return;
  }
  const pid_t child = ::fork();
  // The child keeps only the write end of report and the read end of hold, so that the parent
  // closing hold[1] gives the child end-of-file.
  if (child == 0) {
    ::close(report[0]);
    ::close(hold[1]);
    hold_mount(point.c_str(), options.c_str(), uid_map.c_str(), gid_map.c_str(), report[1],
               hold[0]);
  }
  ::close(report[1]);
  ::close(hold[0]);
  Outcome outcome{0, 0};
  ssize_t got = -1;
  if (child > 0) {
    do got = ::read(report[0], &outcome, sizeof outcome);
    while (got < 0 && errno == EINTR);
  }
  ::close(report[0]);
  // Success needs a full Outcome with step 0; a short read means the child ended before finishing
  // its report.
  if (child > 0 && got == static_cast<ssize_t>(sizeof outcome) && outcome.step == 0) {
    holder_ = child;
    hold_ = hold[1];
    // For child 4321 and a point of /tmp/t, this gives /proc/4321/root/tmp/t, which is the mount
    // as seen inside the child's namespace.
    path_ = fs::path("/proc") / std::to_string(child) / "root" / fs::path(point).relative_path();
    return;
  }
  ::close(hold[1]);
  if (child < 0) {
    failure_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  ::waitpid(child, nullptr, 0);
  failure_ = got == static_cast<ssize_t>(sizeof outcome)
                 ? std::string(kSteps[outcome.step]) + ": " + std::strerror(outcome.error)
                 : "the mount's holder ended early";
}

SmallTmpfs::~SmallTmpfs() {
  // A failed mount has already closed its pipes and reaped its child in the constructor, so there
  // is nothing left to undo.
  if (holder_ <= 0) return;
  ::close(hold_);
  ::waitpid(holder_, nullptr, 0);
}

void SmallTmpfs::fill() {
  // O_APPEND makes a second fill add to the existing filler rather than overwrite it.
  const int fd = ::open((path_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::vector<char> chunk(1 << 16, 'x');
  // Writes 64 KiB chunks until write returns 0 or fails, normally with ENOSPC once the tmpfs is
  // full.
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  ::close(fd);
}

void SmallTmpfs::make_room(std::uint64_t bytes) {
  const fs::path filler = path_ / ".filler";
  std::error_code ignored;
  const std::uintmax_t size = fs::file_size(filler, ignored);
  // A missing filler or a request at least as large as the filler removes it. For example, a
  // 1,000,000-byte filler with make_room(4096) shrinks to 995,904 bytes, and the default
  // UINT64_MAX removes it.
  if (ignored || size <= bytes) {
    fs::remove(filler, ignored);
  } else {
    fs::resize_file(filler, size - bytes, ignored);
  }
}

}  // namespace velquist::test
