/*
 * Turns the named arguments of a page's command call into typed values and words every failure the
 * same way. find_arg picks the value under a key from the JSON arguments and refuses a bytes
 * payload or a missing key. The typed readers then check the JSON type and name what was found
 * through describe_json_value. Settings values are re-serialised and read by the settings file's
 * own reader, so their errors match those of settings.json.
 */
#include "app/shell/commands/command_args.h"

#include <sstream>

#include "app/engine/state/settings_file.h"
#include "core/json/json_writer.h"

namespace velquist {

namespace {

// The value under `key`, or the argument error (missing key, bytes payload).
Result<const nlohmann::json*> find_arg(const CallArgs& args, std::string_view command,
                                       std::string_view key) {
  // A call sent as bytes has no keys at all, so any key read from it fails with this reason.
  if (std::holds_alternative<BytesPayload>(args)) {
    return fail(invalid_args_text(key, command,
                                  "command " + std::string(command) + " expected a value for key " +
                                      std::string(key) + " but the IPC call used a bytes payload"));
  }
  const nlohmann::json& object = std::get<nlohmann::json>(args);
  // An argument value that is not an object, such as an array or null, counts as lacking the key
  // rather than as a type error.
  if (object.is_object()) {
    auto found = object.find(key);
    if (found != object.end()) return &*found;
  }
  return fail(invalid_args_text(
      key, command,
      "command " + std::string(command) + " missing required key " + std::string(key)));
}

Error wrong_type(const nlohmann::json& found, std::string_view command, std::string_view key,
                 std::string_view expected) {
  return Error::message(invalid_args_text(
      key, command,
      "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected)));
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: {
      std::ostringstream text;
      text << value.get<double>();
      return "floating point `" + text.str() + "`";
    }
    case nlohmann::json::value_t::string:
      // The string is quoted and escaped as JSON text, and invalid UTF-8 is replaced rather than
      // throwing, so describing a bad value cannot itself fail.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    // Objects, and any remaining type such as binary, read as map.
    default:
      return "map";
  }
}

Result<std::string> string_arg(const CallArgs& args, std::string_view command,
                               std::string_view key) {
  auto found = find_arg(args, command, key);
  if (!found) return fail(found.error());
  if (!(*found)->is_string()) return fail(wrong_type(**found, command, key, "a string"));
  return (*found)->get<std::string>();
}

Result<bool> bool_arg(const CallArgs& args, std::string_view command, std::string_view key) {
  auto found = find_arg(args, command, key);
  if (!found) return fail(found.error());
  if (!(*found)->is_boolean()) return fail(wrong_type(**found, command, key, "a boolean"));
  return (*found)->get<bool>();
}

Result<nlohmann::json> settings_arg(const CallArgs& args, std::string_view command,
                                    std::string_view key) {
  auto found = find_arg(args, command, key);
  if (!found) return fail(found.error());
  // Arrays pass as well as objects; whether the shape holds valid settings is left to
  // read_settings_fields.
  if (!(*found)->is_object() && !(*found)->is_array()) {
    return fail(wrong_type(**found, command, key, "struct Settings"));
  }
  return **found;
}

Result<Settings> read_settings_fields(const nlohmann::json& value, std::string_view command,
                                      std::string_view key) {
  // A value that cannot be dumped fails with the serialiser's text under the same argument prefix
  // as any reader error.
  auto text = dump_json(value);
  if (!text) return fail(invalid_args_text(key, command, text.error().full_text()));
  auto read = read_settings(*text, JsonPositions::Hidden);
  if (!read) return fail(invalid_args_text(key, command, read.error().full_text()));
  return std::move(*read);
}

}  // namespace velquist
