#include "app/shell/video_decoder_check.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "app/runtime/runtime.h"
#include "app/shell/shell_app.h"
#include "base/startup_steps.h"
#include "platform/webview/video_decoders.h"

namespace velquist {

namespace {

constexpr int kLowestPriority = 19;

}  // namespace

void start_video_decoder_check(ShellApp& app) {
  app.runtime().spawn_blocking("check_video_decoder", [] {
    // On Linux a niceness is the calling thread's own (the task has a thread of its own), and
    // a process started from that thread begins with it.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLowestPriority);
    startup_step("video decoder check");
    if (auto line = missing_h264_decoder_line()) std::fprintf(stderr, "%s\n", line->c_str());
  });
}

}  // namespace velquist
