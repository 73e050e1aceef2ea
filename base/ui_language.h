#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velquist {

// The language of every text the user sees. The numeric values are the catalog's column
// indices.
enum class UiLanguage : std::uint8_t { Ja = 0, En = 1, Ko = 2, ZhHant = 3 };

inline constexpr int kUiLanguageCount = 4;

// "ja", "en", "ko" or "zh-Hant": sent as Accept-Language and shown in the status.
std::string_view language_tag(UiLanguage language);

// The language a tag such as "ja-JP", "en_US" or "zh-Hant-TW" names, or nothing.
std::optional<UiLanguage> parse_language_tag(std::string_view tag);

// The one process-wide language: English until start-up chooses it. Safe from any thread.
UiLanguage current_ui_language();
void set_current_ui_language(UiLanguage language);

// Sets the process-wide language for the lifetime of a scope (tests).
class ScopedUiLanguage {
 public:
  explicit ScopedUiLanguage(UiLanguage language) : saved_(current_ui_language()) {
    set_current_ui_language(language);
  }
  ~ScopedUiLanguage() { set_current_ui_language(saved_); }
  ScopedUiLanguage(const ScopedUiLanguage&) = delete;
  ScopedUiLanguage& operator=(const ScopedUiLanguage&) = delete;

 private:
  UiLanguage saved_;
};

}  // namespace velquist
