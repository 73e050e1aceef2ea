/*
 * Sorts the free-form error and selfie notes from the capture services into fixed telemetry kinds
 * by substring tests, and picks the catalog message shown for a recording error.
 * capture_error_message goes through capture_error_kind, so the telemetry kind and the message
 * shown always agree.
 */
#include "app/engine/capture/capture_outcome.h"

#include <algorithm>
#include <initializer_list>

#include "base/messages.h"

namespace velquist {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::ranges::any_of(parts, [&](std::string_view p) { return text.contains(p); });
}

}  // namespace

// The order of the tests matters: a text may hold several of the markers.
std::string_view capture_error_kind(std::string_view text) {
  if (text.contains("見つかりません")) return "window_not_found";
  if (text.contains("最小化")) return "minimized";
  if (text.contains("録画に失敗")) return "capture_failed";
  return "other";
}

std::string capture_error_message(UiLanguage language, std::string_view text) {
  const std::string_view kind = capture_error_kind(text);
  // Only window_not_found and minimized get their own message (62 and 63); capture_failed and
  // other both fall to 64.
  const int id = kind == "window_not_found" ? 62 : kind == "minimized" ? 63 : 64;
  return std::string(message_text(language, MessageId{static_cast<std::uint8_t>(id)}));
}

std::string_view selfie_fail_reason(const std::optional<std::string>& note) {
  if (!note) return "other";
  const std::string_view n = *note;
  if (n.contains("OSC を送れません")) return "osc_disabled";
  // Both markers must appear; a note holding only the second goes on to the timeout and format
  // tests.
  if (n.contains("sender") && n.contains("見つかりません")) return "no_sender";
  if (contains_any(n, {"時間切れ", "開始合図", "取れなくなりました", "フレーム数が少なすぎ"})) {
    return "timeout";
  }
  if (contains_any(n, {"形式", "DXGI", "テクスチャ", "ピッチ", "大きさ"})) return "format";
  return "other";
}

}  // namespace velquist
