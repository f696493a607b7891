/*
 * Decides whether a download's file name marks a signed document, and gives the name to save it
 * under. The name must be valid UTF-8 of allowed characters within MAX_SIGNED_NAME_CHARS, must not
 * start with a dot, and must end in PDF_EXTENSION. A trailing copy marker such as " (2)" is
 * dropped, and the stem must end in one of the two suffixes. The stem is then shortened at a
 * character boundary so the saved name fits MAX_SAVED_NAME_BYTES.
 */
#include "ostrevan/signed_downloads/document_names.h"

#include <cstdint>

namespace ostrevan::signed_downloads {
namespace {

static_assert(SIGNED_SUFFIX.size() == 11 && CERTIFICATE_SUFFIX.size() == 16,
              "the suffixes are compared byte for byte in UTF-8");

// Decodes the code point at the start of `text` and removes it; nothing for an ill-formed
// sequence (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> next_code_point(std::string_view& text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    // The lead byte gives the length and its payload bits: C3 A9 yields 3<<6 | 0x29 = 0xE9.
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // The minimum rejects overlong forms, so C0 80 decodes to 0, which is below 0x80. text is
  // shortened only on success.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  text.remove_prefix(length);
  return value;
}

bool is_forbidden(char32_t c) {
  // Slash, backslash, colon, C0 controls, DEL and C1 controls.
  return c == U'/' || c == U'\\' || c == U':' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Valid UTF-8 of 1 to MAX_SIGNED_NAME_CHARS code points, none of them forbidden.
bool is_acceptable_text(std::string_view name) {
  std::size_t count = 0;
  while (!name.empty()) {
    auto c = next_code_point(name);
    if (!c || is_forbidden(*c) || ++count > MAX_SIGNED_NAME_CHARS) return false;
  }
  return count >= 1;
}

bool ends_with_signed_suffix(std::string_view stem) {
  return stem.ends_with(SIGNED_SUFFIX) || stem.ends_with(CERTIFICATE_SUFFIX);
}

// `stem`, valid UTF-8 that ends with a suffix, cut before the suffix at a character so that it
// and ".pdf" fit in MAX_SAVED_NAME_BYTES.
std::string fitting_stem(std::string_view stem) {
  const std::size_t room = MAX_SAVED_NAME_BYTES - PDF_EXTENSION.size();
  if (stem.size() <= room) return std::string(stem);
  const std::string_view suffix =
      stem.ends_with(CERTIFICATE_SUFFIX) ? CERTIFICATE_SUFFIX : SIGNED_SUFFIX;
  const std::string_view text = stem.substr(0, stem.size() - suffix.size());
  std::string_view rest = text;
  std::size_t kept = 0;
  // kept becomes the longest byte prefix that ends on a code point and still fits in room together
  // with the suffix.
  while (!rest.empty() && next_code_point(rest)) {
    const std::size_t taken = text.size() - rest.size();
    if (taken + suffix.size() > room) break;
    kept = taken;
  }
  return std::string(text.substr(0, kept)).append(suffix);
}

}  // namespace

std::string_view strip_copy_marker(std::string_view stem) {
  const std::size_t open = stem.rfind(" (");
  if (open == std::string_view::npos || !stem.ends_with(')')) return stem;
  // These are the characters between " (" and the final ")". Only the last " (" is tried, so
  // "Report (2)" gives "Report", while "Report ()" and "Report (2a)" stay whole.
  const std::string_view digits = stem.substr(open + 2, stem.size() - open - 3);
  if (digits.empty()) return stem;
  for (char c : digits) {
    if (c < '0' || c > '9') return stem;
  }
  return stem.substr(0, open);
}

std::optional<std::string> is_signed_document_name(std::string_view name) {
  // front() is read only after the text check has ensured at least one code point.
  if (!is_acceptable_text(name) || name.front() == '.' || !name.ends_with(PDF_EXTENSION)) {
    return std::nullopt;
  }
  const std::string_view stem =
      strip_copy_marker(name.substr(0, name.size() - PDF_EXTENSION.size()));
  if (!ends_with_signed_suffix(stem)) return std::nullopt;
  return fitting_stem(stem).append(PDF_EXTENSION);
}

}  // namespace ostrevan::signed_downloads
