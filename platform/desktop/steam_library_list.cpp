#include "platform/desktop/steam_library_list.h"

#include <algorithm>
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

std::vector<SteamLibrary> parse_steam_library_list(std::string_view vdf) {
  std::vector<SteamLibrary> libraries;
  const std::vector<Token> tokens = tokenize(vdf);
  // The keys of the blocks the walk is in, outermost first.
  std::vector<std::string> blocks;
  // The numbered block of the current form being walked: its path and apps may come in
  // either order, so the library is kept once the block ends (or the text does).
  bool in_library_block = false;
  SteamLibrary block_library;
  const auto keep_block_library = [&] {
    if (in_library_block && !block_library.path.empty()) libraries.push_back(block_library);
    in_library_block = false;
    block_library = {};
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.kind != Token::Kind::Text) {
      if (token.kind == Token::Kind::Open) blocks.emplace_back();  // a block without a key
      if (token.kind == Token::Kind::Close && !blocks.empty()) {
        if (blocks.size() == 2) keep_block_library();
        blocks.pop_back();
      }
      continue;
    }
    if (i + 1 == tokens.size()) break;
    const Token& next = tokens[i + 1];
    if (next.kind == Token::Kind::Open) {
      blocks.push_back(token.text);
      if (blocks.size() == 2) in_library_block = is_number(token.text);
      ++i;
    } else if (next.kind == Token::Kind::Text) {
      // Before 2021: "LibraryFolders" { "1" "/path" }; since: "libraryfolders" { "1" { "path"
      // "/path" "apps" { "438100" "<size>" } } }.
      if (blocks.size() == 1 && is_number(token.text) && !next.text.empty()) {
        libraries.push_back({next.text});
      } else if (in_library_block && blocks.size() == 2 && token.text == "path") {
        block_library.path = next.text;
      } else if (in_library_block && blocks.size() == 3 && blocks[2] == "apps" &&
                 is_number(token.text)) {
        block_library.apps.push_back(token.text);
      }
      ++i;
    }
  }
  keep_block_library();
  return libraries;
}

}  // namespace velquist
