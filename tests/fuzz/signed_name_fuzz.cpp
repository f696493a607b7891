// Proposed download names: a name recognised as a signed document yields a save-panel name that
// is a plain file name (no separator, no control character, not hidden) of at most 255 bytes,
// ending in the signed or certificate suffix and ".pdf", and that name is recognised again as
// itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "ostrevan/signed_downloads/document_names.h"

namespace {

namespace sd = ostrevan::signed_downloads;

bool is_plain_file_name(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) return false;
  }
  return !name.empty() && name.front() != '.';
}

void check_name(std::string_view name) {
  const auto suggested = sd::is_signed_document_name(name);
  if (!suggested) return;
  FUZZ_CHECK(name.ends_with(sd::PDF_EXTENSION));
  FUZZ_CHECK(is_plain_file_name(*suggested));
  FUZZ_CHECK(suggested->size() <= name.size());
  FUZZ_CHECK(suggested->size() <= sd::MAX_SAVED_NAME_BYTES);
  const std::string_view stem(suggested->data(), suggested->size() - sd::PDF_EXTENSION.size());
  FUZZ_CHECK(stem.ends_with(sd::SIGNED_SUFFIX) || stem.ends_with(sd::CERTIFICATE_SUFFIX));
  // A long name loses the end of its text before the suffix, so only the text is a prefix.
  const std::size_t suffix_size = stem.ends_with(sd::CERTIFICATE_SUFFIX)
                                      ? sd::CERTIFICATE_SUFFIX.size()
                                      : sd::SIGNED_SUFFIX.size();
  FUZZ_CHECK(name.starts_with(stem.substr(0, stem.size() - suffix_size)));
  if (name.size() <= sd::MAX_SAVED_NAME_BYTES) FUZZ_CHECK(name.starts_with(stem));
  FUZZ_CHECK(sd::is_signed_document_name(*suggested) == suggested);
}

void check_copy_marker(std::string_view stem) {
  const std::string_view stripped = sd::strip_copy_marker(stem);
  FUZZ_CHECK(stem.starts_with(stripped));
  FUZZ_CHECK(stripped.size() == stem.size() || stem.ends_with(')'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_name(text);
  check_name(std::string(text) + std::string(sd::SIGNED_SUFFIX) + std::string(sd::PDF_EXTENSION));
  check_copy_marker(text);
  return 0;
}
