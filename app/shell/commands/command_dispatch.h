#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "app/shell/commands/command_args.h"
#include "app/shell/commands/command_call.h"

namespace velquist {

class ShellApp;

enum class CommandMode {
  Sync,   // runs on the GTK thread, answered before dispatch returns
  Async,  // runs on the command pool, answered when it ends
};

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  // Takes the shared state and arguments it needs, in table order, then runs the handler.
  std::function<Result<CommandOutput>(ShellApp&, const CallArgs&)> run;
};

// The page's 24 commands.
std::span<const CommandEntry> command_table();

// Runs the call's command by its exact name and returns true; the call is then answered
// exactly once, by now (Sync) or when its task ends (Async); an Async call the pool refuses
// is answered at once with command_busy_text. An unknown name returns false
// and leaves the call to the caller, untouched.
bool dispatch_command(ShellApp& app, CommandCall& call);
bool dispatch_from(std::span<const CommandEntry> table, ShellApp& app, CommandCall& call);

}  // namespace velquist
