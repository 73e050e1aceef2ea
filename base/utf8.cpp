#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace velquist {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct SequencePrefix {
  std::size_t length;  // the bytes the lead announces; 0 when it can open no sequence
  std::size_t good;    // how many of them, from the lead on, are well formed
};

SequencePrefix sequence_prefix(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, 1};
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0) return {0, 0};
  // The second byte's range depends on the lead (no overlongs, surrogates or values past
  // U+10FFFF); later ones are plain continuation bytes.
  const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  std::size_t good = 1;
  while (good < length && at + good < text.size()) {
    const auto b = static_cast<unsigned char>(text[at + good]);
    const bool ok = good == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    ++good;
  }
  return {length, good};
}

// The first byte at or after `at` that is not ASCII (or the end), 32 and then eight bytes at a
// time: logs and most other text are ASCII nearly throughout.
std::size_t skip_ascii(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  while (at + 32 <= text.size()) {
    std::uint64_t words[4];
    std::memcpy(words, text.data() + at, 32);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
    at += 32;
  }
  while (at + 8 <= text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    if ((word & kHighBits) != 0) break;
    at += 8;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

// The end of the run of well-formed sequences that starts at `at`.
std::size_t valid_run_end(std::string_view text, std::size_t at) {
  for (;;) {
    at = skip_ascii(text, at);
    if (at == text.size()) return at;
    const SequencePrefix prefix = sequence_prefix(text, at);
    if (prefix.length == 0 || prefix.good != prefix.length) return at;
    at += prefix.length;
  }
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const SequencePrefix prefix = sequence_prefix(text, at);
  return prefix.length != 0 && prefix.good == prefix.length ? prefix.length : 0;
}

bool is_valid_utf8(std::string_view text) { return valid_run_end(text, 0) == text.size(); }

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t end = valid_run_end(bytes, i);
    out.append(bytes.substr(i, end - i));
    if (end == bytes.size()) break;
    const SequencePrefix prefix = sequence_prefix(bytes, end);
    out += kReplacement;
    i = end + (prefix.good == 0 ? 1 : prefix.good);
  }
  return out;
}

void replace_invalid_utf8(std::string& text) {
  if (!is_valid_utf8(text)) text = to_utf8_lossy(text);
}

char32_t utf8_code_point(std::string_view text, std::size_t at, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F)
                                                                              : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return c;
}

std::u32string decode_valid_utf8(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    out.push_back(utf8_code_point(text, i, length));
    i += length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace velquist
