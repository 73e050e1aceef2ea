#pragma once

#include <string>
#include <string_view>

namespace velquist {

// `bytes` as UTF-8 text: valid sequences are kept, and each maximal ill-formed subpart is
// replaced by one U+FFFD, as the Unicode standard recommends.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace velquist
