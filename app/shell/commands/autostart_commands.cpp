// The page's start-with-the-desktop switch, over the XDG autostart entry.
#include <filesystem>
#include <system_error>

#include "app/shell/commands/command_handlers.h"
#include "platform/desktop/desktop_entry.h"

namespace velquist {

// A failed query of the autostart entry reads as off, so the page's switch always gets a boolean;
// the error itself is not passed on.
Result<CommandOutput> get_autostart_command(ShellApp& /*app*/) {
  auto enabled = autostart_is_enabled();
  return json_output(enabled.value_or(false));
}

Result<CommandOutput> set_autostart_command(ShellApp& /*app*/, bool enabled) {
  Result<void> done;
  if (enabled) {
    std::error_code ec;
    // Enabling needs this program's own path, resolved through /proc; if that link cannot be read,
    // nothing is written and the call fails.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("cannot find this program's path: " + ec.message());
    done = autostart_enable(executable);
  } else {
    done = autostart_disable();
  }
  if (!done) return fail(done.error());
  return CommandOutput{json_null()};
}

}  // namespace velquist
