#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "app/engine/state/settings.h"
#include "app/shell/commands/command_call.h"
#include "base/error.h"

namespace velquist {

// How an argument error reads: "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// How a found JSON value is named in a reason: "integer `5`", "string \"x\"", "boolean
// `true`", "floating point `1.5`", "null", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

using CallArgs = std::variant<nlohmann::json, BytesPayload>;

// The named argument of a call, or the argument error's full text.
Result<std::string> string_arg(const CallArgs& args, std::string_view command,
                               std::string_view key);
Result<bool> bool_arg(const CallArgs& args, std::string_view command, std::string_view key);
// A settings value: an object or an array; its fields are the handler's to read.
Result<nlohmann::json> settings_arg(const CallArgs& args, std::string_view command,
                                    std::string_view key);
// A settings value's fields read into a complete `Settings` by settings.json's own reader, so
// the page gets the same reasons; every key must hold its type even where it is not applied.
Result<Settings> read_settings_fields(const nlohmann::json& value, std::string_view command,
                                      std::string_view key);

}  // namespace velquist
