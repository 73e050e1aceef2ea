/*
 * Checks Spout sender discovery from raw bytes upward. The first tests cover parsing a
 * NUL-separated name list, quoting it for messages, ranking candidate names and decoding a
 * sender's info record. The later tests read the list and the info from named shared objects and
 * search them over time with a fake clock. Each shared-object test holds a PrivateSharedPrefix, so
 * the objects written with write_shared_object are the ones that read_sender_names,
 * read_sender_info and find_sender see. The find_sender cases expect it to read the list, turn it
 * into candidates and settle on a candidate whose info decodes, retrying until the search time
 * runs out.
 */
#include "core/capture/spout_senders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/shared_frames/shared_memory.h"
#include "tests/support/fake_clock.h"
#include "tests/support/shared_objects.h"

namespace velquist {
namespace {

using test::PrivateSharedPrefix;
using test::sender_info_bytes;
using test::write_shared_object;
using Names = std::vector<std::string>;
using namespace std::string_literals;

// Copies every byte, embedded NULs included; the cases are built with the s suffix so that "\0"
// stays inside the string.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The fixed-slot layout senders write: 256-byte NUL-padded slots.
std::vector<std::uint8_t> slot_list(const Names& names, std::size_t slots = 10) {
  // The zero fill supplies each name's NUL padding and the empty slots after the names, e.g. two
  // names in the default 10 slots give 2560 bytes, 8 of them empty slots.
  std::vector<std::uint8_t> bytes(256 * slots, 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::memcpy(bytes.data() + 256 * i, names[i].data(), names[i].size());
  }
  return bytes;
}

// The cases show the parsing rules. Names split at NULs, and a last name without a NUL still
// counts. Empty pieces are dropped, and a 256-byte piece is dropped while a 255-byte one is kept.
// A piece holding a tab, DEL or a non-ASCII byte is dropped and the rest of the list survives.
TEST(ParseSenderNames, Table) {
  const std::string long_piece(256, 'L');
  const struct {
    std::string bytes;
    Names names;
  } cases[] = {
      {"A\0B\0"s, {"A", "B"}},
      {"A\0B"s, {"A", "B"}},
      {"\0\0A\0\0"s, {"A"}},
      {long_piece + "\0ok\0"s, {"ok"}},
      {std::string(255, 'M') + "\0"s, {std::string(255, 'M')}},
      {"bad\x7f\0next\0"s, {"next"}},
      {"tab\t\0caf\xc3\xa9\0VRCSender1\0"s, {"VRCSender1"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sender_names(bytes_of(c.bytes)), c.names);
  // The padded slot layout gives the same names, since its padding only makes empty pieces.
  EXPECT_EQ(parse_sender_names(slot_list({"Foo", "MyVRCCam"})), (Names{"Foo", "MyVRCCam"}));
}

TEST(SenderListDebug, QuotesEachName) {
  EXPECT_EQ(sender_list_debug({}), "[]");
  EXPECT_EQ(sender_list_debug({"A", "B"}), R"(["A", "B"])");
  EXPECT_EQ(sender_list_debug({R"(q"\)"}), R"(["q\"\\"])");
}

// The cases expect VRCSender1 always to end the candidates. At most one listed name comes before
// it: the first name containing vrc in any letter case (Vrc1 over vrc2). No listed name comes
// before it when VRCSender1 itself is listed, and it then appears only once.
TEST(SenderCandidates, Table) {
  const struct {
    Names names;
    Names candidates;
  } cases[] = {
      {{"Foo", "MyVRCCam"}, {"MyVRCCam", "VRCSender1"}},
      {{"VRCSender1", "vrcX"}, {"VRCSender1"}},
      {{"vrcX", "VRCSender1"}, {"VRCSender1"}},
      {{"a", "Vrc1", "vrc2"}, {"Vrc1", "VRCSender1"}},
      {{"Foo"}, {"VRCSender1"}},
      {{}, {"VRCSender1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sender_candidates(c.names), c.candidates);
}

// A record decodes only from at least 16 bytes with a nonzero first value and second and third
// values each from 1 to 16384. Bytes past the 16th do not change the result.
TEST(DecodeSenderInfo, Table) {
  const auto ok = sender_info_bytes(0x12345678, 1280, 720, 87);
  const auto info = decode_sender_info(ok);
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (SenderInfo{0x12345678, 1280, 720, 87}));
  EXPECT_EQ(decode_sender_info({ok.data(), 16}), info) << "later bytes are ignored";

  auto longer = ok;
  longer.push_back(9);
  EXPECT_EQ(decode_sender_info(longer), info);
  // 16384 is the largest accepted size and the fourth value may be zero; 16385 below is refused.
  EXPECT_TRUE(decode_sender_info(sender_info_bytes(1, 16384, 1, 0)));
  EXPECT_FALSE(decode_sender_info(sender_info_bytes(0, 1280, 720, 87)));
  EXPECT_FALSE(decode_sender_info(sender_info_bytes(1, 0, 720, 87)));
  EXPECT_FALSE(decode_sender_info(sender_info_bytes(1, 1280, 0, 87)));
  EXPECT_FALSE(decode_sender_info(sender_info_bytes(1, 16385, 720, 87)));
  // Twelve bytes cannot hold the record, so nothing decodes.
  EXPECT_FALSE(decode_sender_info({ok.data(), 12}));
}

TEST(ReadSenderNames, FallsBackToTheLargestSizeTheListHas) {
  PrivateSharedPrefix prefix;
  // With no list object written, the result is an empty list.
  EXPECT_EQ(read_sender_names(), Names{});

  // 3000 bytes: 2560 are read, so a name starting at 2600 is not seen.
  auto list = slot_list({"First"});
  list.resize(3000, 0);
  std::memcpy(list.data() + 2600, "Late", 4);
  ASSERT_TRUE(write_shared_object(kSenderNamesObject, list));
  EXPECT_EQ(read_sender_names(), Names{"First"});

  // At 8192 bytes the larger read size fits the object, so names past 2560 appear: Late at 2600
  // and End at 8000.
  list.resize(8192, 0);
  std::memcpy(list.data() + 8000, "End", 3);
  ASSERT_TRUE(write_shared_object(kSenderNamesObject, list));
  EXPECT_EQ(read_sender_names(), (Names{"First", "Late", "End"}));

  ASSERT_TRUE(write_shared_object(kSenderNamesObject, slot_list({"Tiny"}, 1)));
  EXPECT_EQ(read_sender_names(), Names{}) << "below 2560 bytes no size fits";
}

TEST(ReadSenderInfo, NeedsSixteenBytes) {
  PrivateSharedPrefix prefix;
  const auto info = sender_info_bytes(7, 640, 480, 87);
  ASSERT_TRUE(write_shared_object("short", {info.data(), 12}));
  ASSERT_TRUE(write_shared_object("full", info));
  EXPECT_FALSE(read_sender_info("short"));
  EXPECT_EQ(read_sender_info("full"), (SenderInfo{7, 640, 480, 87}));
  // A name of two dots yields no info.
  EXPECT_FALSE(read_sender_info(".."));
}

TEST(FindSender, PrefersVrcNamesThenFallsBackToVRCSender1) {
  PrivateSharedPrefix prefix;
  test::FakeClock clock;
  // Foo is listed with valid info but is no candidate, so MyVRCCam is chosen.
  ASSERT_TRUE(write_shared_object(kSenderNamesObject, slot_list({"Foo", "MyVRCCam"})));
  ASSERT_TRUE(write_shared_object("Foo", sender_info_bytes(1, 64, 64, 87)));
  ASSERT_TRUE(write_shared_object("MyVRCCam", sender_info_bytes(2, 64, 64, 87)));
  auto found = find_sender(clock, std::chrono::seconds(3));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "MyVRCCam");

  // MyVRCCam's info becomes invalid: VRCSender1 is tried even though it is not listed.
  ASSERT_TRUE(write_shared_object("MyVRCCam", sender_info_bytes(2, 0, 64, 87)));
  ASSERT_TRUE(write_shared_object("VRCSender1", sender_info_bytes(3, 32, 16, 28)));
  found = find_sender(clock, std::chrono::seconds(3));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "VRCSender1");
  EXPECT_EQ(found->info, (SenderInfo{3, 32, 16, 28}));
  // Both searches succeed on their first pass, so the fake clock never advances.
  EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(0));
}

TEST(FindSender, KeepsLookingUntilTheSenderAppears) {
  PrivateSharedPrefix prefix;
  test::FakeClock clock;
  // The fake clock runs this write when its time reaches 1000 ms. The search has to keep retrying
  // until then, and it ends as soon as the sender appears.
  clock.at(std::chrono::milliseconds(1000), [] {
    ASSERT_TRUE(write_shared_object("VRCSender1", sender_info_bytes(5, 64, 64, 87)));
  });
  const auto found = find_sender(clock, std::chrono::seconds(3));
  ASSERT_TRUE(found);
  EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(1000));
}

TEST(FindSender, GivesUpAfterTheSearchTimeWithTheLastList) {
  PrivateSharedPrefix prefix;
  test::FakeClock clock;
  ASSERT_TRUE(write_shared_object(kSenderNamesObject, slot_list({"Foo", "MyVRCCam"})));
  // A zero first value makes MyVRCCam's info undecodable, so no candidate ever succeeds and the
  // search runs the full 3 s. The error then quotes the last list read in sender_list_debug's
  // form.
  ASSERT_TRUE(write_shared_object("MyVRCCam", sender_info_bytes(0, 64, 64, 87)));
  const auto found = find_sender(clock, std::chrono::seconds(3));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().full_text(),
            R"(Spout の sender が 3 秒以内に見つかりませんでした（一覧: ["Foo", "MyVRCCam"]）。)"
            "VRChat の OSC が有効で、カメラが開いているか確認してください");
  EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(3000));
}

}  // namespace
}  // namespace velquist
