// The window's start on a first start against a later one: GStreamer keeps a registry of its
// plugins in the user's cache folder, which a new user (or a plugin update) does not have yet;
// the program's decoder check then has GStreamer scan every plugin first. Each round starts the
// real program twice (offline: the server address names a closed port, so the window shows the
// offline page at once) on a private Xvfb and bus with the stand-in tray host, each start in a
// new home of its own: one with an empty cache folder (cold), one whose cache folder holds the
// registry a first start wrote (warm), back to back and in turns first, so both meet the same
// load. A cold start is quit once the check has written its registry; the figures are the
// start-up steps the program writes (VELQUIST_STARTUP_STEPS) from the start of its process.
//
//   start_window_bench [--rounds N] [--program PATH]
//
//   --rounds N      cold and warm starts side by side, N times (default 5)
//   --program PATH  the program to measure (default: the one built beside this bench)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/figure_table.h"
#include "bench/private_desktop.h"
#include "bench/proc_figures.h"
#include "bench/startup_step_times.h"
#include "tests/support/program_run.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
namespace test = velquist::test;
namespace bench = velquist::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench::number;

constexpr auto kPatience = 120s;  // a start's ceiling on a loaded machine

struct Options {
  int rounds = 5;
  fs::path program = test::ProgramRun::built_program();
};

fs::path registry_folder(const std::map<std::string, std::string>& env) {
  return fs::path(env.at("XDG_CACHE_HOME")) / "gstreamer-1.0";
}

bool has_registry(const std::map<std::string, std::string>& env) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(registry_folder(env), ec)) {
    if (entry.path().filename().string().starts_with("registry.")) return true;
  }
  return false;
}

struct Start {
  std::optional<double> window_built;
  std::optional<double> page_loaded;
  std::optional<double> check_started;
  std::optional<double> registry_written;  // cold starts only
};

// One start in a new home on a desktop of its own, its cache folder holding `registry`'s
// files when given, until its page has loaded (a cold start: until its registry is written
// too), then quit from the tray. A cold start's registry is left in `registry` when empty.
std::optional<Start> one_start(const Options& options, fs::path& registry) {
  const fs::path folder = test::make_temp_dir("desktop");
  bench::PrivateDesktop desktop(folder);
  if (!desktop.ready()) return std::nullopt;
  const auto env =
      bench::run_environment("home", desktop, {{"server_url", test::closed_port_url()}});
  const bool until_registry = !fs::exists(registry);
  if (!until_registry) {
    fs::create_directories(registry_folder(env).parent_path());
    fs::copy(registry, registry_folder(env), fs::copy_options::recursive);
  }
  const auto start = Clock::now();
  test::ProgramRun tool({}, env, options.program);
  const auto registered = desktop.next(std::chrono::duration_cast<std::chrono::seconds>(kPatience));
  Start figures;
  while (Clock::now() - start < kPatience) {
    const bool loaded = tool.error_output().find(" page loaded\n") != std::string::npos;
    if (loaded && !figures.registry_written && has_registry(env)) {
      figures.registry_written = bench::since(start);
    }
    if (loaded && (!until_registry || figures.registry_written)) break;
    std::this_thread::sleep_for(10ms);
  }
  const auto steps = bench::startup_step_times(tool.error_output(), start);
  const auto step = [&](const char* name) -> std::optional<double> {
    for (const auto& [known, when] : steps) {
      if (known == name) return when;
    }
    return std::nullopt;
  };
  figures.window_built = step("window built");
  figures.page_loaded = step("page loaded");
  figures.check_started = step("video decoder check");
  if (!registered || !desktop.click("Quit") || tool.wait(kPatience) != 0) {
    std::fprintf(stderr, "a start did not end from the tray\n%s", tool.error_output().c_str());
    return std::nullopt;
  }
  if (until_registry && figures.registry_written) {
    fs::copy(registry_folder(env), registry, fs::copy_options::recursive);
  }
  return figures;
}

std::string seconds(const std::optional<double>& value) {
  return value ? number(*value, "%.3f s") : std::string("none");
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    if (arg == "--rounds") {
      options.rounds = std::atoi(argv[++i]);
    } else if (arg == "--program") {
      options.program = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  if (options.rounds < 1) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: start_window_bench [--rounds N] [--program PATH]\n");
    return 2;
  }
  // Every folder the runs make lives under this one, removed at the end.
  test::TempHome home;
  test::XvfbServer xvfb;
  if (!xvfb.running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  // The bench's own environment must not name a registry: each home's cache folder holds it.
  ::unsetenv("GST_REGISTRY");
  ::unsetenv("GST_REGISTRY_1_0");
  std::printf(
      "%s, %d rounds, %d cores usable\n\n| figure | value | goal | load average |\n"
      "|---|---|---|---|\n",
      options->program.c_str(), options->rounds, bench::usable_cores());
  // The registry a first start writes, which every warm start's home is given.
  const fs::path registry = test::make_temp_dir("registry") / "gstreamer-1.0";
  fs::path none = test::make_temp_dir("no-registry") / "none";
  {
    fs::path made = registry;
    if (!one_start(*options, made) || !fs::exists(registry)) {
      std::fprintf(stderr, "the first start wrote no registry\n");
      return 1;
    }
  }
  std::vector<double> cold_pages;
  std::vector<double> warm_pages;
  for (int round = 1; round <= options->rounds; ++round) {
    const std::string load = bench::load_average();
    fs::path warm_registry = registry;
    std::optional<Start> cold;
    std::optional<Start> warm;
    if (round % 2 == 1) {
      cold = one_start(*options, none);
      warm = one_start(*options, warm_registry);
    } else {
      warm = one_start(*options, warm_registry);
      cold = one_start(*options, none);
    }
    fs::remove_all(none);
    if (!cold || !warm || !cold->page_loaded || !warm->page_loaded) {
      std::fprintf(stderr, "round %d: a start did not load its page\n", round);
      return 1;
    }
    cold_pages.push_back(*cold->page_loaded);
    warm_pages.push_back(*warm->page_loaded);
    const char* order = round % 2 == 1 ? ", cold first" : ", warm first";
    bench::figure("round " + std::to_string(round) + order +
                      ": start to the window's page loaded, cold / warm registry (window built " +
                      seconds(cold->window_built) + " / " + seconds(warm->window_built) +
                      "; check started " + seconds(cold->check_started) + " / " +
                      seconds(warm->check_started) + "; cold registry written " +
                      seconds(cold->registry_written) + ")",
                  seconds(cold->page_loaded) + " / " + seconds(warm->page_loaded) + " (" +
                      number(*cold->page_loaded / *warm->page_loaded, "%.2fx") + ")",
                  "<= 1.10x", load);
  }
  const double cold = median(cold_pages);
  const double warm = median(warm_pages);
  bench::figure("median start to the window's page loaded, cold / warm registry",
                number(cold, "%.3f s") + " / " + number(warm, "%.3f s") + " (" +
                    number(cold / warm, "%.2fx") + ")",
                "<= 1.10x", bench::load_average());
  return 0;
}
