/*
 * Serves assets built into the binary. Each asset is stored Brotli-compressed under a key, found
 * by a linear search and decompressed in full on every request. The content-security hashes for a
 * key are the provider's global hashes followed by any hashes listed for that key.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/context.h"

namespace platform {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// A whole stream or nothing: a truncated stream, a corrupt one and one with bytes after its end
// all count as not decoding.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> input) {
  const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = input.data();
  std::size_t available_in = input.size();
  // Output drains through a fixed 16 KiB buffer into `out`. A 40 KiB asset takes three turns: two
  // report NEEDS_MORE_OUTPUT, then SUCCESS.
  std::array<std::uint8_t, 16384> chunk{};
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Bytes are appended before the result is checked, because a turn that ends in success or
    // needs more output may still have written some.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over means bytes follow the end of the stream.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // All the input is handed over at the first call, so a request for more input means the
      // stream was truncated.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    // Reached only for a result value outside the four handled above.
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> EmbeddedAssetProvider::get_embedded_asset(std::string_view key) const {
  const auto it = std::find_if(assets_.begin(), assets_.end(),
                               [&](const EmbeddedAsset& asset) { return asset.key == key; });
  if (it == assets_.end()) return std::nullopt;
  // The asset is decompressed anew on each call. A missing key and undecodable data both yield
  // nullopt, so a caller cannot tell them apart.
  return brotli_decompress(it->brotli);
}

std::vector<CspHash> EmbeddedAssetProvider::embedded_asset_csp_hashes(std::string_view key) const {
  // The global hashes apply to every page, so they come first whatever the key.
  std::vector<CspHash> hashes(global_hashes_.begin(), global_hashes_.end());
  const auto it = std::find_if(asset_hashes_.begin(), asset_hashes_.end(),
                               [&](const AssetCspHashes& entry) { return entry.key == key; });
  // A key with no entry gets only the global hashes.
  if (it != asset_hashes_.end()) hashes.insert(hashes.end(), it->hashes.begin(), it->hashes.end());
  return hashes;
}

}  // namespace platform
