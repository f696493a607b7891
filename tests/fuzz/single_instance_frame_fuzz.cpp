// The running copy's decoder on whatever a local peer sends: it never crashes, and a frame it
// accepts encodes and decodes back to the same launch.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "services/single_instance_protocol.h"

using namespace platform::single_instance;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  const auto message = decode_launch_message(frame);
  if (size >= LENGTH_PREFIX_SIZE) {
    std::array<unsigned char, LENGTH_PREFIX_SIZE> prefix{};
    std::copy_n(data, LENGTH_PREFIX_SIZE, prefix.begin());
    const auto length = decode_length_prefix(prefix);
    if (message) FUZZ_CHECK(length.ok() && *length == size - LENGTH_PREFIX_SIZE);
  }
  if (!message) return 0;
  const auto encoded = encode_launch_message(*message);
  FUZZ_CHECK(encoded.ok());
  const auto decoded = decode_launch_message(*encoded);
  FUZZ_CHECK(decoded.ok());
  FUZZ_CHECK(*decoded == *message);
  return 0;
}
