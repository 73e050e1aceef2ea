/*
 * Tests the VRChat log parser's three steps: next_log_line cuts a chunk into lines, parse_log_line
 * turns one line into an optional LogEvent after checking its time stamp, level separator and
 * message shape, and apply_log_event folds events into a VrchatPresence. The sign-in test passes a
 * chunk through the splitter and then the parser, as the tail does, so the carriage-return and
 * trailing-space handling of both is checked together. The presence test keeps one VrchatPresence
 * across its steps, so each expectation depends on every event before it.
 */
#include "core/vrchat/log_parser.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace velquist {
namespace {

using E = LogEvent;

// Each id is a prefix plus 36 characters (40 and 41 bytes); the tables drop the last character or
// add one to show that the length must match exactly.
const std::string kUser = "usr_0123abcd-4567-89ef-ABCD-0123456789ab";
const std::string kWorld = "wrld_0123abcd-4567-89ef-ABCD-0123456789ab";
// The stamp ends in a space, and line() adds the padded level and the "-  " separator; the table
// shows that one space fewer in either place is refused.
const std::string kStamp = "2024.05.01 21:04:33 ";

std::string line(std::string_view r) { return kStamp + "Log        -  " + std::string(r); }

// The 9999.99.99 case shows that the parser checks only the stamp's digit shape, not the calendar,
// and one or two leading byte order marks are skipped.
TEST(ParseLogLine, Table) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string line;
    // An empty expectation means the line yields no event at all.
    std::optional<LogEvent> expected;
  } cases[] = {
      // Time stamp and separator.
      {line("[Behaviour] OnLeftRoom"), E{E::LeftRoom{}}},
      {bom + line("[Behaviour] OnLeftRoom"), E{E::LeftRoom{}}},
      {bom + bom + line("[Behaviour] OnLeftRoom"), E{E::LeftRoom{}}},
      {"9999.99.99 99:99:99 Error      -  [Behaviour] OnLeftRoom", E{E::LeftRoom{}}},
      {"2024.05.01 21:04:33 -  [Behaviour] OnLeftRoom", E{E::LeftRoom{}}},
      {"2024.05.0a 21:04:33 Log        -  [Behaviour] OnLeftRoom", std::nullopt},
      {"2024/05/01 21:04:33 Log        -  [Behaviour] OnLeftRoom", std::nullopt},
      // Bytes just outside the digits, and a digit with its high bit set.
      {"2024.05.01 21:04:3: Log        -  [Behaviour] OnLeftRoom", std::nullopt},
      {"/024.05.01 21:04:33 Log        -  [Behaviour] OnLeftRoom", std::nullopt},
      {"2024.05.01 2\xB1:04:33 Log        -  [Behaviour] OnLeftRoom", std::nullopt},
      {"2024.05.01 21:04:33Log        -  [Behaviour] OnLeftRoom", std::nullopt},
      {"2024.05.01 21:04:33 Log        - [Behaviour] OnLeftRoom", std::nullopt},
      {" " + line("[Behaviour] OnLeftRoom"), std::nullopt},
      {"2024.05.01 21:04", std::nullopt},
      {line(" -  [Behaviour] OnLeftRoom"), std::nullopt},  // R is after the first separator
      {line("  [Behaviour] OnLeftRoom"), std::nullopt},    // leading white space stays
      // User.
      {line("User Authenticated: Alice (" + kUser + ")"), E{E::UserAuthenticated{kUser, "Alice"}}},
      {line("User Authenticated: A (b) (c (" + kUser + ")  \r"),
       E{E::UserAuthenticated{kUser, "A (b) (c"}}},
      {line("User Authenticated:  (" + kUser + ")"), E{E::UserAuthenticated{kUser, ""}}},
      {line("User Authenticated: A\xff\xc3 (" + kUser + ")"),
       E{E::UserAuthenticated{kUser, "A\uFFFD\uFFFD"}}},
      {line("User Authenticated: Alice (" + kUser.substr(0, 39) + ")"), std::nullopt},
      {line("User Authenticated: Alice (" + kUser + "0)"), std::nullopt},
      {line("User Authenticated: Alice (" + kUser.substr(0, 39) + "g)"), std::nullopt},
      {line("User Authenticated: Alice (" + kUser.substr(0, 39) + "_)"), std::nullopt},
      {line("User Authenticated: Alice (" + kUser + ") x"), std::nullopt},
      {line("User Authenticated: Alice " + kUser + ")"), std::nullopt},
      {line("User Authenticated: Alice (" + kUser + ") (x)"), std::nullopt},
      // An older account's id: exactly 10 ASCII letters and digits, no prefix.
      {line("User Authenticated: Bob (8JoV9XEdpo)"), E{E::UserAuthenticated{"8JoV9XEdpo", "Bob"}}},
      {line("User Authenticated: Bob (0123456789) \r"),
       E{E::UserAuthenticated{"0123456789", "Bob"}}},
      {line("User Authenticated: Bob (8JoV9XEdp)"), std::nullopt},
      {line("User Authenticated: Bob (8JoV9XEdpoX)"), std::nullopt},
      {line("User Authenticated: Bob (8JoV9-Edpo)"), std::nullopt},
      {line("User Authenticated: Bob (usr_9XEdpo)"), std::nullopt},
      {line("User Authenticated: Bob (8JoV9XEd\xc3\xa9)"), std::nullopt},
      {line("User Authenticated: Bob (usr_8JoV9XEdpo)"), std::nullopt},
      // Worlds and rooms.
      {line("[Behaviour] Joining " + kWorld + ":12345~private(usr_x)"), E{E::JoinedWorld{kWorld}}},
      {line("[Behaviour] Joining " + kWorld + "~region(jp)"), E{E::JoinedWorld{kWorld}}},
      {line("[Behaviour] Joining " + kWorld), E{E::JoinedWorld{kWorld}}},
      {line("[Behaviour] Joining " + kWorld + "0:1"), std::nullopt},
      {line("[Behaviour] Joining " + kWorld.substr(0, 40) + ":1"), std::nullopt},
      {line("[Behaviour] Joining or Creating Room: The Great Pug"),
       E{E::RoomName{"The Great Pug"}}},
      {line("[Behaviour] Entering Room:  Lobby 2 \xE3\x80\x80\xC2\xA0\xC2\x85"),
       E{E::RoomName{" Lobby 2"}}},
      {line("[Behaviour] Entering Room:    "), std::nullopt},
      {line("[Behaviour] Entering Room: Caf\xe9"), E{E::RoomName{"Caf\uFFFD"}}},
      {line("[Behaviour] Joining or Creating Room: \xed\xa0\x80!"),
       E{E::RoomName{"\uFFFD\uFFFD\uFFFD!"}}},
      {line("[Behaviour] OnLeftRoom   \r"), E{E::LeftRoom{}}},
      {line("[Behaviour] OnLeftRoom now"), std::nullopt},
      {line("[Behaviour] Something else"), std::nullopt},
      // Screenshot and quit.
      {line("[VRC Camera] Took screenshot to: C:\\Pics\\VRChat_2024.png"),
       E{E::Screenshot{"C:\\Pics\\VRChat_2024.png"}}},
      {line("[VRC Camera] Took screenshot to:  "), std::nullopt},
      {line("VRCApplication: OnApplicationQuit at 12.5"), E{E::Quit{}}},
      {line("VRCApplication: HandleApplicationQuit"), E{E::Quit{}}},
      {line("VRCApplication: OnApplication"), std::nullopt},
      {line("short"), std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the line itself is printed on failure.
    EXPECT_EQ(parse_log_line(c.line), c.expected) << c.line;
  }
}

// Current builds write the sign-in inside the Behaviour channel, older ones without it; both
// are the same event under the same checks, at any level and with either kind of id.
TEST(ParseLogLine, TheSignInInEitherForm) {
  // An older account's id: ten ASCII letters and digits with no prefix.
  const std::string legacy = "8JoV9XEdpo";
  // Two prefixes, two levels and two ids give eight combinations, each with three line endings.
  for (const std::string_view prefix : {"", "[Behaviour] "}) {
    for (const std::string_view level : {"Log        ", "Debug      "}) {
      for (const std::string& id : {kUser, legacy}) {
        const std::string sign_in =
            kStamp + std::string(level) + "-  " + std::string(prefix) + "User Authenticated: ";
        // As the tail hands it on: a chunk of whole lines, the CR taken off by the splitter and
        // trailing white space by the parser.
        for (const std::string_view end : {"\n", "\r\n", " \r\n"}) {
          // The display name holds its own parentheses, so the id must be taken from the last
          // parenthesised group.
          const std::string chunk = sign_in + "Alice (b) (" + id + ")" + std::string(end);
          std::string_view rest = chunk;
          // The splitter takes the line from rest and strips the newline and any CR; the trailing
          // space of " \r\n" is left for the parser to trim.
          const std::optional<std::string_view> text = next_log_line(rest);
          ASSERT_TRUE(text.has_value());
          const LogEvent expected{E::UserAuthenticated{id, "Alice (b)"}};
          EXPECT_EQ(parse_log_line(*text), expected) << chunk;
        }
        // Each is refused: text after the id, a last group that is not an id, no opening
        // parenthesis, an id one character too long or too short or with a bad character, a
        // prefixed legacy id, and an empty id.
        const std::string refused[] = {
            sign_in + "Alice (" + id + ") x",
            sign_in + "Alice (" + id + ")(x)",
            sign_in + "Alice " + id + ")",
            sign_in + "Alice (" + id + "0)",
            sign_in + "Alice (" + id.substr(0, id.size() - 1) + ")",
            sign_in + "Alice (" + id.substr(0, id.size() - 1) + "_)",
            sign_in + "Alice (usr_" + legacy + ")",
            sign_in + "Alice ()",
        };
        for (const std::string& r : refused) EXPECT_EQ(parse_log_line(r), std::nullopt) << r;
      }
    }
  }
  // Only the two forms: the channel's name must come whole, and nothing else may precede.
  for (const std::string_view other :
       {"[Behaviour]User Authenticated: ", "[Behavior] User Authenticated: ",
        "[Behaviour] [Behaviour] User Authenticated: ", " [Behaviour] User Authenticated: ",
        "[Network] User Authenticated: ", "[Behaviour] User authenticated: "}) {
    // Each variant differs from an accepted form in spacing, spelling, case, channel or
    // repetition.
    const std::string text = line(std::string(other) + "Alice (" + kUser + ")");
    EXPECT_EQ(parse_log_line(text), std::nullopt) << text;
  }
}

TEST(ApplyLogEvent, SequenceKeepsAndClearsTheRightFields) {
  VrchatPresence p;
  // Returns a copy of p after the event, so each expectation compares a snapshot while p carries
  // the state on.
  const auto step = [&](LogEvent e) {
    apply_log_event(p, e);
    return p;
  };
  // Adds the signed-in user, which no event in the sequence clears.
  const auto user = [](VrchatPresence v) {
    v.user_id = "usr_1";
    v.display_name = "Alice";
    return v;
  };
  EXPECT_EQ(step({E::UserAuthenticated{"usr_1", "Alice"}}), user({}));
  EXPECT_EQ(step({E::JoinedWorld{"wrld_1"}}), user({.world_id = "wrld_1"}));
  EXPECT_EQ(step({E::RoomName{"Room"}}), user({.world_id = "wrld_1", .world_name = "Room"}));
  // A screenshot leaves the presence unchanged.
  EXPECT_EQ(step({E::Screenshot{"/x.png"}}), user({.world_id = "wrld_1", .world_name = "Room"}));
  // Leaving clears both world fields but keeps the user.
  EXPECT_EQ(step({E::LeftRoom{}}), user({}));
  // A room name after leaving is kept even though no world id is set.
  EXPECT_EQ(step({E::RoomName{"Late"}}), user({.world_name = "Late"}));
  // Quitting clears the world fields and sets quit.
  EXPECT_EQ(step({E::Quit{}}), user({.quit = true}));
  // Leaving after a quit keeps the quit flag.
  EXPECT_EQ(step({E::LeftRoom{}}), user({.quit = true}));
  EXPECT_EQ(step({E::RoomName{"Again"}}), user({.world_name = "Again", .quit = true}));
  // Joining a world clears quit and the previous room name.
  EXPECT_EQ(step({E::JoinedWorld{"wrld_2"}}), user({.world_id = "wrld_2"}));
  EXPECT_EQ(step({E::Quit{}}), user({.quit = true}));
  // A new sign-in clears quit as well.
  EXPECT_EQ(step({E::UserAuthenticated{"usr_1", "Alice"}}), user({}));
}

// A line made only of carriage returns is empty once they are stripped and is skipped; a CR inside
// a line stays, and a last line with no newline is still returned.
TEST(NextLogLine, SkipsEmptyLinesAndTrailingCarriageReturns) {
  const struct {
    std::string_view chunk;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"a\r\n\r\n\r\r\nb\n\n", {"a", "b"}}, {"x\ry\n", {"x\ry"}}, {"\n\n", {}}, {"", {}},
      {"one\ntwo", {"one", "two"}},
  };
  for (const auto& c : cases) {
    std::string_view rest = c.chunk;
    std::vector<std::string_view> lines;
    while (const auto line = next_log_line(rest)) lines.push_back(*line);
    EXPECT_EQ(lines, c.lines) << c.chunk;
    // Once it returns nothing, the whole chunk has been consumed.
    EXPECT_TRUE(rest.empty());
  }
}

}  // namespace
}  // namespace velquist
