// What a hostile page can make the program hold, measured in this process through the real
// command dispatcher and page bridge (no web view):
//  1. threads while the page calls `start_pairing` in a loop against a service that answers
//     each call with a new code and a poll interval of one hour;
//  2. the heap after the page calls `event:listen` with a different name of `name_kb` KiB each
//     time.
//
//   page_bounds_bench [pairing_seconds=60] [listen_calls=10000] [name_kb=900] [service-process]
//
// "service-process" runs the pairing's stand-in service in a child process, so that only the
// program's own threads are counted.
//
// Threads are counted from /proc/self/task; the heap is what the allocator has handed out and
// not had back (mallinfo2, or the sanitizer's count in a sanitizer build).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/context/app_context.h"
#include "app/runtime/runtime.h"
#include "app/shell/commands/command_dispatch.h"
#include "app/shell/commands/granted_origins.h"
#include "app/shell/commands/page_bridge.h"
#include "app/shell/shell_app.h"
#include "bench/proc_figures.h"
#include "platform/webview/web_window.h"
#include "tests/support/own_process_figures.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"
#include "tests/support/threaded_app.h"

namespace velquist {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

double heap_mb() { return static_cast<double>(test::heap_in_use()) / (1 << 20); }

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// The hostile service: every device code new, every interval an hour. With `own_process` it
// runs in a child process (forked while this one has no other thread), so that its threads
// (one per open connection) are not counted as the program's; the child ends with SIGTERM.
struct HostileService {
  explicit HostileService(bool own_process) {
    if (!own_process) {
      in_process = std::make_unique<test::StandInService>();
      script(*in_process);
      url = in_process->url();
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    std::fflush(stdout);
    child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) {
      ::close(fds[0]);
      test::StandInService service;
      script(service);
      const std::string address = service.url();
      (void)!::write(fds[1], address.data(), address.size());
      ::close(fds[1]);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) url.append(buffer, got);
    ::close(fds[0]);
  }
  ~HostileService() {
    if (child <= 0) return;
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
  }
  static void script(test::StandInService& service) {
    service.on("POST", "/api/device/start", [&service](const test::RecordedRequest&) {
      static std::atomic<int> codes{0};
      const std::string code = "UC-" + std::to_string(++codes);
      return test::Reply::json(R"({"device_code":"d-)" + code + R"(","user_code":")" + code +
                               R"(","verification_url":")" + service.url() +
                               R"(/verify","interval":3600})");
    });
  }

  std::unique_ptr<test::StandInService> in_process;
  pid_t child = 0;
  std::string url;
};

void pairing_loop(int seconds, bool service_process) {
  HostileService service(service_process);
  test::ThreadedApp threaded(service.url);

  const std::size_t baseline = test::thread_count();
  std::printf(
      "pairing: %d s of start_pairing, interval 3600 s, the service %s; baseline %zu "
      "threads\n",
      seconds, service_process ? "in a process of its own" : "in this process", baseline);
  std::printf("| s | calls answered null | threads | most threads |\n|---|---|---|---|\n");
  std::atomic<int> accepted{0};
  std::atomic<int> answered{0};
  int dispatched = 0;
  std::size_t most = baseline;
  const auto start = Steady::now();
  auto next_report = start + 1s;
  while (Steady::now() - start < std::chrono::seconds(seconds)) {
    CommandCall call{"start_pairing", nlohmann::json::object(), Responder([&](CommandAnswer a) {
                       if (a.ok) ++accepted;
                       ++answered;
                     })};
    dispatch_command(threaded.app, call);
    ++dispatched;
    std::this_thread::sleep_for(1ms);
    most = std::max(most, test::thread_count());
    if (Steady::now() >= next_report) {
      const int at = static_cast<int>(seconds_since(start) + 0.5);
      if (at <= 5 || at % 10 == 0 || at == seconds) {
        std::printf("| %d | %d | %zu | %zu |\n", at, accepted.load(), test::thread_count(), most);
      }
      next_report += 1s;
    }
  }
  const auto stopped = Steady::now();
  // Every call answered, so that no command still uses what ends with this function.
  while (answered < dispatched && Steady::now() - stopped < 30s) {
    std::this_thread::sleep_for(1ms);
  }
  while (test::thread_count() > baseline + 1 && Steady::now() - stopped < 10s) {
    std::this_thread::sleep_for(10ms);
  }
  std::printf("after the calls: %zu threads %.2f s later (baseline %zu, most %zu)\n",
              test::thread_count(), seconds_since(stopped), baseline, most);
}

struct DropReply final : PageReply {
  explicit DropReply(std::string& last) : last(last) {}
  void send(std::string text) override { last = std::move(text); }
  std::string& last;
};

void listen_loop(int calls, std::size_t name_kb) {
  test::StandInService service;
  ThreadRuntime threads;
  ShellApp app{generate_app_context(), threads, [](const std::string&) {}};
  if (!grant_remote_origin(app.granted_origins(), app.rights(), service.url())) std::abort();
  const std::string page = service.url() + "/desktop/";
  // The page's message, the name's first digits changed for each call so that each is new.
  const std::string front =
      R"({"url":")" + page + R"(","req":"{\"cmd\":\"event:listen\",\"args\":{\"event\":\")";
  std::string text = front + std::string(name_kb * 1024, 'x') + R"(\"}}"})";
  std::string answer;
  const double before = heap_mb();
  std::printf("listen: %d calls of event:listen, names of %zu KiB; heap %.1f MiB before\n", calls,
              name_kb, before);
  std::printf("| calls | heap MiB | last answer |\n|---|---|---|\n");
  const auto start = Steady::now();
  for (int i = 1; i <= calls; ++i) {
    const std::string digits = std::to_string(i);
    text.replace(front.size(), digits.size(), digits);
    handle_page_message(app, kMainWindow, page, text, std::make_unique<DropReply>(answer));
    if (i == 1 || i == 64 || i == 65 || i % (calls / 10 > 0 ? calls / 10 : 1) == 0) {
      std::printf("| %d | %.1f | %s |\n", i, heap_mb(), answer.c_str());
      std::fflush(stdout);
    }
  }
  std::printf("heap %.1f MiB after (%.1f MiB before), %zu names held, %.1f s\n", heap_mb(), before,
              app.listened_events().size(), seconds_since(start));
}

}  // namespace
}  // namespace velquist

int main(int argc, char** argv) {
  const int pairing_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int listen_calls = argc > 2 ? std::atoi(argv[2]) : 10000;
  const auto name_kb = static_cast<std::size_t>(argc > 3 ? std::atoi(argv[3]) : 900);
  const bool service_process = argc > 4 && std::string(argv[4]) == "service-process";
  velquist::test::TempHome home;
  std::printf("load average %s\n", velquist::bench::load_average().c_str());
  if (listen_calls > 0) velquist::listen_loop(listen_calls, name_kb);
  if (pairing_seconds > 0) velquist::pairing_loop(pairing_seconds, service_process);
  std::printf("load average %s\n", velquist::bench::load_average().c_str());
  return 0;
}
