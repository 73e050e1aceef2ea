/*
 * Tests two classifiers that map free-form error text to telemetry reasons. capture_error_kind is
 * checked together with the message capture_error_message picks for each UI language, and
 * selfie_fail_reason is checked for an optional selfie note. Where a text matches several rules,
 * the first rule that matches decides.
 */
#include "app/engine/capture/capture_outcome.h"

#include <gtest/gtest.h>

#include "base/messages.h"

namespace velquist {
namespace {

TEST(CaptureErrorKind, TextsOfTheCaptureServicesAndTheirMessages) {
  const struct {
    std::string text;
    std::string kind;
    int message;
  } cases[] = {
      {"VRChat のウィンドウが見つかりません: no window titled VRChat", "window_not_found", 62},
      {"録画できる大きさがありません（0×0）。VRChat のウィンドウが最小化されているか、小さすぎます",
       "minimized", 63},
      {"録画に失敗しました（VRChat が閉じられた可能性があります）", "capture_failed", 64},
      {"ウィンドウの枠の位置を取得できません", "other", 64},
      {"見つかりません と 最小化", "window_not_found", 62},
      {"", "other", 64},
      {"タスクが異常終了しました: std::bad_alloc", "other", 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture_error_kind(c.text), c.kind) << c.text;
    // The same message id must be chosen in all four UI languages, compared with message_text for
    // that language.
    for (UiLanguage language : {UiLanguage::Ja, UiLanguage::En, UiLanguage::Ko, UiLanguage::ZhHant}) {
      EXPECT_EQ(capture_error_message(language, c.text),
                message_text(language, MessageId{static_cast<std::uint8_t>(c.message)}))
          << c.text;
    }
  }
}

TEST(SelfieFailReason, FirstMatchingRuleDecides) {
  const struct {
    std::optional<std::string> note;
    std::string reason;
  } cases[] = {
      {std::nullopt, "other"},
      {"OSC を送れませんでした: sendto: Connection refused", "osc_disabled"},
      {"Spout の sender が 8 秒以内に見つかりませんでした（一覧: ）。VRChat の …", "no_sender"},
      {"sender \"VRCSpout\" の情報を読めません（配信が止まった？）", "other"},
      {"Spout の受信を始められませんでした（時間切れ）", "timeout"},
      {"開始合図が来ませんでした", "timeout"},
      {"フレームが取れなくなりました", "timeout"},
      {"自撮りのフレーム数が少なすぎます（12）", "timeout"},  // "少なすぎ" before "大きさ" rules
      {"テクスチャの形式 87 は扱えません", "format"},
      {"DXGI 87", "format"},
      {"ピッチが合いません", "format"},
      {"大きさが変わりました", "format"},
      {"OSC を送れません / 時間切れ", "osc_disabled"},
      {"何か別のこと", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selfie_fail_reason(c.note), c.reason) << c.note.value_or("(none)");
  }
}

}  // namespace
}  // namespace velquist
