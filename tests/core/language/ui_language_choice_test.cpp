/*
 * Tests choose_ui_language against the language environment variables and a saved setting, then
 * preferred_ui_languages and the per-user app folders. The cases show the order: a recognised
 * VELQUIST_LANG wins, then a recognised setting, then the first desktop language, and otherwise
 * English. Among the desktop variables, LANGUAGE beats LC_ALL and LC_MESSAGES beats LANG.
 */
#include "core/language/ui_language_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/desktop/app_dirs.h"
#include "platform/desktop/locale.h"

namespace velquist {
namespace {

// One value per variable, where nullptr means the variable is unset rather than set to an empty
// string.
struct Env {
  const char* velquist_lang;
  const char* language;
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
};

void apply(const Env& env) {
  const std::pair<const char*, const char*> vars[] = {{"VELQUIST_LANG", env.velquist_lang},
                                                      {"LANGUAGE", env.language},
                                                      {"LC_ALL", env.lc_all},
                                                      {"LC_MESSAGES", env.lc_messages},
                                                      {"LANG", env.lang}};
  for (const auto& [name, value] : vars) {
    // The overwrite flag is 1, so each case replaces whatever an earlier case or the test runner
    // left behind.
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
}

TEST(ChooseUiLanguage, FirstRecognisedCandidateWins) {
  const struct {
    Env env;
    std::optional<std::string> setting;
    UiLanguage expected;
  } cases[] = {
      {{"ko", nullptr, nullptr, nullptr, "ja_JP.UTF-8"}, "zh-TW", UiLanguage::Ko},
      {{"fr", nullptr, nullptr, nullptr, "ja_JP.UTF-8"}, "zh-TW", UiLanguage::ZhHant},
      {{nullptr, nullptr, nullptr, nullptr, "ja_JP.UTF-8"}, std::nullopt, UiLanguage::Ja},
      {{nullptr, nullptr, nullptr, nullptr, "zh_TW.UTF-8@latn"}, "xx", UiLanguage::ZhHant},
      {{nullptr, "ko_KR:ja", "ja_JP.UTF-8", nullptr, "en_US"}, std::nullopt, UiLanguage::Ko},
      {{nullptr, nullptr, nullptr, "ja_JP", "ko_KR"}, std::nullopt, UiLanguage::Ja},
      // Only the most preferred desktop language counts.
      {{nullptr, "fr:ja", nullptr, nullptr, nullptr}, std::nullopt, UiLanguage::En},
      {{nullptr, nullptr, nullptr, nullptr, "C"}, std::nullopt, UiLanguage::En},
      {{nullptr, nullptr, nullptr, nullptr, nullptr}, std::nullopt, UiLanguage::En},
  };
  for (const auto& c : cases) {
    apply(c.env);
    // The view points into the cases table, which outlives the call.
    const auto setting = c.setting ? std::optional<std::string_view>(*c.setting) : std::nullopt;
    // The streamed setting labels the failing row.
    EXPECT_EQ(choose_ui_language(setting), c.expected) << (c.setting ? *c.setting : "-");
  }
}

TEST(PreferredUiLanguages, DropsCodesetAndModifier) {
  apply({nullptr, "zh_TW.UTF-8:C:ja", nullptr, nullptr, "POSIX"});
  // The codeset after the dot is dropped, the underscore becomes a dash and C adds no entry;
  // nothing is taken from LANG=POSIX.
  EXPECT_EQ(preferred_ui_languages(), (std::vector<std::string>{"zh-TW", "ja"}));
}

TEST(AppDirs, FollowXdgFoldersElseHome) {
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // An absolute XDG_CONFIG_HOME is used as it is, while the relative XDG_DATA_HOME is ignored and
  // HOME/.local/share is used instead.
  EXPECT_EQ(roaming_app_dir().value(), "/cfg/jp.tennabrook.velquist");
  EXPECT_EQ(local_app_dir().value(), "/home/u/.local/share/jp.tennabrook.velquist");

  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With HOME and XDG_DATA_HOME both gone, the local folder has no base, but the config folder
  // still comes from XDG_CONFIG_HOME.
  EXPECT_FALSE(local_app_dir().has_value());
  EXPECT_TRUE(roaming_app_dir().has_value());
}

}  // namespace
}  // namespace velquist
