// The page bridge's messages and the arguments of every page command. The input is taken both
// as the bridge's whole message and as the request inside one; whatever decodes is read by the
// argument readers of each of the 24 commands, without running any command. Every argument
// error must read "invalid args `{key}` for command `{command}`: {reason}" with one of the
// reasons the page is promised.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/context/command_permissions.h"
#include "app/shell/commands/command_args.h"
#include "app/shell/commands/page_message.h"
#include "core/url/server_url.h"

namespace {

using namespace velquist;

using Reader = Result<void> (*)(const CallArgs&, std::string_view, std::string_view);

Result<void> read_text(const CallArgs& args, std::string_view command, std::string_view key) {
  auto value = string_arg(args, command, key);
  if (!value) return fail(value.error());
  return {};
}

Result<void> read_server_address(const CallArgs& args, std::string_view command,
                                 std::string_view key) {
  auto value = string_arg(args, command, key);
  if (!value) return fail(value.error());
  // A refusal here is the address check's own text, not an argument error.
  (void)validate_server_url(*value);
  return {};
}

Result<void> read_flag(const CallArgs& args, std::string_view command, std::string_view key) {
  auto value = bool_arg(args, command, key);
  if (!value) return fail(value.error());
  return {};
}

Result<void> read_settings_value(const CallArgs& args, std::string_view command,
                                 std::string_view key) {
  auto value = settings_arg(args, command, key);
  if (!value) return fail(value.error());
  auto settings = read_settings_fields(*value, command, key);
  if (!settings) return fail(settings.error());
  return {};
}

struct CommandArgument {
  std::string_view command;
  std::string_view key;
  Reader read;
};

// The dispatcher's rows take the engine, read and act in one function, so the argument each
// command reads is listed here; the other 17 commands read none.
constexpr std::array<CommandArgument, 7> kArguments = {{
    {"save_settings", "settings", read_settings_value},
    {"set_server_url", "url", read_server_address},
    {"get_last_clip", "part", read_text},
    {"set_autostart", "enabled", read_flag},
    {"track_event", "name", read_text},
    {"open_register", "place", read_text},
    {"set_analytics_consent", "enabled", read_flag},
}};
static_assert(std::ranges::all_of(kArguments, [](const CommandArgument& argument) {
  return std::ranges::find(kCommandNames, argument.command) != kCommandNames.end();
}));

// How the JSON readers name a value they found.
bool names_a_found_value(std::string_view found) {
  if (found == "null" || found == "sequence" || found == "map" || found == "boolean `true`" ||
      found == "boolean `false`") {
    return true;
  }
  // A text between quotes, a number between backticks.
  for (auto [head, tail] : {std::pair<std::string_view, char>{"string \"", '"'},
                            {"integer `", '`'},
                            {"floating point `", '`'}}) {
    if (found.size() > head.size() && found.starts_with(head) && found.ends_with(tail)) {
      return true;
    }
  }
  return false;
}

// "invalid type: {found}, expected {what}" and "invalid value: {found}, expected {what}".
bool names_a_wrong_value(std::string_view reason) {
  constexpr std::array<std::string_view, 5> kExpected = {"a string", "a boolean",
                                                         "struct Settings", "u16", "i32"};
  std::string_view rest;
  if (reason.starts_with("invalid type: ")) {
    rest = reason.substr(std::string_view("invalid type: ").size());
  } else if (reason.starts_with("invalid value: ")) {
    rest = reason.substr(std::string_view("invalid value: ").size());
  } else {
    return false;
  }
  for (std::string_view what : kExpected) {
    const std::string tail = ", expected " + std::string(what);
    if (rest.ends_with(tail) && names_a_found_value(rest.substr(0, rest.size() - tail.size()))) {
      return true;
    }
  }
  return false;
}

bool documented_reason(std::string_view reason, std::string_view command, std::string_view key) {
  const std::string c(command), k(key);
  if (reason == "command " + c + " missing required key " + k) return true;
  if (reason == "command " + c + " expected a value for key " + k +
                    " but the IPC call used a bytes payload") {
    return true;
  }
  if (names_a_wrong_value(reason)) return true;
  // A settings array longer than its 19 fields.
  if (reason.starts_with("invalid length ") &&
      reason.ends_with(", expected fewer elements in array")) {
    return true;
  }
  // The strict reader's bound on nesting, which a hostile value reaches before its type is
  // looked at.
  return reason == "recursion limit exceeded";
}

void check_argument_error(const std::string& text, std::string_view command,
                          std::string_view key) {
  const std::string head =
      "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  if (text.starts_with(head) &&
      documented_reason(std::string_view(text).substr(head.size()), command, key)) {
    return;
  }
  std::fprintf(stderr, "undocumented argument error: %s\n", text.c_str());
  std::abort();
}

void read_every_command(const PageMessage& message) {
  const CallArgs args = message.call_args();
  for (std::string_view command : kCommandNames) {
    for (const CommandArgument& argument : kArguments) {
      if (argument.command != command) continue;
      auto read = argument.read(args, command, argument.key);
      if (!read) check_argument_error(read.error().full_text(), command, argument.key);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto message = decode_page_message(text)) read_every_command(*message);

  // Most inputs are a request rather than a whole message; the bridge sends its request as a
  // JSON string, which holds only valid UTF-8.
  const std::string wrapped =
      nlohmann::json{{"url", "https://service.example/desktop/"}, {"req", text}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto message = decode_page_message(wrapped)) read_every_command(*message);
  return 0;
}
