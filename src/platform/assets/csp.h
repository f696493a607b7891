// Content-security policies as the asset server edits them: a list of directives, each a name
// with its sources in order. Parsing and serialising live here, apart from the server, so the
// text form can be tested on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::csp {

struct Directive {
  std::string name;  // lower-case, e.g. "script-src"
  std::vector<std::string> sources;
};

using Policy = std::vector<Directive>;

// Splits a policy at ";" into directives and each directive at ASCII whitespace. Empty directives
// are skipped. Names are compared without regard to case, so they are kept in lower case; a
// repeated directive is dropped, as browsers ignore every occurrence after the first.
Policy parse_policy(std::string_view text);

// Name and sources joined by single spaces, directives joined by "; ", nothing after the last.
std::string serialize_policy(const Policy& policy);

// The directive with that name; appended with no sources when the policy lacks it.
Directive& directive(Policy& policy, std::string_view name);

// Appends a source unless the directive already holds it.
void add_source_once(Directive& directive, std::string_view source);

}  // namespace platform::csp
