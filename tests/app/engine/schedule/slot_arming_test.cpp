/*
 * Tests apply_moment and slot_announcement directly on an EngineState, without a service.
 * apply_moment always stores the moment, then expires a capture that is over, arms the active slot
 * at most once per day and slot, and otherwise may arm the first-clip offer, reporting all of this
 * in an ArmingOutcome. slot_announcement picks the title from the target's kind or offer flag, and
 * the body from auto-record, selfie and first-ever.
 */
#include "app/engine/schedule/slot_arming.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/engine/schedule/slot_announcement.h"
#include "base/messages.h"

namespace velquist {
namespace {

using Armed = CaptureState::Armed;
using Ready = CaptureState::Ready;
using Recording = CaptureState::Recording;

// Deadlines are compared with this time; a deadline equal to it already counts as reached.
constexpr std::uint64_t kNow = 10'000;

// The 15,000 field is carried unchanged into the armed target, as the expected target in the
// arming test shows.
SlotStatus slot(std::string name, SlotKind kind, std::optional<std::uint64_t> deadline = 20'000,
                bool posted = false) {
  return {std::move(name), kind, SlotState::Active, 1, 15'000, deadline, posted};
}

Moment moment(std::string day, std::optional<SlotStatus> active = std::nullopt) {
  Moment m;
  m.day = std::move(day);
  m.active = std::move(active);
  // Every moment has a waiting now slot, so tests that arm nothing still apply a complete moment.
  m.now = SlotStatus{"now", SlotKind::Now, SlotState::Waiting, {}, {}, {}, false};
  return m;
}

CaptureTarget target(std::string day, std::string slot_name,
                     std::optional<std::uint64_t> deadline) {
  // Targets built here have no 15,000-style field and are not offers; they stand only for captures
  // already in progress.
  return {std::move(day), std::move(slot_name), SlotKind::Hourly, deadline, std::nullopt, false};
}

CapturedClip clip(CaptureTarget t) { return {std::move(t), "/c/v.mp4", "/c/p.jpg", {}, {}}; }

// Expiry follows this order. A deadline still ahead keeps the capture even if the day moved on. A
// deadline reached, a missing deadline on another day, or a slot already posted expires it. A busy
// engine protects a Ready clip. Only an expired Ready clip is returned for discarding, and it
// takes the preview with it.
TEST(ApplyMoment, ExpiresOnlyWhatIsOver) {
  const CaptureTarget ahead = target("D0", "09", 20'000);
  const CaptureTarget due = target("D1", "09", kNow);
  const CaptureTarget no_deadline_old = target("D0", "09", std::nullopt);
  const CaptureTarget no_deadline_today = target("D1", "09", std::nullopt);
  const CaptureTarget posted_today = target("D1", "posted", 20'000);
  const struct {
    const char* name;
    CaptureState before;
    bool busy;
    bool expired;
    bool discarded;
  } cases[] = {
      {"deadline ahead, day moved on", {Armed{ahead}}, false, false, false},
      {"deadline reached", {Armed{due}}, false, true, false},
      {"no deadline, other day", {Armed{no_deadline_old}}, false, true, false},
      {"no deadline, same day", {Armed{no_deadline_today}}, false, false, false},
      {"posted from elsewhere", {Armed{posted_today}}, false, true, false},
      {"recording past deadline", {Recording{due}}, false, true, false},
      {"ready, posted from elsewhere", {Ready{clip(posted_today)}}, false, true, true},
      {"ready past deadline while posting", {Ready{clip(due)}}, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineState state;
    state.capture = c.before;
    state.busy = c.busy;
    state.preview = ClipPreview{"data:x"};
    Moment m = moment("D1");
    m.posted_slots = {"posted"};

    // The moment has no active slot, so armed must stay empty in every case and only expiry is
    // under test.
    const ArmingOutcome out = apply_moment(state, m, kNow);

    EXPECT_EQ(state.capture, c.expired ? CaptureState{} : c.before);
    EXPECT_EQ(out.expired.has_value(), c.discarded);
    if (c.discarded) {
      EXPECT_EQ(out.expired->clip, std::get<Ready>(c.before.value).clip);
    }
    // Armed and Recording captures expire without touching the preview; only a discarded Ready
    // clip clears it.
    EXPECT_EQ(state.preview.has_value(), !c.discarded);
    EXPECT_FALSE(out.armed);
    EXPECT_EQ(state.of_account.moment, m);
  }
}

// The first arming copies the slot's deadline, 20,000, and its 15,000 field into the target. After
// the user clears the capture, the same day and slot are remembered and not armed again.
TEST(ApplyMoment, ArmsTheActiveSlotOncePerDayAndSlot) {
  EngineState state;
  const Moment m = moment("D1", slot("09", SlotKind::Hourly));

  const ArmingOutcome first = apply_moment(state, m, kNow);
  const CaptureTarget expected{"D1", "09", SlotKind::Hourly, 20'000, 15'000, false};
  EXPECT_EQ(first.armed, expected);
  EXPECT_EQ(state.capture, (CaptureState{Armed{expected}}));
  EXPECT_FALSE(first.offer_when);

  // Cancelled by the user: never armed again for the same day and slot.
  state.capture = {};
  EXPECT_FALSE(apply_moment(state, m, kNow).armed);
  EXPECT_EQ(state.capture, CaptureState{});
  // The next slot replaces an armed one.
  state.capture = {Armed{target("D1", "08", 30'000)}};
  // A different slot on the same day replaces a capture that is only Armed.
  EXPECT_EQ(apply_moment(state, moment("D1", slot("10", SlotKind::Now)), kNow).armed->slot, "10");
}

// While a capture is Recording or Ready, the slot is neither armed nor marked notified, so a later
// refresh with an idle capture arms it.
TEST(ApplyMoment, ABusyCaptureLeavesTheSlotForALaterRefresh) {
  EngineState state;
  const Moment m = moment("D1", slot("10", SlotKind::Now));
  for (CaptureState busy : {CaptureState{Recording{target("D1", "09", 20'000)}},
                            CaptureState{Ready{clip(target("D1", "09", 20'000))}}}) {
    state.capture = busy;
    EXPECT_FALSE(apply_moment(state, m, kNow).armed);
    EXPECT_FALSE(state.of_account.notified_slots.contains({"D1", "10"}));
  }
  state.capture = {};
  EXPECT_TRUE(apply_moment(state, m, kNow).armed);
}

TEST(ApplyMoment, KindSwitchedOffOrPostedIsNotArmed) {
  const struct {
    SlotKind kind;
    bool hourly;
    bool now;
    bool posted;
  } cases[] = {{SlotKind::Hourly, false, true, false},
               {SlotKind::Now, true, false, false},
               {SlotKind::Hourly, true, true, true}};
  for (const auto& c : cases) {
    EngineState state;
    state.settings.hourly = c.hourly;
    state.settings.now = c.now;
    // Setting first_capture_offered keeps the first-clip offer from arming instead, so each case
    // tests only the kind switch or the posted flag.
    state.settings.first_capture_offered = true;
    EXPECT_FALSE(
        apply_moment(state, moment("D1", slot("09", c.kind, 20'000, c.posted)), kNow).armed);
    EXPECT_TRUE(state.of_account.notified_slots.empty());
  }
}

// The offer is armed only when the active slot was not (here because hourly is off), it was not
// offered before, its slot is not posted and no capture is in progress. When it is armed,
// offer_when is connected right after pairing and vrchat_started otherwise.
TEST(ApplyMoment, FirstClipOffer) {
  const struct {
    const char* name;
    bool hourly_on;
    bool offered;
    bool offer_posted;
    CaptureState before;
    bool just_connected;
    std::optional<std::string> when;  // none: not offered
  } cases[] = {
      {"hourly off: offered instead", false, false, false, {}, true, "connected"},
      {"after VRChat started", false, false, false, {}, false, "vrchat_started"},
      {"active slot armed first", true, false, false, {}, false, std::nullopt},
      {"offered before", false, true, false, {}, false, std::nullopt},
      {"its slot posted", false, false, true, {}, false, std::nullopt},
      {"capture armed",
       false,
       false,
       false,
       {Armed{target("D1", "07", 90'000)}},
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineState state;
    state.settings.hourly = c.hourly_on;
    state.settings.first_capture_offered = c.offered;
    state.capture = c.before;
    state.of_account.just_connected = c.just_connected;
    Moment m = moment("D1", slot("09", SlotKind::Hourly));
    m.first_capture = FirstCaptureSlot{"first", 50'000};
    if (c.offer_posted) m.posted_slots = {"first"};

    const ArmingOutcome out = apply_moment(state, m, kNow);

    EXPECT_EQ(out.offer_when, c.when);
    EXPECT_EQ(state.settings.first_capture_offered, c.offered || c.when.has_value());
    if (c.when) {
      // The offer target takes its deadline from the offer's 50,000, carries no 15,000 field and
      // has first set.
      const CaptureTarget offer{"D1", "first", SlotKind::Hourly, 50'000, std::nullopt, true};
      EXPECT_EQ(out.armed, offer);
      EXPECT_EQ(state.capture, (CaptureState{Armed{offer}}));
      EXPECT_TRUE(state.of_account.notified_slots.contains({"D1", "first"}));
    }
  }
}

std::string msg(UiLanguage language, int id) {
  return std::string(message_text(language, MessageId{static_cast<std::uint8_t>(id)}));
}

// The title depends only on the kind, or on the offer (7) regardless of kind. With auto-record the
// first-ever flag changes nothing. Manual first-ever texts format message 17 into 16 or 15. Selfie
// adds "。" and message 5, except on the offer, whose body is always message 8.
TEST(SlotAnnouncement, TitleAndBodyForEveryCase) {
  const CaptureTarget hourly = target("D", "09", 1);
  CaptureTarget now = hourly;
  now.kind = SlotKind::Now;
  CaptureTarget offer = hourly;
  offer.first = true;
  const struct {
    CaptureTarget target;
    bool auto_record;
    bool selfie;
    bool first_ever;
    int title;
    std::function<std::string(UiLanguage)> body;
  } cases[] = {
      {hourly, false, true, true, 12,
       [](UiLanguage l) {
         return format_message(l, MessageId{16}, {msg(l, 17)}) + "。" + msg(l, 5);
       }},
      {now, false, false, true, 9,
       [](UiLanguage l) { return format_message(l, MessageId{15}, {msg(l, 17)}); }},
      {now, true, true, true, 9, [](UiLanguage l) { return msg(l, 11) + "。" + msg(l, 5); }},
      {hourly, true, false, false, 12, [](UiLanguage l) { return msg(l, 14); }},
      {hourly, false, false, false, 12, [](UiLanguage l) { return msg(l, 13); }},
      {now, false, true, false, 9, [](UiLanguage l) { return msg(l, 10) + "。" + msg(l, 5); }},
      {offer, false, true, true, 7, [](UiLanguage l) { return msg(l, 8); }},
      {offer, true, true, false, 7, [](UiLanguage l) { return msg(l, 8); }},
  };
  for (UiLanguage language : {UiLanguage::En, UiLanguage::Ja}) {
    for (const auto& c : cases) {
      const SlotAnnouncement a =
          slot_announcement(language, c.target, c.auto_record, c.selfie, c.first_ever);
      EXPECT_EQ(a.title, msg(language, c.title));
      EXPECT_EQ(a.body, c.body(language));
    }
  }
  // Pins the exact rendered English for the first case, so any change to the wording or the joiner
  // shows up here.
  EXPECT_EQ(slot_announcement(UiLanguage::En, hourly, false, true, true).body,
            "Press the shutter on the VRChat camera to record 3 seconds (within 10 minutes)。"
            "Point the camera at yourself to capture a 3-second selfie too");
}

}  // namespace
}  // namespace velquist
