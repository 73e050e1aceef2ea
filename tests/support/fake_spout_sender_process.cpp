/*
 * Starts the fake_spout_sender test program with this process's shared name prefix and any extra
 * options, counts it ready once it reports so, and ends it with SIGTERM in the destructor.
 */
#include "tests/support/fake_spout_sender_process.h"

#include <csignal>

#include "platform/shared_frames/shared_memory.h"

namespace velquist::test {

std::vector<std::string> FakeSpoutSenderProcess::command(const std::vector<std::string>& options) {
  std::vector<std::string> argv = {VELQUIST_TEST_PROGRAMS_DIR "/fake_spout_sender", "--prefix",
                                   shared_name_prefix()};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

FakeSpoutSenderProcess::FakeSpoutSenderProcess(const std::vector<std::string>& options)
    : process_(command(options)) {
  // ready_ is true only when the child started and the first line it prints within ten seconds is
  // exactly "ready".
  ready_ = process_.running() && process_.read_line(std::chrono::seconds(10)) == "ready";
}

FakeSpoutSenderProcess::~FakeSpoutSenderProcess() { process_.kill(SIGTERM); }

}  // namespace velquist::test
