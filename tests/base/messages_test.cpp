/*
 * Checks the message catalog and its formatting. Every message id is looked up in each of the four
 * UI languages, and the placeholder names in each text are compared against the English text.
 * Fixed groups of ids must or must not contain a phrase that asks the user to act. Dialog texts
 * must quote button labels in each language's own quotation marks. format_message replaces
 * arguments one step at a time, using either a given language or the process-wide one.
 * parse_language_tag maps loose locale strings to the four languages and rejects everything else.
 */
#include "base/messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/ui_language.h"

namespace velquist {
namespace {

// Every catalog loop below runs over these four languages, so a new language has to be listed here
// to be checked.
constexpr UiLanguage kLanguages[] = {UiLanguage::Ja, UiLanguage::En, UiLanguage::Ko,
                                     UiLanguage::ZhHant};

// The texts the engine's error reporting takes as "already asks the user to act".
constexpr std::string_view kActSubstrings[] = {"ください", "please", "Please", "again",
                                               "주세요",   "請",     "再試"};

// Matching is a plain case-sensitive substring search, which is why both "please" and "Please" are
// listed.
bool asks_to_act(std::string_view text) {
  for (const auto s : kActSubstrings) {
    if (text.find(s) != std::string_view::npos) return true;
  }
  return false;
}

// Collects each distinct "{digits}" token; for example "Server error ({0}): {1}" gives {"{0}",
// "{1}"}. A set ignores order and repeats, so a translation may place or repeat placeholders
// differently as long as it uses the same names.
std::set<std::string> placeholders(std::string_view text) {
  static const std::regex pattern(R"(\{\d+\})");
  std::set<std::string> found;
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), pattern); it != std::sregex_iterator();
       ++it) {
    found.insert(it->str());
  }
  return found;
}

// Ids are narrowed to uint8_t, which holds every id used in this test.
std::string_view text(UiLanguage language, int id) {
  return message_text(language, MessageId{static_cast<std::uint8_t>(id)});
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// English is the reference here: a translation that drops, adds or renames a placeholder makes its
// set differ.
TEST(Catalog, EveryTextIsCompleteAndKeepsThePlaceholders) {
  for (int id = 0; id < kMessageCount; ++id) {
    const auto english = placeholders(text(UiLanguage::En, id));
    for (const auto language : kLanguages) {
      SCOPED_TRACE(testing::Message() << "id " << id << " " << language_tag(language));
      const auto t = text(language, id);
      EXPECT_FALSE(t.empty());
      EXPECT_FALSE(contains(t, "TODO"));
      EXPECT_FALSE(contains(t, "\xEF\xB8\x8F")) << "emoji variation selector";
      EXPECT_EQ(placeholders(t), english);
    }
  }
}

TEST(Catalog, TextsThatAskTheUserToActAreRecognisedAsSuch) {
  // These ids must contain one of the phrases above in every language, and the ids in the second
  // group must contain none of them.
  for (const int id : {37, 39, 58, 59, 62, 63, 64, 65, 66, 73}) {
    for (const auto language : kLanguages) {
      EXPECT_TRUE(asks_to_act(text(language, id))) << id << " " << language_tag(language);
    }
  }
  for (const int id : {60, 68, 69, 70, 71, 72}) {
    for (const auto language : kLanguages) {
      EXPECT_FALSE(asks_to_act(text(language, id))) << id << " " << language_tag(language);
    }
  }
}

TEST(Catalog, DialogTextsQuoteTheCancelButtonAndTheWebPageButtons) {
  const struct {
    UiLanguage language;
    std::string_view cancel, with_code, in_browser, this_pc;
  } cases[] = {
      {UiLanguage::Ja, "「やめる」", "「コードで接続」", "「ブラウザで接続」",
       "「この PC に接続」"},
      {UiLanguage::En, "\"Cancel\"", "\"Connect with code\"", "\"Connect in browser\"",
       "\"Connect to this PC\""},
      {UiLanguage::Ko, "'취소'", "'코드로 연결'", "'브라우저로 연결'", "'이 PC에 연결'"},
      {UiLanguage::ZhHant, "「取消」", "「使用代碼連線」", "「使用瀏覽器連線」",
       "「連線到這台電腦」"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(language_tag(c.language));
    // The quoted label is the dialog's own cancel button in the same language.
    const auto cancel = text(c.language, 33);
    // Each expected quoted label must contain message 33, the dialog's own cancel button text.
    EXPECT_TRUE(contains(c.cancel, cancel));
    // Messages 48 and 50 quote the cancel label, and 48 also quotes the button that connects to
    // this PC.
    EXPECT_TRUE(contains(text(c.language, 48), c.cancel));
    EXPECT_TRUE(contains(text(c.language, 50), c.cancel));
    EXPECT_TRUE(contains(text(c.language, 37), c.with_code));
    EXPECT_TRUE(contains(text(c.language, 38), c.in_browser));
    EXPECT_TRUE(contains(text(c.language, 39), c.in_browser));
    EXPECT_TRUE(contains(text(c.language, 48), c.this_pc));
  }
}

// Arguments are applied in order, each replacing its own placeholder. A placeholder with no
// argument stays as it is, extra arguments are ignored, and empty arguments leave nothing behind.
TEST(FormatMessage, ReplacesArgumentByArgumentInOrder) {
  const struct {
    int id;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {68, {"500 Internal Server Error", "oops"}, "Server error (500 Internal Server Error): oops"},
      // An argument's own "{1}" is replaced by the next step.
      {68, {"{1}", "x"}, "Server error (x): x"},
      // But not again in the step that inserted it.
      {61, {"a {0} b"}, "a {0} b. Please wait a moment and try again"},
      {68, {"404"}, "Server error (404): {1}"},
      {34, {}, "Connected"},
      {34, {"ignored"}, "Connected"},
      {68, {"", ""}, "Server error (): "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_message(UiLanguage::En, MessageId{static_cast<std::uint8_t>(c.id)}, c.args),
              c.expected);
  }
  // Traditional Chinese uses a full-width colon, so a translation keeps the placeholders but not
  // the English punctuation.
  EXPECT_EQ(format_message(UiLanguage::ZhHant, MessageId{68}, {"503 Service Unavailable", "b"}),
            "伺服器錯誤 (503 Service Unavailable)：b");
}

TEST(FormatMessage, FollowsTheProcessWideLanguage) {
  // English is the process-wide language when this test starts.
  EXPECT_EQ(current_ui_language(), UiLanguage::En);
  EXPECT_EQ(format_message(MessageId{16}, {"x"}), "x (within 10 minutes)");
  // The Japanese language holds until the end of this test body, so the next line formats in
  // Japanese with no language argument.
  const ScopedUiLanguage japanese(UiLanguage::Ja);
  EXPECT_EQ(format_message(MessageId{16}, {"x"}), "x（10 分以内）");
}

// The table shows the accepted forms. Whitespace is trimmed, including the ideographic space, case
// is ignored, and "-" or "_" may separate parts, with anything after a dot dropped. Chinese is
// accepted only with Hant or a TW, HK or MO region, even after Hans. Bare or other Chinese forms,
// a four-letter region, a leading separator and three-letter codes are all rejected.
TEST(ParseLanguageTag, Table) {
  const struct {
    std::string_view tag;
    std::optional<UiLanguage> expected;
  } cases[] = {
      {" ja-JP ", UiLanguage::Ja},
      {"JA", UiLanguage::Ja},
      {"ja-", UiLanguage::Ja},
      {"ja_JP.UTF-8", UiLanguage::Ja},
      {"\u3000ja\u3000", UiLanguage::Ja},
      {"en_US", UiLanguage::En},
      {"ko-KR", UiLanguage::Ko},
      {"zh-Hant-TW", UiLanguage::ZhHant},
      {"zh_TW", UiLanguage::ZhHant},
      {"ZH-hk", UiLanguage::ZhHant},
      {"zh-MO", UiLanguage::ZhHant},
      {"zh-Hans-HK", UiLanguage::ZhHant},
      {"zh-cmn-Hant", UiLanguage::ZhHant},
      {"zh", std::nullopt},
      {"zh-CN", std::nullopt},
      {"zh-Hans", std::nullopt},
      {"zh-TWN", std::nullopt},
      {"fr", std::nullopt},
      {"", std::nullopt},
      {"-ja", std::nullopt},
      {"eng", std::nullopt},
      {"jpn", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_language_tag(c.tag), c.expected) << c.tag;
  // Each language's own tag must parse back to the same language.
  for (const auto language : kLanguages) {
    EXPECT_EQ(parse_language_tag(language_tag(language)), language);
  }
}

}  // namespace
}  // namespace velquist
