// Checking the staged file and copying it to the user's destination without ever replacing a
// file there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "ostrevan/signed_downloads/file_calls.h"
#include "platform/result.h"

namespace ostrevan::signed_downloads {

inline constexpr std::uint64_t MIN_SIGNED_PDF_BYTES = 8;
inline constexpr std::uint64_t MAX_SIGNED_PDF_BYTES = 32ULL * 1024 * 1024;
inline constexpr std::string_view PDF_MAGIC = "%PDF-";
inline constexpr std::size_t COPY_CHUNK_BYTES = 8192;
// A file that grew past the largest accepted size is read only this far before the copy fails.
inline constexpr std::uint64_t COPY_READ_LIMIT = MAX_SIGNED_PDF_BYTES + 1;
inline constexpr std::string_view INVALID_PDF = "Invalid PDF";
inline constexpr std::string_view INCOMPLETE_COPY = "Incomplete copy";

// The size of the staged file when it is a regular file (never through a symbolic link) of
// MIN_SIGNED_PDF_BYTES to MAX_SIGNED_PDF_BYTES that begins with PDF_MAGIC.
platform::Result<std::uint64_t> validate_staged_pdf(const std::filesystem::path& staged,
                                                    const FileCalls& calls = system_file_calls());

// Asked between chunks and before the copy takes the destination's name: true stops the copy,
// which then removes what it wrote.
using CopyStop = std::function<bool()>;

// Validates the staged file on the descriptor it then copies from, copies it into a new hidden
// file beside `destination` (mode 0666 less the umask), checks the length, flushes it to stable
// storage and only then gives it the destination's name, never replacing anything there (a
// symbolic link included), and flushes the folder. So the name never holds a partial copy; a
// failure or a stop before the rename removes the hidden file. A file system that can neither
// rename without replacing nor make a hard link gets the chosen name made new and filled from the
// hidden file instead, and loses it again when that copy fails or is stopped. The error kind
// already_exists tells an existing destination apart. The result is the number of bytes copied.
// From before the hidden file exists until it is gone, a record in `records` (the staging root)
// names it (copy_record.h), so a process that ends during the copy leaves a way to it.
platform::Result<std::uint64_t> copy_staged_pdf(const std::filesystem::path& staged,
                                                const std::filesystem::path& destination,
                                                const std::filesystem::path& records,
                                                const FileCalls& calls = system_file_calls(),
                                                const CopyStop& stop = {});

}  // namespace ostrevan::signed_downloads
