/*
 * Parses semantic version text ("major.minor.patch", then an optional "-pre-release" and "+build")
 * and orders two versions. The three numbers compare first. The pre-release label breaks ties
 * field by field, and a version without one ranks above every version with one. The build label is
 * kept but never compared. Each malformed piece is reported as an invalid_input error.
 */
#include "platform/context.h"

#include <array>
#include <charconv>
#include <compare>

namespace platform {
namespace {

Result<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  // A leading zero is refused before parsing, so "0" passes but "01" and "" do not.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) {
    return make_error(ErrorKind::invalid_input, "bad version number: " + std::string(text));
  }
  // from_chars fails on a value above the uint64 range, and the end check refuses trailing text
  // such as "1x".
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return make_error(ErrorKind::invalid_input, "bad version number: " + std::string(text));
  }
  return value;
}

// Only plain ASCII digits count; a sign, space or empty field makes a field a word.
bool is_numeric(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Pre-release labels compare field by field: numbers numerically and below words, words as text,
// and a shorter list of equal fields first.
std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
  // A release (no label) follows every pre-release of it.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();
  // Each pass takes the field up to the next dot from both labels, so "rc.10" is compared as "rc"
  // and then "10".
  while (true) {
    std::size_t a_dot = a.find('.');
    std::size_t b_dot = b.find('.');
    std::string_view a_field = a.substr(0, a_dot);
    std::string_view b_field = b.substr(0, b_dot);
    bool a_num = is_numeric(a_field);
    bool b_num = is_numeric(b_field);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_num && b_num) {
      // Digit strings of different length compare by length, so "9" precedes "10"; equal lengths
      // compare as text, which for digits is numeric order.
      order = a_field.size() != b_field.size() ? a_field.size() <=> b_field.size()
                                               : a_field <=> b_field;
    } else if (a_num != b_num) {
      // A numeric field ranks below a word field, so "1" precedes "alpha".
      order = a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a_field <=> b_field;
    }
    if (order != std::strong_ordering::equal) return order;
    // When one label has no more fields and all fields so far were equal, the one with fields left
    // is greater: "alpha" < "alpha.1".
    if (a_dot == std::string_view::npos || b_dot == std::string_view::npos) {
      return (a_dot != std::string_view::npos) <=> (b_dot != std::string_view::npos);
    }
    a.remove_prefix(a_dot + 1);
    b.remove_prefix(b_dot + 1);
  }
}

}  // namespace

// Member order is major, minor, patch, then pre-release; `build` plays no part, so "1.0.0+a" and
// "1.0.0+b" are equal.
std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = a.major <=> b.major; std::is_neq(order)) return order;
  if (auto order = a.minor <=> b.minor; std::is_neq(order)) return order;
  if (auto order = a.patch <=> b.patch; std::is_neq(order)) return order;
  return compare_pre_release(a.pre_release, b.pre_release);
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build label is split off first at the first '+', so a '-' inside it is not taken for a
  // pre-release: "1.2.3-rc.1+b-5" gives build "b-5" and pre-release "rc.1".
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (version.build.empty()) return make_error(ErrorKind::invalid_input, "empty build label");
    text = text.substr(0, plus);
  }
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (version.pre_release.empty())
      return make_error(ErrorKind::invalid_input, "empty pre-release label");
    text = text.substr(0, dash);
  }
  const std::array<std::uint64_t*, 3> parts = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return make_error(ErrorKind::invalid_input, "a version has three numbers");
    }
    auto number = parse_number(text.substr(0, dot));
    if (!number) return number.error();
    *parts[i] = number.value();
    // After the third number nothing is left to read.
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

}  // namespace platform
