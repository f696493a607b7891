// Helpers shared by the asset tests: the client's policy text, the context over the generated
// tables, and hand-made tables for the lookup rules the single splash page cannot show.
#pragma once

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "ostrevan/embedded_assets.h"
#include "ostrevan/settings.h"
#include "platform/context.h"

namespace asset_test {

namespace settings = ostrevan::settings;

// The policy the client compiles in, built from the same settings the client uses.
inline std::string client_policy() {
  const std::string www(settings::www_app_host);
  const std::string apex(settings::apex_app_host);
  const std::string suffix(settings::backend_auth_host_suffix);
  return "default-src 'self'; connect-src 'self' https://" + www + " https://*." + apex +
         " https://*" + suffix + " wss://*" + suffix +
         "; img-src 'self' data: https:; script-src 'self' 'unsafe-inline' https://" + www +
         "; style-src 'self' 'unsafe-inline' https:; frame-src https:";
}

inline platform::GeneratedContext client_context() {
  platform::GeneratedContext context;
  context.config.security.csp = client_policy();
  context.assets = platform::EmbeddedAssetProvider(ostrevan::assets::EmbeddedAssetTable(),
                                                   ostrevan::assets::GlobalCspHashTable(),
                                                   ostrevan::assets::AssetCspHashTable());
  return context;
}

inline std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

inline std::string sha256_base64(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                      digest.data(), static_cast<int>(size))));
  return out;
}

// Owns compressed pages and the descriptors that point into them. Entries live in lists so the
// spans handed out stay valid while more are added.
class AssetTables {
 public:
  void add(std::string key, std::string_view text) { add_raw(std::move(key), brotli(text)); }
  void add_raw(std::string key, std::vector<std::uint8_t> bytes) {
    keys_.push_back(std::move(key));
    streams_.push_back(std::move(bytes));
    assets_.push_back({keys_.back(), streams_.back()});
  }
  void add_hashes(std::string key, std::vector<platform::CspHash> hashes) {
    keys_.push_back(std::move(key));
    hash_lists_.push_back(std::move(hashes));
    asset_hashes_.push_back({keys_.back(), hash_lists_.back()});
  }
  void add_global_hash(platform::CspHash hash) { global_.push_back(hash); }

  platform::EmbeddedAssetProvider provider() const {
    return platform::EmbeddedAssetProvider(assets_, global_, asset_hashes_);
  }

 private:
  std::list<std::string> keys_;
  std::list<std::vector<std::uint8_t>> streams_;
  std::list<std::vector<platform::CspHash>> hash_lists_;
  std::vector<platform::EmbeddedAsset> assets_;
  std::vector<platform::CspHash> global_;
  std::vector<platform::AssetCspHashes> asset_hashes_;
};

}  // namespace asset_test
