/*
 * Builds and reads the frames a second copy sends: encode_launch_message turns a LaunchMessage
 * into a 4-byte big-endian length followed by compact JSON, and fit_launch_message first trims
 * arguments so that payload fits MAX_PAYLOAD_SIZE. On the reading side, decode_length_prefix
 * checks the announced length before any payload is read, and decode_launch_payload validates the
 * JSON shape. decode_launch_message chains both steps over a whole frame, the same steps the
 * listener takes one at a time as bytes arrive. Every decoding failure is reported as
 * ErrorKind::invalid_input.
 */
#include "services/single_instance_protocol.h"

#include <nlohmann/json.hpp>

namespace platform::single_instance {
namespace {

Error malformed(std::string what) {
  return make_error(ErrorKind::invalid_input, "single-instance message: " + std::move(what));
}

// Only the low 32 bits are written; callers pass sizes already capped at MAX_PAYLOAD_SIZE, e.g.
// 300 becomes 00 00 01 2C.
std::array<unsigned char, LENGTH_PREFIX_SIZE> big_endian(std::size_t value) {
  return {static_cast<unsigned char>((value >> 24) & 0xff),
          static_cast<unsigned char>((value >> 16) & 0xff),
          static_cast<unsigned char>((value >> 8) & 0xff),
          static_cast<unsigned char>(value & 0xff)};
}

Result<std::vector<std::string>> read_args(const nlohmann::json& args) {
  if (!args.is_array()) return malformed("\"args\" is not an array");
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& arg : args) {
    if (!arg.is_string()) return malformed("an argument is not a string");
    out.push_back(arg.get<std::string>());
  }
  return out;
}

// Dumps with the same settings as encode_launch_message (compact, invalid UTF-8 replaced), so
// sizes measured here equal the encoded payload's.
std::size_t json_size(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
}

}  // namespace

FittedLaunch fit_launch_message(const LaunchMessage& launch,
                                const std::function<bool(std::string_view)>& preferred) {
  const nlohmann::json whole = {{"args", launch.args}, {"cwd", launch.cwd}};
  // An empty argument list is returned unchanged; if it is still too large, encode_launch_message
  // rejects it.
  if (launch.args.empty() || json_size(whole) <= MAX_PAYLOAD_SIZE) return {launch, 0};
  // Each further argument adds its own JSON text and one comma.
  const auto cost = [](const std::string& arg) { return json_size(nlohmann::json(arg)) + 1; };
  std::vector<bool> kept(launch.args.size(), false);
  kept[0] = true;
  // The running size starts from the executable and the working directory alone; each later
  // argument adds its cost, e.g. "ab" costs 4 quote-included bytes plus a comma, 5.
  std::size_t size = json_size(nlohmann::json{{"args", {launch.args[0]}}, {"cwd", launch.cwd}});
  const auto keep = [&](std::size_t i) {
    // An argument that does not fit is skipped whole, but a shorter one later may still fit.
    if (kept[i] || size + cost(launch.args[i]) > MAX_PAYLOAD_SIZE) return;
    kept[i] = true;
    size += cost(launch.args[i]);
  };
  // Only the first argument `preferred` accepts is tried; if it does not fit, no other preferred
  // argument is tried.
  if (preferred) {
    for (std::size_t i = 1; i < launch.args.size(); ++i) {
      if (!preferred(launch.args[i])) continue;
      keep(i);
      break;
    }
  }
  // Already kept entries are skipped inside keep, so the preferred argument is not counted twice.
  for (std::size_t i = 1; i < launch.args.size(); ++i) keep(i);
  FittedLaunch fitted;
  fitted.message.cwd = launch.cwd;
  // The result keeps the original order, whatever order the arguments were picked in.
  for (std::size_t i = 0; i < launch.args.size(); ++i) {
    if (kept[i]) {
      fitted.message.args.push_back(launch.args[i]);
    } else {
      ++fitted.dropped;
    }
  }
  return fitted;
}

Result<std::string> encode_launch_message(const LaunchMessage& message) {
  const nlohmann::json object = {{"args", message.args}, {"cwd", message.cwd}};
  std::string payload = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (payload.size() > MAX_PAYLOAD_SIZE) {
    return make_error(ErrorKind::invalid_input,
                      "single-instance message: the arguments are longer than " +
                          std::to_string(MAX_PAYLOAD_SIZE) + " bytes");
  }
  const auto prefix = big_endian(payload.size());
  std::string frame(prefix.begin(), prefix.end());
  frame += payload;
  return frame;
}

Result<std::size_t> decode_length_prefix(
    const std::array<unsigned char, LENGTH_PREFIX_SIZE>& prefix) {
  std::size_t length = 0;
  // Bytes are read most significant first: 00 01 00 00 gives 65536, exactly MAX_PAYLOAD_SIZE and
  // accepted, while 00 01 00 01 is rejected.
  for (const unsigned char byte : prefix) length = (length << 8) | byte;
  if (length == 0) return malformed("empty payload");
  if (length > MAX_PAYLOAD_SIZE)
    return malformed("payload of " + std::to_string(length) + " bytes");
  return length;
}

Result<LaunchMessage> decode_launch_payload(std::string_view payload) {
  // Without exceptions, invalid JSON yields a discarded value, which fails the is_object test
  // below.
  const auto object = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return malformed("not a JSON object");
  const auto args = object.find("args");
  const auto cwd = object.find("cwd");
  if (args == object.end() || cwd == object.end()) return malformed(R"("args" or "cwd" missing)");
  if (!cwd->is_string()) return malformed("\"cwd\" is not a string");
  auto parsed_args = read_args(*args);
  if (!parsed_args) return parsed_args.error();
  // Keys other than "args" and "cwd" are ignored.
  return LaunchMessage{std::move(parsed_args).value(), cwd->get<std::string>()};
}

Result<LaunchMessage> decode_launch_message(std::string_view frame) {
  if (frame.size() < LENGTH_PREFIX_SIZE) return malformed("truncated length prefix");
  std::array<unsigned char, LENGTH_PREFIX_SIZE> prefix{};
  for (std::size_t i = 0; i < LENGTH_PREFIX_SIZE; ++i)
    prefix[i] = static_cast<unsigned char>(frame[i]);
  const auto length = decode_length_prefix(prefix);
  if (!length) return length.error();
  // The size check above guarantees at least four bytes, so substr cannot throw.
  const auto payload = frame.substr(LENGTH_PREFIX_SIZE);
  if (payload.size() != *length) {
    return malformed("announced " + std::to_string(*length) + " bytes, carries " +
                     std::to_string(payload.size()));
  }
  return decode_launch_payload(payload);
}

}  // namespace platform::single_instance
