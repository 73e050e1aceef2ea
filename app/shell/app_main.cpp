#include "app/shell/app_main.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/app_context.h"
#include "app/engine/state/token_vault.h"
#include "app/runtime/runtime.h"
#include "app/shell/deep_link_rules.h"
#include "app/shell/desktop_shell_port.h"
#include "app/shell/setup.h"
#include "app/shell/shell_app.h"
#include "app/shell/tray.h"
#include "app/shell/window_summoning.h"
#include "base/clock.h"
#include "base/diagnostic_lines.h"
#include "base/one_line_text.h"
#include "base/product.h"
#include "base/startup_steps.h"
#include "platform/desktop/single_instance.h"
#include "platform/gui/desktop_services.h"
#include "platform/gui/gui_loop.h"
#include "platform/http/curl_transport.h"
#include "platform/secrets/secret_store.h"
#include "platform/webview/web_media_sinks.h"

namespace velquist {
namespace {

// Worker threads may still be running: returning from main would run static destructors
// under them and could turn the exit code into a crash.
[[noreturn]] void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// A start from the desktop's menu has no terminal: the reason is also shown in a dialog when
// a display can be reached.
[[noreturn]] void exit_failed(const Error& error) {
  const std::string heading = "error while running ベルキス";
  write_unbounded_line(heading + ": " + error.full_text());
  show_error_dialog(kProductName, heading, error.full_text());
  exit_now(101);
}

SecondStart this_start(const std::vector<std::string>& argv) {
  SecondStart start;
  start.argv = argv;
  std::error_code ec;
  start.cwd = std::filesystem::current_path(ec).string();
  for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* token = std::getenv(variable); token != nullptr && token[0] != '\0') {
      start.activation_token = token;
      break;
    }
  }
  return start;
}

// Whether the environment gives glibc's malloc this setting itself, as a variable or a tunable.
bool set_for_glibc(const char* variable, const char* tunable) {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return std::getenv(variable) != nullptr ||
         (tunables != nullptr && std::strstr(tunables, tunable) != nullptr);
}

// The program runs for hours and does the same large work every clip; glibc's defaults keep
// much of what that work freed (docs/reliability.md). A setting given for glibc in the
// environment is left to rule.
void tune_malloc() {
  // Tasks run on threads of their own, and glibc spreads threads over up to eight arenas a core,
  // each keeping much of what a clip's work freed: over hours of clips the process grew without
  // holding more. With two it stays flat, and a clip takes as long.
  if (!set_for_glibc("MALLOC_ARENA_MAX", "glibc.malloc.arena_max")) ::mallopt(M_ARENA_MAX, 2);
  // glibc raises its mapping threshold to each large block freed (up to 32 MiB) and its trimming
  // threshold to twice that, so after the encoder's large buffers the arenas keep tens of MB of
  // freed memory at their top, and a rare larger block raises both for good: the own memory
  // jumped between 40 and 70 MB from clip to clip with a live heap of 4 to 12 MB, and stepped up
  // once in long runs. Fixed at glibc's starting value, large blocks go back when freed and the
  // own memory stays at 34 MB.
  if (!set_for_glibc("MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold")) {
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  }
}

// This process's hold on the running instance, kept until the process ends.
std::unique_ptr<InstancePrimary> instance;

// Ends the program: second starts are refused from here on, so none is handed to it while it
// ends; they elect a new instance instead.
void quit() {
  instance->stop_taking();
  gui_quit();
}

}  // namespace

int app_main(int argc, char** argv) {
  tune_malloc();
  // Taken before GTK removes its own options from the list.
  const std::vector<std::string> arguments(argv, argv + argc);
  // Before the election: a running tool must not take these for a second start.
  if (const InfoRequest info = info_request(arguments); info.kind != InfoRequest::Kind::none) {
    const std::string_view usage = usage_text();
    switch (info.kind) {
      case InfoRequest::Kind::unknown_option:
        // The option is whatever the caller typed: one line, or it could forge lines and
        // send terminal sequences.
        std::fprintf(stderr, "velquist: unknown option '%s'\n", one_line_text(info.option).c_str());
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 2;
      case InfoRequest::Kind::help:
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        break;
      default:
        std::printf("velquist %s\n", kProductVersion);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  startup_step("main");

  // The election comes first: a second start loads nothing and touches no file of the user.
  auto dir = instance_dir();
  if (!dir) exit_failed(dir.error());
  auto elected = become_primary_or_hand_over(*dir, this_start(arguments));
  if (!elected) exit_failed(elected.error());
  if (!*elected) return 0;
  instance = std::move(*elected);
  // Nothing runs that could be ended.
  if (asks_to_quit(arguments)) return 0;
  startup_step("elected");
  keep_openal_out_of_web_media();

  init_http();
  static ThreadRuntime runtime;
  if (auto ready = gui_init(); !ready) exit_failed(ready.error());
  startup_step("gtk");
  toast_init(kProductName, kProductIdentifier);
  startup_step("notifications");

  static ShellApp app(generate_app_context(), runtime, [](const std::string& url) {
    open_uri_in_default_handler(url, [](const std::string& line) { app.diagnostic(line); });
  });
  startup_step("context");
  static DesktopShellPort port(app);
  static std::unique_ptr<SecretStore> secrets = make_desktop_secret_store();
  startup_step("secret store");
  static TokenVault tokens(*secrets);
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  const SetupServices services{
      .port = port,
      .clock = system_clock(),
      .tokens = tokens,
      .register_url_scheme = [executable] { return register_url_scheme(executable); },
      .build_tray = [] { return create_tray(app, quit); },
  };
  if (auto done = setup_app(app, services, arguments); !done) exit_failed(done.error());

  // Second starts queue up as GTK work and so are handled only once the main loop runs. One
  // is taken where it is handled: after a quit began it is refused, and its sender starts anew.
  instance->listen([](SecondStart start, HandOverReceipt receipt) {
    post_to_gui([start = std::move(start), receipt] {
      if (receipt.take()) on_second_instance(app, start.argv, start.cwd, quit);
    });
  });
  startup_step("main loop");
  gui_run();
  exit_now(0);
}

}  // namespace velquist
