/*
 * Keeps the process-wide interface language as one atomic byte, read and written relaxed, and maps
 * languages to tags and tags, after trimming and folding case and underscores, back to languages.
 */
#include "base/ui_language.h"

#include <atomic>
#include <string>
#include <vector>

#include "base/text.h"

namespace velquist {
namespace {

std::atomic<std::uint8_t> g_current{static_cast<std::uint8_t>(UiLanguage::En)};

}  // namespace

std::string_view language_tag(UiLanguage language) {
  switch (language) {
    case UiLanguage::Ja: return "ja";
    case UiLanguage::En: return "en";
    case UiLanguage::Ko: return "ko";
    case UiLanguage::ZhHant: return "zh-Hant";
  }
  // Reached only for a value outside the four named ones, which a cast from a byte can produce.
  return "en";
}

std::optional<UiLanguage> parse_language_tag(std::string_view tag) {
  std::string text(trim_unicode_whitespace(tag));
  for (char& c : text) {
    if (c == '_') c = '-';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<std::string_view> subtags;
  std::string_view rest = text;
  while (true) {
    const auto dash = rest.find('-');
    subtags.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  // The split always yields at least one subtag: an empty tag gives one empty subtag and so no
  // language.
  const std::string_view first = subtags.front();
  if (first == "ja") return UiLanguage::Ja;
  if (first == "en") return UiLanguage::En;
  if (first == "ko") return UiLanguage::Ko;
  if (first == "zh") {
    for (std::size_t i = 1; i < subtags.size(); ++i) {
      const std::string_view s = subtags[i];
      // "zh_TW" folds to "zh-tw" and gives ZhHant, while "zh-CN" or plain "zh" give nothing.
      if (s == "hant" || s == "tw" || s == "hk" || s == "mo") return UiLanguage::ZhHant;
    }
  }
  return std::nullopt;
}

UiLanguage current_ui_language() {
  return static_cast<UiLanguage>(g_current.load(std::memory_order_relaxed));
}

void set_current_ui_language(UiLanguage language) {
  g_current.store(static_cast<std::uint8_t>(language), std::memory_order_relaxed);
}

}  // namespace velquist
