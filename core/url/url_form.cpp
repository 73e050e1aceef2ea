/*
 * Splits a form-urlencoded text into decoded name-value pairs; each non-empty piece is cut at its
 * first '=' and both halves go through decode_form_part.
 */
#include "core/url/url_form.h"

#include <algorithm>

#include "core/url/url_encoding.h"

namespace velquist {
namespace {

std::string decode_form_part(std::string_view part) {
  std::string bytes(part);
  // '+' is replaced before percent-decoding, so "%2B" still decodes to a literal '+' while "a+b"
  // becomes "a b".
  std::replace(bytes.begin(), bytes.end(), '+', ' ');
  std::string out;
  for (const char32_t c : decode_utf8_lossy(percent_decode(bytes))) append_utf8(out, c);
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (;;) {
    const std::size_t amp = input.find('&');
    const std::string_view piece = input.substr(0, amp);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view name = piece.substr(0, eq);
      // A piece without '=' gives an empty value: "x&y=1" yields ("x", "") and ("y", "1").
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(decode_form_part(name), decode_form_part(value));
    }
    if (amp == std::string_view::npos) break;
    input.remove_prefix(amp + 1);
  }
  return pairs;
}

}  // namespace velquist
