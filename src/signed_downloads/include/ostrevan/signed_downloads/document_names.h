// Which proposed file names mark a signed document or its certificate, and the name the save
// panel then offers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevan::signed_downloads {

// Characters are Unicode code points; the extension and a copy marker count too.
inline constexpr std::size_t MAX_SIGNED_NAME_CHARS = 190;
inline constexpr std::string_view PDF_EXTENSION = ".pdf";
inline constexpr std::string_view SIGNED_SUFFIX = " \u2014 Signed";
inline constexpr std::string_view CERTIFICATE_SUFFIX = " \u2014 Certificate";
// The longest file name the save panel's file systems take, in bytes. A name within the character
// limit may still be longer (up to four bytes a character), and the panel then refuses it.
inline constexpr std::size_t MAX_SAVED_NAME_BYTES = 255;

// The suggested name (the stem without its copy marker, then ".pdf") when `name` marks a signed
// document; nothing for every other name, invalid UTF-8 included. A suggested name longer than
// MAX_SAVED_NAME_BYTES loses the end of the text before its suffix, at a character, and keeps the
// suffix and ".pdf".
std::optional<std::string> is_signed_document_name(std::string_view name);

// `stem` without one trailing " (<digits>)".
std::string_view strip_copy_marker(std::string_view stem);

}  // namespace ostrevan::signed_downloads
