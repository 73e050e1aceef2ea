#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velquist {

// The ASCII form of a UTF-8 domain name by UTS #46 non-transitional processing, or nothing
// when the name is refused. The checks are those of IDNA2008, so some symbol and emoji labels
// that UTS #46 alone would allow are refused, and so is a label longer than 63 octets.
std::optional<std::string> idna_to_ascii(std::string_view domain);

}  // namespace velquist
