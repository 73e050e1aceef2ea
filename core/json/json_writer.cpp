/*
 * Turns JSON values and paths into text for written records. Both dump_json overloads share
 * dump_any, which turns the library's exception into a failed Result. CompactJsonObject grows one
 * string from "{": add and add_raw append a quoted key, ":" and the value text, and finish,
 * callable only on an rvalue, closes the brace and moves the text out.
 */
#include "core/json/json_writer.h"

#include "base/utf8.h"

namespace velquist {

namespace {

template <class Json>
Result<std::string> dump_any(const Json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Result<std::string> path_json_text(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return fail("path contains invalid UTF-8 characters");
  return path.native();
}

Result<std::string> dump_json(const nlohmann::ordered_json& value, int indent) {
  return dump_any(value, indent);
}

Result<std::string> dump_json(const nlohmann::json& value, int indent) {
  return dump_any(value, indent);
}

namespace {

std::string lossy_dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void CompactJsonObject::add(std::string_view key, const nlohmann::ordered_json& value) {
  add_raw(key, lossy_dump(value));
}

void CompactJsonObject::add_raw(std::string_view key, std::string_view json_text) {
  // A size above 1 means a member already follows the brace, so a comma goes first.
  if (text_.size() > 1) text_ += ',';
  text_ += lossy_dump(std::string(key));
  text_ += ':';
  text_ += json_text;
}

std::string CompactJsonObject::finish() && {
  text_ += '}';
  return std::move(text_);
}

}  // namespace velquist
