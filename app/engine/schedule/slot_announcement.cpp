/*
 * Builds the title and body of the toast that announces an armed capture target, in the UI
 * language, from numbered message texts: `texts_for` picks one set of ids for the first-clip
 * offer, one for hourly slots and one for the other slots.
 */
#include "app/engine/schedule/slot_announcement.h"

#include "base/messages.h"

namespace velquist {
namespace {

std::string text(UiLanguage language, int id) {
  return std::string(message_text(language, MessageId{static_cast<std::uint8_t>(id)}));
}

struct Texts {
  int title;
  int manual;
  int automatic;
};

Texts texts_for(const CaptureTarget& target) {
  if (target.first) return {7, 8, 8};
  if (target.kind == SlotKind::Hourly) return {12, 13, 14};
  return {9, 10, 11};
}

}  // namespace

SlotAnnouncement slot_announcement(UiLanguage language, const CaptureTarget& target,
                                   bool auto_record, bool selfie, bool first_ever) {
  const Texts ids = texts_for(target);
  std::string body;
  if (auto_record) {
    body = text(language, ids.automatic);
  } else if (first_ever && !target.first) {
    const int frame = target.kind == SlotKind::Hourly ? 16 : 15;
    body =
        format_message(language, MessageId{static_cast<std::uint8_t>(frame)}, {text(language, 17)});
  } else {
    body = text(language, ids.manual);
  }
  // The ideographic full stop joins the hint in every language, as the service's texts do.
  if (selfie && !target.first) body += "。" + text(language, 5);
  return {text(language, ids.title), std::move(body)};
}

}  // namespace velquist
