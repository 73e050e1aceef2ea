#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace velquist {

// The percent-encode sets of the URL Standard.
enum class PercentEncodeSet {
  C0Control,     // C0 controls and everything above U+007E
  Fragment,      // C0Control + space " < > `
  Query,         // C0Control + space " # < >
  SpecialQuery,  // Query + '
  Path,          // Query + ? ` { }
  Userinfo,      // Path + / : ; = @ [ \ ] ^ |
};

// Appends `c` as UTF-8, writing every byte of a code point in the set as "%XX" (upper case).
void append_percent_encoded(std::string& out, char32_t c, PercentEncodeSet set);

// Decodes UTF-8 into code points; every ill-formed sequence becomes U+FFFD (one per maximal
// subpart, as the Encoding Standard does).
std::u32string decode_utf8_lossy(std::string_view bytes);

// The same, but nothing when any sequence is ill-formed.
std::optional<std::u32string> decode_utf8_strict(std::string_view bytes);

// Replaces every "%XX" with its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view bytes);

}  // namespace velquist
