// Build step: turns the splash page into the compiled-in asset tables. It compresses the page,
// hashes its one inline script for the content security policy and writes both into one
// generated source, so the stored hash can never drift from the stored page.
//
//   ostrevan_asset_gen <page> <asset key> <generated dir>
//
// writes <generated dir>/ostrevan/embedded_assets.h and .cpp.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Failure {
  std::string message;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path.string()};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written beside the target and renamed over it, so a failed run leaves no half-written source.
void write_file(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) ||
        !out.flush()) {
      throw Failure{"cannot write " + temporary.string()};
    }
  }
  fs::rename(temporary, path);
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The exact bytes between the opening and the closing tag of the page's only inline script.
// Scripts with a "src" attribute load under 'self' and need no hash. Zero or several inline
// scripts are refused: the policy carries one hash, and a script it does not list would be blocked
// at run time instead of failing here.
std::string_view inline_script(std::string_view page) {
  std::optional<std::string_view> found;
  for (std::size_t at = find_ci(page, "<script", 0); at != std::string_view::npos;
       at = find_ci(page, "<script", at + 1)) {
    const std::size_t name_end = at + 7;
    if (name_end >= page.size() || !(page[name_end] == '>' || is_space(page[name_end]))) continue;
    const std::size_t tag_end = page.find('>', name_end);
    if (tag_end == std::string_view::npos) throw Failure{"unterminated <script> tag"};
    const std::string_view attributes = page.substr(name_end, tag_end - name_end);
    const std::size_t close = find_ci(page, "</script", tag_end + 1);
    if (close == std::string_view::npos) throw Failure{"<script> without </script>"};
    if (find_ci(attributes, "src", 0) != std::string_view::npos) continue;
    if (attributes.find_first_not_of(" \t\r\n\f") != std::string_view::npos) {
      throw Failure{"the inline script's tag must carry no attributes: <script" +
                    std::string(attributes) + ">"};
    }
    if (found) throw Failure{"the page has more than one inline script"};
    found = page.substr(tag_end + 1, close - tag_end - 1);
    at = close;
  }
  if (!found) throw Failure{"the page has no inline script"};
  return *found;
}

std::string sha256_base64(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) !=
      1) {
    throw Failure{"SHA-256 failed"};
  }
  std::string encoded(4 * ((digest_size + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     digest.data(), static_cast<int>(digest_size));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

std::vector<std::uint8_t> brotli_compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                            text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                            out.data()) != BROTLI_TRUE) {
    throw Failure{"Brotli compression failed"};
  }
  out.resize(size);
  // The client trusts the stored stream to decode; prove it here rather than at run time.
  std::string check(text.size(), '\0');
  std::size_t check_size = check.size();
  if (BrotliDecoderDecompress(out.size(), out.data(), &check_size,
                              reinterpret_cast<std::uint8_t*>(check.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      check_size != text.size() || check != text) {
    throw Failure{"Brotli stream does not round-trip"};
  }
  return out;
}

std::string header_text() {
  return R"(// Generated by ostrevan_asset_gen from the splash page; do not edit.
#pragma once

#include <span>

#include "platform/context.h"

namespace ostrevan::assets {

// The compiled-in pages, Brotli-compressed, keyed by path.
std::span<const platform::EmbeddedAsset> EmbeddedAssetTable();
// Content-security hashes that apply to every page: none.
std::span<const platform::CspHash> GlobalCspHashTable();
// The hashes of each page's inline script, computed from the same text that is stored.
std::span<const platform::AssetCspHashes> AssetCspHashTable();

}  // namespace ostrevan::assets
)";
}

std::string byte_array(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  std::array<char, 8> cell{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += (i % 16 == 0) ? "\n    " : " ";
    std::snprintf(cell.data(), cell.size(), "0x%02x,", bytes[i]);
    out += cell.data();
  }
  return out;
}

std::string source_text(std::string_view key, const std::vector<std::uint8_t>& compressed,
                        std::string_view script_hash) {
  std::ostringstream out;
  out << "// Generated by ostrevan_asset_gen from the splash page; do not edit.\n"
      << "#include \"ostrevan/embedded_assets.h\"\n\n"
      << "#include <cstdint>\n\n"
      << "namespace ostrevan::assets {\n"
      << "namespace {\n\n"
      << "constexpr std::uint8_t page_brotli[] = {" << byte_array(compressed) << "\n};\n\n"
      << "constexpr platform::CspHash page_hashes[] = {\n"
      << "    {platform::CspHashKind::script, \"'sha256-" << script_hash << "'\"},\n};\n\n"
      << "constexpr platform::EmbeddedAsset assets[] = {\n"
      << "    {\"" << key << "\", page_brotli},\n};\n\n"
      << "constexpr platform::AssetCspHashes asset_hashes[] = {\n"
      << "    {\"" << key << "\", page_hashes},\n};\n\n"
      << "}  // namespace\n\n"
      << "std::span<const platform::EmbeddedAsset> EmbeddedAssetTable() { return assets; }\n"
      << "std::span<const platform::CspHash> GlobalCspHashTable() { return {}; }\n"
      << "std::span<const platform::AssetCspHashes> AssetCspHashTable() { return asset_hashes; "
         "}\n\n"
      << "}  // namespace ostrevan::assets\n";
  return out.str();
}

void check_key(std::string_view key) {
  if (!key.starts_with('/')) throw Failure{"asset keys begin with \"/\""};
  for (char c : key) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      throw Failure{"asset key holds a character that needs escaping"};
    }
  }
}

void generate(const fs::path& page_path, std::string_view key, const fs::path& generated_dir) {
  check_key(key);
  const std::string page = read_file(page_path);
  if (page.find("@OSTREVAN_") != std::string::npos) {
    throw Failure{"the page still holds an unsubstituted build setting"};
  }
  const std::string hash = sha256_base64(inline_script(page));
  const std::vector<std::uint8_t> compressed = brotli_compress(page);
  const fs::path out_dir = generated_dir / "ostrevan";
  fs::create_directories(out_dir);
  write_file(out_dir / "embedded_assets.h", header_text());
  write_file(out_dir / "embedded_assets.cpp", source_text(key, compressed, hash));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: ostrevan_asset_gen <page> <asset key> <generated dir>\n";
    return 2;
  }
  try {
    generate(argv[1], argv[2], argv[3]);
  } catch (const Failure& failure) {
    std::cerr << "ostrevan_asset_gen: " << argv[1] << ": " << failure.message << "\n";
    return 1;
  } catch (const fs::filesystem_error& error) {
    std::cerr << "ostrevan_asset_gen: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
