#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velquist {

// A path as a JSON string of a written record; fails with "path contains invalid UTF-8
// characters" when its bytes are not UTF-8.
Result<std::string> path_json_text(const std::filesystem::path& path);

// The JSON text of a value: compact without an indent, else pretty with that many spaces per
// level (no closing newline). Records are ordered_json (keys in declared order); free values
// are json (keys in ascending byte order). Text that is not UTF-8 fails instead of throwing.
Result<std::string> dump_json(const nlohmann::ordered_json& value, int indent = -1);
Result<std::string> dump_json(const nlohmann::json& value, int indent = -1);

// A compact JSON object written member by member, so that a value kept as received text
// (`RawJson`) can sit among the others. Texts that are not UTF-8 are written with U+FFFD in
// place of each bad sequence, so one bad text never stops the whole object; paths are
// checked before that, by path_json_text.
class CompactJsonObject {
 public:
  void add(std::string_view key, const nlohmann::ordered_json& value);
  // `json_text` must be one valid JSON value.
  void add_raw(std::string_view key, std::string_view json_text);
  std::string finish() &&;

 private:
  std::string text_ = "{";
};

}  // namespace velquist
