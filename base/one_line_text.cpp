#include "base/one_line_text.h"

#include <cstdio>

#include "base/utf8.h"

namespace velquist {
namespace {

// Code points past ASCII that end or redraw a line in a terminal or a viewer.
bool breaks_line(char32_t c) { return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// What the character (or the invalid byte) at `at` becomes, and how many bytes it takes.
struct Piece {
  char escaped[12];
  std::size_t length = 0;
  bool kept = false;  // the bytes stay as they are; `escaped` is unused
};

Piece piece_at(std::string_view text, std::size_t at) {
  Piece piece;
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) {
    piece.length = 1;
    const char* named = byte == '\n'   ? "\\n"
                        : byte == '\r' ? "\\r"
                        : byte == '\t' ? "\\t"
                        : byte == '\\' ? "\\\\"
                                       : nullptr;
    if (named) {
      std::snprintf(piece.escaped, sizeof piece.escaped, "%s", named);
    } else if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(piece.escaped, sizeof piece.escaped, "\\x%02X", byte);
    } else {
      piece.kept = true;
    }
    return piece;
  }
  piece.length = utf8_sequence_length(text, at);
  if (piece.length == 0) {
    piece.length = 1;
    std::snprintf(piece.escaped, sizeof piece.escaped, "\\x%02X", byte);
    return piece;
  }
  const char32_t c = utf8_code_point(text, at, piece.length);
  if (breaks_line(c)) {
    std::snprintf(piece.escaped, sizeof piece.escaped, "\\u{%X}", static_cast<unsigned>(c));
  } else {
    piece.kept = true;
  }
  return piece;
}

}  // namespace

std::size_t append_one_line(std::string& out, std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  while (at < text.size()) {
    const Piece piece = piece_at(text, at);
    const std::string_view shown =
        piece.kept ? text.substr(at, piece.length) : std::string_view(piece.escaped);
    if (out.size() + shown.size() > limit) break;
    out += shown;
    at += piece.length;
  }
  return at;
}

std::string one_line_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_one_line(out, text, std::string::npos);
  return out;
}

}  // namespace velquist
