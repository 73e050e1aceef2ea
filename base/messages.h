#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ui_language.h"

namespace velquist {

// The number of one of the catalog's messages, 0 to 82.
enum class MessageId : std::uint8_t {};

inline constexpr int kMessageCount = 83;

// The catalog text as it stands, placeholders "{0}", "{1}" included. Never fails.
std::string_view message_text(UiLanguage language, MessageId id);

// The catalog text with "{0}" replaced by args[0], then "{1}" by args[1], and so on; each
// step replaces in the text left by the one before.
std::string format_message(UiLanguage language, MessageId id,
                           const std::vector<std::string>& args = {});

// The same in the process-wide language current now.
std::string format_message(MessageId id, const std::vector<std::string>& args = {});

}  // namespace velquist
