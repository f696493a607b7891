// Files for the signed-download tests, in a fresh directory per test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "ostrevan_test/temp_dir.h"

namespace ostrevan::signed_downloads::testing {

using ostrevan_test::TempDir;

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A PDF-looking file of `size` bytes: the magic, then a sparse tail.
inline void write_pdf_of_size(const std::filesystem::path& path, std::uintmax_t size) {
  write_file(path, std::string_view("%PDF-1.7\n").substr(0, std::min<std::uintmax_t>(9, size)));
  std::filesystem::resize_file(path, size);
}

}  // namespace ostrevan::signed_downloads::testing
