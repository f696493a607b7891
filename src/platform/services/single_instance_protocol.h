// The message a second copy sends to the running one: a 4-byte big-endian payload length, then a
// UTF-8 JSON object {"args":[...],"cwd":"..."}. The running copy answers a valid message with one
// acknowledgement byte. Kept apart from the sockets so both sides can be checked without them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::single_instance {

// Large enough for any real command line and working directory, small enough that a hostile or
// broken client cannot make the listener hold much memory.
inline constexpr std::size_t MAX_PAYLOAD_SIZE = std::size_t{64} * 1024;
inline constexpr std::size_t LENGTH_PREFIX_SIZE = 4;
inline constexpr char ACK_BYTE = '\x06';

struct LaunchMessage {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const LaunchMessage&, const LaunchMessage&) = default;
};

// The whole frame, prefix included. Bytes that are not UTF-8 are replaced by U+FFFD (JSON carries
// only Unicode text); a payload over MAX_PAYLOAD_SIZE is an error.
Result<std::string> encode_launch_message(const LaunchMessage& message);

// A launch cut down to what one frame carries.
struct FittedLaunch {
  LaunchMessage message;
  std::size_t dropped = 0;  // arguments left out
};

// The executable (the first argument) and the working directory stay; then the first argument
// `preferred` picks, then the others in their order, each whole or not at all, while the payload
// stays within MAX_PAYLOAD_SIZE. A launch that fits is left as it is.
FittedLaunch fit_launch_message(const LaunchMessage& launch,
                                const std::function<bool(std::string_view)>& preferred);

// The payload length announced by a prefix; zero or more than MAX_PAYLOAD_SIZE is an error.
Result<std::size_t> decode_length_prefix(
    const std::array<unsigned char, LENGTH_PREFIX_SIZE>& prefix);

// The JSON payload, without prefix.
Result<LaunchMessage> decode_launch_payload(std::string_view payload);

// A whole frame: the prefix must announce exactly the bytes that follow it.
Result<LaunchMessage> decode_launch_message(std::string_view frame);

}  // namespace platform::single_instance
