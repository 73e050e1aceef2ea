/*
 * Converts the settings between the struct and settings.json, and loads them at start. Reading
 * starts from the defaults and fills them through a field table and the shared record reader.
 * Writing builds an ordered object by hand that has no token key, then has the token vault store
 * the token separately. Loading reads the file, swaps a placeholder server for the built-in one,
 * and takes the token from the vault rather than the file. It rewrites the file when either of
 * those changed what the file should hold.
 */
#include "app/engine/state/settings_file.h"

#include <array>

#include "base/atomic_file.h"
#include "base/diagnostic_lines.h"
#include "app/engine/state/token_vault.h"
#include "core/service/device_token.h"
#include "base/file_text.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "core/url/server_url.h"

namespace velquist {
namespace {

using nlohmann::ordered_json;

// An empty optional becomes JSON null, and a set one becomes its value.
ordered_json optional_json(const auto& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The reader's table, one entry per field in declared order, including the token so an old file
// that still holds one is accepted; every entry without `D` is one of the five optional members.
constexpr auto D = FieldUse::Defaulted;
constexpr std::array<JsonField<Settings>, kSettingsFieldCount> kFields = {
    json_field<&Settings::server_url>("server_url", D),
    json_field<&Settings::token>("token"),
    json_field<&Settings::auto_post>("auto_post", D),
    json_field<&Settings::include_world>("include_world", D),
    json_field<&Settings::xsoverlay>("xsoverlay", D),
    json_field<&Settings::hourly>("hourly", D),
    json_field<&Settings::now>("now", D),
    json_field<&Settings::auto_record>("auto_record", D),
    json_field<&Settings::selfie>("selfie", D),
    json_field<&Settings::selfie_look_at_me>("selfie_look_at_me", D),
    json_field<&Settings::osc_port>("osc_port", D),
    json_field<&Settings::log_dir>("log_dir"),
    json_field<&Settings::onboarded>("onboarded", D),
    json_field<&Settings::first_notified>("first_notified", D),
    json_field<&Settings::osc_hint_day>("osc_hint_day"),
    json_field<&Settings::osc_hint_dismissed>("osc_hint_dismissed", D),
    json_field<&Settings::first_capture_offered>("first_capture_offered", D),
    json_field<&Settings::lang>("lang"),
    json_field<&Settings::region_offset_min>("region_offset_min"),
};
constexpr JsonRecord<Settings> kSettingsRecord{"struct Settings", kFields, 0};

}  // namespace

// The object is written out field by field rather than from kFields, which is what keeps the token
// out; log_dir is the only step that can fail, and its failure stops the whole object.
Result<ordered_json> settings_json(const Settings& s) {
  ordered_json log_dir = nullptr;
  if (s.log_dir) {
    auto text = path_json_text(*s.log_dir);
    if (!text) return fail(text.error());
    log_dir = *text;
  }
  return ordered_json{{"server_url", s.server_url},
                      {"auto_post", s.auto_post},
                      {"include_world", s.include_world},
                      {"xsoverlay", s.xsoverlay},
                      {"hourly", s.hourly},
                      {"now", s.now},
                      {"auto_record", s.auto_record},
                      {"selfie", s.selfie},
                      {"selfie_look_at_me", s.selfie_look_at_me},
                      {"osc_port", s.osc_port},
                      {"log_dir", std::move(log_dir)},
                      {"onboarded", s.onboarded},
                      {"first_notified", s.first_notified},
                      {"osc_hint_day", optional_json(s.osc_hint_day)},
                      {"osc_hint_dismissed", s.osc_hint_dismissed},
                      {"first_capture_offered", s.first_capture_offered},
                      {"lang", optional_json(s.lang)},
                      {"region_offset_min", optional_json(s.region_offset_min)}};
}

// Every key the text leaves out keeps its default value; a failure from the record reader or from
// finish returns only the error, so no partly filled settings escape.
Result<Settings> read_settings(std::string_view text, JsonPositions positions) {
  JsonCursor cursor(text, positions);
  cursor.skip_byte_order_marks();
  Settings settings = default_settings();
  if (auto read = read_record(cursor, kSettingsRecord, settings); !read) return fail(read.error());
  if (auto end = cursor.finish(); !end) return fail(end.error());
  return settings;
}

Result<void> write_settings(const Settings& settings, const std::filesystem::path& path,
                            TokenVault& vault, TokenWrite why) {
  // The file is built and written inside this lambda so that no failure of it can skip the vault
  // step; its error is returned only after the keyring has been updated.
  Result<void> written = [&]() -> Result<void> {
    auto json = settings_json(settings);
    if (!json) return fail(json.error());
    auto text = dump_json(*json, 2);
    if (!text) return fail(text.error());
    return write_file_atomically(path, *text);
  }();
  vault.save(settings.server_url, settings.token, why);
  return written;
}

namespace {

// The file's settings; defaults when it is missing. A file that exists but is refused is kept
// as settings.json.bad first, so the next save cannot lose a hand-edited server or options.
Settings settings_from_file(const std::filesystem::path& path) {
  static constexpr std::string_view kWhat = "設定ファイル";
  std::error_code error;
  // A missing file gives defaults without a trace; if the existence check itself fails, the code
  // still tries to read, so that failure surfaces through read_file_text and the file is kept as
  // rejected.
  if (!std::filesystem::exists(path, error) && !error) return default_settings();
  auto text = read_file_text(path, kMaxSettingsFileBytes);
  // No text was read here, for example a file above kMaxSettingsFileBytes, so the file is kept
  // without its contents.
  if (!text) {
    keep_rejected_file(path, std::nullopt, kWhat, text.error().full_text());
    return default_settings();
  }
  auto read = read_settings(*text);
  if (!read) {
    keep_rejected_file(path, *text, kWhat, read.error().full_text());
    return default_settings();
  }
  return std::move(*read);
}

// Today's placeholder (or an older one) was written into the file at the first start; left
// there, it would outlive an upgrade to a build that knows the real service.
bool replace_placeholder_server(Settings& settings, std::string_view built_in_server) {
  // The address is replaced only when it validates, lies under ".invalid" and differs from the
  // built-in one; the last test keeps a build whose own default is such a placeholder from
  // rewriting the file at every start.
  const auto stored = validate_server_url(settings.server_url);
  if (!stored || !is_under_invalid_domain(*stored) || settings.server_url == built_in_server) {
    return false;
  }
  settings.server_url = built_in_server;
  return true;
}

}  // namespace

Settings load_settings(const std::filesystem::path& path, TokenVault& vault,
                       std::string_view built_in_server) {
  Settings settings = settings_from_file(path);
  const bool replaced = replace_placeholder_server(settings, built_in_server);
  // The file's token is set aside because the vault's value takes the field on the next line; the
  // file's token comes back only through the check below.
  const std::optional<std::string> from_file = std::move(settings.token);
  settings.token = vault.load(settings.server_url);
  // An older version kept the token in clear in the file: move it into the keyring (unless
  // the keyring already holds one, which wins) and take it out of the file now.
  if (from_file && !settings.token && check_device_token(*from_file)) settings.token = from_file;
  // For example, an old file holding a valid token with an empty keyring is rewritten without the
  // token key, and the vault stores the token; a failed write costs one diagnostic line and the
  // loaded settings are still returned.
  if (from_file || replaced) {
    if (auto written = write_settings(settings, path, vault); !written) {
      write_unbounded_line("設定を保存できませんでした: " + written.error().full_text());
    }
  }
  return settings;
}

}  // namespace velquist
