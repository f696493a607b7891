/*
 * Compiles shell-style wildcard patterns into tokens and matches text against them one UTF-8 code
 * point at a time. compile turns the pattern into literal, any_char, any_run and char_class
 * tokens. It merges adjacent literals and collapses repeated stars. A pattern with no special
 * characters is marked plain and compared by equality. Otherwise matches walks the tokens, keeping
 * one backtracking point at the most recent run.
 */
#include <optional>

#include "platform/permissions.h"

namespace platform {
namespace {

using Token = WildcardPattern::Token;

// The code point at `text[at]` and its length in bytes. A byte that starts no valid sequence
// stands for itself, so every text can be matched.
std::pair<char32_t, std::size_t> next_char(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte picks the length: 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4, while
  // continuation bytes and 0xF8 upward give 1.
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 1;
  // A sequence cut off by the end of the text is read as its single lead byte.
  if (at + length > text.size()) length = 1;
  if (length == 1) return {lead, 1};
  // Masks off the length marker: for length 2, 0x7F >> 2 is 0x1F, which keeps the lead byte's five
  // payload bits.
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if ((byte & 0xC0) != 0x80) return {lead, 1};
    code = (code << 6) | (byte & 0x3F);
  }
  return {code, length};
}

void append_literal(std::vector<Token>& tokens, std::string_view bytes) {
  // Consecutive literal characters share one token, so "ab" becomes a single literal compared with
  // starts_with.
  if (tokens.empty() || tokens.back().kind != Token::Kind::literal) {
    tokens.push_back(Token{Token::Kind::literal, {}, {}, false});
  }
  tokens.back().literal.append(bytes);
}

// Reads the class that starts after "[" at `at`; nothing when it is not closed.
std::optional<Token> read_class(std::string_view text, std::size_t& at) {
  Token token{Token::Kind::char_class, {}, {}, false};
  // Both ! and ^ negate the class, so [!a-z] and [^a-z] compile alike.
  if (at < text.size() && (text[at] == '!' || text[at] == '^')) {
    token.negated = true;
    ++at;
  }
  bool first = true;
  while (at < text.size()) {
    // A ] right after the opening bracket or the negation mark is a member, so []a] holds both ]
    // and a.
    if (text[at] == ']' && !first) {
      ++at;
      return token;
    }
    first = false;
    if (text[at] == '\\' && at + 1 < text.size()) ++at;
    auto [low, low_length] = next_char(text, at);
    at += low_length;
    char32_t high = low;
    // A - followed by ] is a member itself; a-z covers every code point from a to z.
    if (at + 1 < text.size() && text[at] == '-' && text[at + 1] != ']') {
      ++at;
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      auto [last, last_length] = next_char(text, at);
      at += last_length;
      high = last;
    }
    // A reversed range such as [z-a] makes compile fail.
    if (high < low) return std::nullopt;
    token.ranges.push_back({low, high});
  }
  return std::nullopt;
}

bool class_matches(const Token& token, char32_t c) {
  bool inside = false;
  for (const auto& range : token.ranges) {
    if (range.first <= c && c <= range.last) inside = true;
  }
  return inside != token.negated;
}

// Whether `tokens[from..]` match `text[at..]` entirely. A run backtracks only to the latest run
// seen, which is enough for shell-style patterns and keeps the match linear in practice.
bool match_tokens(const std::vector<Token>& tokens, std::string_view text) {
  std::size_t token = 0;
  std::size_t at = 0;
  std::optional<std::size_t> run_token;
  std::size_t run_at = 0;
  while (at < text.size() || token < tokens.size()) {
    if (token < tokens.size()) {
      const Token& current = tokens[token];
      bool advanced = false;
      switch (current.kind) {
        case Token::Kind::any_run:
          // Records where the run began and first tries it as empty.
          run_token = token;
          run_at = at;
          ++token;
          continue;
        case Token::Kind::literal:
          if (text.substr(at).starts_with(current.literal)) {
            at += current.literal.size();
            advanced = true;
          }
          break;
        case Token::Kind::any_char:
          if (at < text.size()) {
            at += next_char(text, at).second;
            advanced = true;
          }
          break;
        case Token::Kind::char_class:
          if (at < text.size()) {
            auto [c, length] = next_char(text, at);
            if (class_matches(current, c)) {
              at += length;
              advanced = true;
            }
          }
          break;
      }
      if (advanced) {
        ++token;
        continue;
      }
    }
    // On a mismatch the latest run takes one more character, and the tokens after it retry from
    // there; with no run, or no text left for it, the match fails. For "a*c" on "abc": the run
    // starts empty, c fails at b, the run takes b, and then c matches.
    if (!run_token || run_at >= text.size()) return false;
    run_at += next_char(text, run_at).second;
    at = run_at;
    token = *run_token + 1;
  }
  return true;
}

}  // namespace

Result<WildcardPattern> WildcardPattern::compile(std::string_view text) {
  WildcardPattern pattern;
  pattern.text_ = std::string(text);
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '*') {
      ++at;
      pattern.plain_ = false;
      // Repeated stars collapse into one run, so "a**b" compiles like "a*b".
      if (pattern.tokens_.empty() || pattern.tokens_.back().kind != Token::Kind::any_run) {
        pattern.tokens_.push_back(Token{Token::Kind::any_run, {}, {}, false});
      }
    } else if (c == '?') {
      ++at;
      pattern.plain_ = false;
      pattern.tokens_.push_back(Token{Token::Kind::any_char, {}, {}, false});
    } else if (c == '[') {
      ++at;
      auto token = read_class(text, at);
      if (!token) {
        return make_error(ErrorKind::invalid_input,
                          "invalid wildcard pattern " + std::string(text) + ": unclosed class");
      }
      pattern.plain_ = false;
      pattern.tokens_.push_back(std::move(*token));
    } else if (c == '\\') {
      // A trailing lone backslash is an error; otherwise the escaped character, which may be
      // multi-byte, joins the current literal.
      if (at + 1 >= text.size()) {
        return make_error(ErrorKind::invalid_input,
                          "invalid wildcard pattern " + std::string(text) + ": trailing \\");
      }
      // An escape clears plain_ because the pattern text then differs from the text it matches:
      // "a\*" matches "a*".
      pattern.plain_ = false;
      const std::size_t length = next_char(text, at + 1).second;
      append_literal(pattern.tokens_, text.substr(at + 1, length));
      at += 1 + length;
    } else {
      const std::size_t length = next_char(text, at).second;
      append_literal(pattern.tokens_, text.substr(at, length));
      at += length;
    }
  }
  return pattern;
}

bool WildcardPattern::matches(std::string_view text) const {
  // A plain pattern holds no special characters, so matching it is exact equality with its text.
  if (plain_) return text == text_;
  return match_tokens(tokens_, text);
}

}  // namespace platform
