// A stand-in for the camera's frame sender, as a process of its own:
//   fake_spout_sender [--prefix P] [--name N] [--size WxH] [--announce-format F]
//                     [--real-format F] [--fps N] [--seconds S] [--resize-at S:WxH]
// Prints "ready" once its objects are published, runs for S seconds (until SIGTERM or SIGINT
// without --seconds) and removes its objects on the way out.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "platform/shared_frames/shared_memory.h"
#include "tests/support/test_sender.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

bool parse_size(const std::string& text, std::uint32_t& width, std::uint32_t& height) {
  return std::sscanf(text.c_str(), "%ux%u", &width, &height) == 2 && width > 0 && height > 0;
}

int usage() {
  std::fputs(
      "usage: fake_spout_sender [--prefix P] [--name N] [--size WxH] [--announce-format F]\n"
      "       [--real-format F] [--fps N] [--seconds S] [--resize-at S:WxH]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  velquist::test::TestSenderOptions options;
  std::optional<double> seconds;
  std::optional<double> resize_at;
  std::uint32_t resize_width = 0;
  std::uint32_t resize_height = 0;
  try {
    for (int i = 1; i < argc; i += 2) {
      if (i + 1 >= argc) return usage();
      const std::string key = argv[i];
      const std::string value = argv[i + 1];
      if (key == "--prefix") {
        velquist::set_shared_name_prefix(value);
      } else if (key == "--name") {
        options.name = value;
      } else if (key == "--size") {
        if (!parse_size(value, options.width, options.height)) return usage();
      } else if (key == "--announce-format") {
        options.announce_format = static_cast<std::uint32_t>(std::stoul(value));
      } else if (key == "--real-format") {
        options.real_format = static_cast<std::uint32_t>(std::stoul(value));
      } else if (key == "--fps") {
        options.fps = std::stoi(value);
      } else if (key == "--seconds") {
        seconds = std::stod(value);
      } else if (key == "--resize-at") {
        const auto colon = value.find(':');
        if (colon == std::string::npos) return usage();
        resize_at = std::stod(value.substr(0, colon));
        if (!parse_size(value.substr(colon + 1), resize_width, resize_height)) return usage();
      } else {
        return usage();
      }
    }
  } catch (const std::exception&) {  // a number that does not parse
    return usage();
  }

  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  auto sender = velquist::test::TestSender::start(options);
  if (!sender) {
    std::fprintf(stderr, "%s\n", sender.error().full_text().c_str());
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  while (g_stop == 0 && (!seconds || elapsed() < *seconds)) {
    if (resize_at && elapsed() >= *resize_at) {
      if (auto resized = (*sender)->resize(resize_width, resize_height); !resized) {
        std::fprintf(stderr, "%s\n", resized.error().full_text().c_str());
      }
      resize_at.reset();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (*sender)->stop();
  return 0;
}
