#include "platform/desktop/steam_library_list.h"

#include <algorithm>
#include <optional>
#include <string>

namespace velquist {
namespace {

// One token of Valve's KeyValues text: a string (quoted or bare) or a brace.
struct Token {
  enum class Kind { Text, Open, Close } kind;
  std::string text;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The tokens of `text`, "\\" escapes undone and "//" comments skipped.
std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
    } else if (text.substr(i).starts_with("//")) {
      i = std::min(text.find('\n', i), text.size());
    } else if (c == '{' || c == '}') {
      tokens.push_back({c == '{' ? Token::Kind::Open : Token::Kind::Close, {}});
      ++i;
    } else if (c == '"') {
      std::string token;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        token += text[i];
      }
      ++i;  // the closing quote
      tokens.push_back({Token::Kind::Text, std::move(token)});
    } else {
      const std::size_t start = i;
      while (i < text.size() && !is_space(text[i]) && text[i] != '"' && text[i] != '{' &&
             text[i] != '}') {
        ++i;
      }
      tokens.push_back({Token::Kind::Text, std::string(text.substr(start, i - start))});
    }
  }
  return tokens;
}

bool is_number(std::string_view key) {
  return !key.empty() && std::ranges::all_of(key, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::filesystem::path> parse_steam_library_list(std::string_view vdf) {
  std::vector<std::filesystem::path> libraries;
  const std::vector<Token> tokens = tokenize(vdf);
  // The keys of the blocks the walk is in, outermost first.
  std::vector<std::string> blocks;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.kind != Token::Kind::Text) {
      if (token.kind == Token::Kind::Open) blocks.emplace_back();  // a block without a key
      if (token.kind == Token::Kind::Close && !blocks.empty()) blocks.pop_back();
      continue;
    }
    if (i + 1 == tokens.size()) break;
    const Token& next = tokens[i + 1];
    if (next.kind == Token::Kind::Open) {
      blocks.push_back(token.text);
      ++i;
    } else if (next.kind == Token::Kind::Text) {
      // Before 2021: "LibraryFolders" { "1" "/path" }; since: "libraryfolders" { "1" { "path"
      // "/path" } }. Numbered keys deeper down (the "apps" blocks) hold sizes, not paths.
      const bool legacy = blocks.size() == 1 && is_number(token.text);
      const bool current = blocks.size() == 2 && is_number(blocks[1]) && token.text == "path";
      if ((legacy || current) && !next.text.empty()) libraries.emplace_back(next.text);
      ++i;
    }
  }
  return libraries;
}

}  // namespace velquist
