#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquist {

// The name-value pairs of an application/x-www-form-urlencoded text (a URL's query), in
// order: pieces split at "&" (empty ones skipped), each at its first "="; "+" is a space,
// percent-escapes are decoded (an invalid "%" stays as it is) and the bytes are read as UTF-8
// with U+FFFD for every ill-formed sequence.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace velquist
