#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velquist {

// Parses the host part of a URL and returns it serialized: a domain in its lower-case ASCII
// form, an IPv4 address in dotted decimal, an IPv6 address compressed between "[" and "]", or
// for `is_opaque` (a scheme that is not special) the opaque host with C0 controls and non-ASCII
// percent-encoded. The error names what was wrong.
Result<std::string> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace velquist
