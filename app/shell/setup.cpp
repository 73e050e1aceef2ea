/*
 * Builds the running app at start-up in a fixed order. It resolves the data paths, then loads the
 * settings, the language and the guest queue, then the log. Next come the engine and its
 * background tasks, then the link scheme and start-up links, the tray and the window task. The
 * engine is handed to `app` before the window task is spawned, because that task reads it back
 * through `app.engine()` to find the configured server.
 */
#include "app/shell/setup.h"

#include <memory>

#include "app/engine/schedule/background_tasks.h"
#include "app/engine/state/engine.h"
#include "app/engine/state/settings_file.h"
#include "app/runtime/runtime.h"
#include "app/shell/deep_link_rules.h"
#include "app/shell/engine_tasks.h"
#include "app/shell/main_window.h"
#include "app/shell/shell_app.h"
#include "base/diagnostic_lines.h"
#include "base/startup_steps.h"
#include "core/diagnostics/diag_log.h"
#include "core/language/ui_language_choice.h"
#include "core/service/trial_queue.h"
#include "platform/desktop/app_dirs.h"

namespace velquist {

Result<void> setup_app(ShellApp& app, const SetupServices& services,
                       const std::vector<std::string>& argv) {
  // Each path is resolved afresh, so a folder that vanishes between them fails here, not later.
  auto roaming = roaming_app_dir();
  if (!roaming) return fail(roaming.error());
  EnginePaths paths;
  paths.settings_path = *roaming / "settings.json";
  auto local = local_app_dir();
  if (!local) return fail(local.error());
  paths.clips_dir = *local / "clips";
  if (roaming = roaming_app_dir(); !roaming) return fail(roaming.error());
  paths.trial_queue_path = *roaming / "trial_queue.json";
  if (roaming = roaming_app_dir(); !roaming) return fail(roaming.error());
  paths.trial_dir = *roaming / "trial_queue";

  EngineState initial;
  initial.settings = load_settings(paths.settings_path, services.tokens);
  // A settings file without a language passes nullopt, leaving the choice entirely to
  // choose_ui_language.
  const std::optional<std::string>& lang = initial.settings.lang;
  set_current_ui_language(
      choose_ui_language(lang ? std::optional<std::string_view>(*lang) : std::nullopt));
  initial.trial_clips = load_trial_queue(paths.trial_queue_path, paths.trial_dir).clips;
  startup_step("settings");

  if (local = local_app_dir(); !local) return fail(local.error());
  prepare_log_file(*local);

  // `paths` and `initial` are moved into the engine, so they must not be read after this line.
  auto engine = std::make_shared<Engine>(
      EnginePorts{.shell = services.port,
                  .clock = services.clock,
                  .runtime = app.runtime(),
                  .tokens = services.tokens},
      std::move(paths), std::move(initial));
  start_background_tasks(*engine, argv);
  // The run-time grants (`GrantedOrigins`) live in `app`, empty until the window's task.
  app.manage_engine(engine);
  startup_step("engine");

  // A failed scheme registration is only logged, and set-up goes on, so links given as arguments
  // are still handled below.
  if (auto registered = services.register_url_scheme(); !registered) {
    write_unbounded_line("velquist:// の登録に失敗しました: " + registered.error().full_text());
  }
  startup_step("url scheme");
  for (std::string& link : links_in_arguments(argv)) {
    spawn_handle_startup_link_task(engine, std::move(link));
  }

  // By the time the tray is built, the engine and its background tasks are already running, so
  // this failure returns with them started.
  if (auto tray = services.build_tray(); !tray) return fail(tray.error());
  startup_step("tray built");

  const bool minimized = started_minimized(argv);
  // Runs on the runtime because open_main_window waits for the server probe. It captures `app` by
  // reference, so `app` must outlive the task.
  app.runtime().spawn("open_main_window", [&app, minimized] { open_main_window(app, minimized); });
  return {};
}

}  // namespace velquist
