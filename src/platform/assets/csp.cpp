/*
 * Parses a content-security policy text into an ordered list of directives, writes one back out,
 * and edits one in place. It also decides whether a setting lets a directive be modified. Parsing
 * cuts the text at each ';', splits each piece at whitespace and keeps the first occurrence of
 * each lower-cased name. `directive` and `add_source_once` then find or append a directive and add
 * sources without repeats, and `serialize_policy` joins the result.
 */
#include "assets/csp.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/context.h"

namespace platform::csp {
namespace {

// Only these five characters separate tokens; a vertical tab or a non-ASCII space stays inside a
// token.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Empty or all-space text gives no tokens; "  a\tb " gives "a" and "b". The views point into
// `text` and last only as long as its storage.
std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

Directive* find_directive(Policy& policy, std::string_view name) {
  const auto it = std::find_if(policy.begin(), policy.end(),
                               [&](const Directive& d) { return d.name == name; });
  return it == policy.end() ? nullptr : &*it;
}

}  // namespace

Policy parse_policy(std::string_view text) {
  Policy policy;
  while (!text.empty()) {
    // With no ';' left, find returns npos and the min takes the whole rest; for "a b;c" end is 3
    // and the piece is "a b".
    const std::size_t end = std::min(text.find(';'), text.size());
    const std::vector<std::string_view> tokens = split_tokens(text.substr(0, end));
    // The clamp stops end + 1 from running past the text when the last piece has no ';'.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (tokens.empty()) continue;
    std::string name = ascii_lowercase(tokens.front());
    // The lookup uses the lower-cased name, so "Script-Src" after "script-src" is dropped as a
    // repeat.
    if (find_directive(policy, name) != nullptr) continue;
    policy.push_back(Directive{std::move(name), {tokens.begin() + 1, tokens.end()}});
  }
  return policy;
}

std::string serialize_policy(const Policy& policy) {
  std::string out;
  for (const Directive& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& source : d.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

Directive& directive(Policy& policy, std::string_view name) {
  const std::string key = ascii_lowercase(name);
  if (Directive* found = find_directive(policy, key)) return *found;
  // The name is stored lower-cased, as parse_policy stores it. Any later append to the vector may
  // invalidate the returned reference.
  return policy.emplace_back(Directive{key, {}});
}

void add_source_once(Directive& directive, std::string_view source) {
  // The match is exact and case-sensitive on the source text.
  if (std::find(directive.sources.begin(), directive.sources.end(), source) ==
      directive.sources.end()) {
    directive.sources.emplace_back(source);
  }
}

}  // namespace platform::csp

namespace platform {

bool csp_modification_allowed(const DisableCspModification& setting, std::string_view directive) {
  // A bool applies to every directive, and true turns modification off for all of them. Otherwise
  // the list names the directives that stay untouched, matched exactly with no case folding.
  if (const bool* disabled = std::get_if<bool>(&setting)) return !*disabled;
  const auto& names = std::get<std::vector<std::string>>(setting);
  return std::find(names.begin(), names.end(), directive) == names.end();
}

}  // namespace platform
