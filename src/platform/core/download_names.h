// The names ordinary downloads are saved under: the page's proposal made one file name, and the
// numbered forms tried when it is taken, each cut to what the folder takes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The longest file name Linux file systems take, in bytes.
inline constexpr std::size_t FILE_NAME_MAX = 255;

// The last component of the page's proposal; "download" when that is empty, "." or "..".
std::filesystem::path proposed_download_name(std::string_view suggested);

// `text` cut to at most `bytes`, never inside a UTF-8 sequence.
std::string cut_at_character(std::string text, std::size_t bytes);

// "stem.ext" for 0, else "stem (n).ext", in at most `name_max` bytes: the stem is cut, at a
// character, so the marker and the extension stay. An extension that leaves no room for any stem
// counts as part of the stem.
std::string numbered_name(const std::string& stem, const std::string& extension, int n,
                          std::size_t name_max);

}  // namespace platform
