#include "platform/idna/idna.h"

#include <idn2.h>

namespace velquist {

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  const std::string input(domain);
  // An embedded NUL would silently cut the name short.
  if (input.find('\0') != std::string::npos) return std::nullopt;
  char* output = nullptr;
  if (idn2_to_ascii_8z(input.c_str(), &output, IDN2_NONTRANSITIONAL) != IDN2_OK) {
    idn2_free(output);
    return std::nullopt;
  }
  std::string result(output);
  idn2_free(output);
  return result;
}

}  // namespace velquist
