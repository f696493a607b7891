/*
 * Tests the single-instance launch protocol. A launch message, made of an argument list and a
 * working directory, is framed as a four-byte big-endian length followed by a JSON payload, and
 * decoded back with strict checks on both parts. frame_of builds raw frames by hand, optionally
 * announcing a false length, so that malformed frames reach the decoder. fit_launch_message drops
 * arguments until the launch can be encoded, and the tests check it keeps the first argument and
 * the callback where it can.
 */
#include "services/single_instance_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

using namespace platform::single_instance;
using platform::ErrorKind;

// Writes announced as four bytes, most significant first (shifts 24, 16, 8, 0), then appends the
// payload. For example, announced 322 gives 00 00 01 42.
std::string frame_of(std::string_view payload, std::size_t announced) {
  std::string frame;
  for (int shift = 24; shift >= 0; shift -= 8)
    frame += static_cast<char>((announced >> shift) & 0xff);
  frame += payload;
  return frame;
}

std::string frame_of(std::string_view payload) {
  return frame_of(payload, payload.size());
}

TEST(SingleInstanceProtocol, LaunchesSurviveARoundTrip) {
  // A launch with no arguments, escapes and control characters, non-ASCII text, and a single 60
  // KiB argument each come back exactly as sent.
  const auto cases = std::to_array<LaunchMessage>({
      {{}, ""},
      {{"/usr/bin/ostrevan-desktop"}, "/"},
      {{"/opt/o d/ostrevan", "ostrevan://auth/callback?code=a%20b&state=\"x\"", "", "--flag=1"},
       "/home/user/dir with spaces"},
      {{"quote \" backslash \\ newline \n tab \t bell \x07", "日本語 ü \u2028"}, "/tmp/ünï"},
      {{std::string(std::size_t{60} * 1024, 'a')}, "/"},
  });
  for (const auto& message : cases) {
    const auto frame = encode_launch_message(message);
    ASSERT_TRUE(frame.ok()) << frame.error().message;
    const auto decoded = decode_launch_message(*frame);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(*decoded, message);
  }
}

TEST(SingleInstanceProtocol, ThePrefixIsTheBigEndianPayloadLength) {
  // The payload is 10 + 300 + 12 = 322 bytes, so the prefix is 00 00 01 42. The payload also shows
  // that args is written before cwd, with no spaces.
  const auto frame = encode_launch_message(LaunchMessage{{std::string(300, 'a')}, "/"});
  ASSERT_TRUE(frame.ok());
  const std::string payload = frame->substr(LENGTH_PREFIX_SIZE);
  EXPECT_EQ(payload, R"({"args":[")" + std::string(300, 'a') + R"("],"cwd":"/"})");
  EXPECT_EQ(frame->substr(0, LENGTH_PREFIX_SIZE),
            (std::string{'\0', '\0', static_cast<char>(payload.size() >> 8),
                         static_cast<char>(payload.size() & 0xff)}));
}

TEST(SingleInstanceProtocol, BytesThatAreNotUtf8AreReplacedRatherThanRefused) {
  // Linux arguments are bytes; a launch with a stray Latin-1 byte must still get through.
  const auto frame = encode_launch_message(LaunchMessage{{"caf\xe9"}, "/"});
  ASSERT_TRUE(frame.ok());
  const auto decoded = decode_launch_message(*frame);
  ASSERT_TRUE(decoded.ok());
  // The stray byte comes back as the UTF-8 replacement character instead of failing the encode.
  EXPECT_EQ(decoded->args.at(0), "caf\xef\xbf\xbd");
}

TEST(SingleInstanceProtocol, AnOversizedLaunchIsNotEncoded) {
  // An argument of MAX_PAYLOAD_SIZE bytes is over the cap once the JSON around it is added, so
  // encoding is refused rather than cut short.
  const auto frame =
      encode_launch_message(LaunchMessage{{std::string(MAX_PAYLOAD_SIZE, 'x')}, "/"});
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error().kind, ErrorKind::invalid_input);
}

// Story: more than 64 KiB of arguments made the second copy abort instead of handing over.
TEST(SingleInstanceProtocol, AnOversizedLaunchIsCutToWhatTheRunningCopyNeeds) {
  const std::string exe = "/usr/bin/ostrevan-desktop";
  const std::string callback = "ostrevan://auth/callback?code=c";
  const std::string big(std::size_t{40} * 1024, 'b');
  const std::string small = "--small";
  const auto is_callback = [](std::string_view arg) { return arg.starts_with("ostrevan:"); };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> forwarded;
  };
  // 1200 arguments of 60 bytes make 72000 bytes, more than the 65536-byte cap. The callback at the
  // end can therefore stay only if earlier arguments are dropped.
  const std::vector<std::string> many(1200, std::string(60, 'm'));
  std::vector<std::string> flood{exe};
  flood.insert(flood.end(), many.begin(), many.end());
  flood.push_back(callback);
  // Only the second 40 KiB argument fails to fit, so it alone is dropped and the rest keep their
  // order. A callback is kept ahead of an earlier big argument, unless it cannot fit by itself.
  const auto cases = std::to_array<Case>({
      {"fits: unchanged", {exe, small, callback}, {exe, small, callback}},
      {"a big argument that does not fit goes, the rest in order",
       {exe, big, small, big, callback},
       {exe, big, small, callback}},
      {"the callback wins over earlier arguments", flood, {}},
      {"the callback goes before an earlier argument",
       {exe, big, "ostrevan:" + big},
       {exe, "ostrevan:" + big}},
      {"a callback that cannot fit goes too",
       {exe, small, "ostrevan:" + std::string(std::size_t{70} * 1024, 'c')},
       {exe, small}},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LaunchMessage launch{c.args, "/home/u"};
    const FittedLaunch fitted = fit_launch_message(launch, is_callback);
    auto frame = encode_launch_message(fitted.message);
    ASSERT_TRUE(frame.ok()) << frame.error().message;
    EXPECT_EQ(fitted.message.cwd, "/home/u");
    // dropped counts the removed arguments, so kept plus dropped always equals the input count.
    EXPECT_EQ(fitted.dropped + fitted.message.args.size(), c.args.size());
    ASSERT_FALSE(fitted.message.args.empty());
    EXPECT_EQ(fitted.message.args.front(), exe);
    if (!c.forwarded.empty()) {
      EXPECT_EQ(fitted.message.args, c.forwarded);
    } else {
      // The callback stays although the arguments before it fill the frame.
      EXPECT_NE(std::find(fitted.message.args.begin(), fitted.message.args.end(), callback),
                fitted.message.args.end());
      EXPECT_GT(fitted.dropped, 0U);
      // The kept arguments fill the frame to within 100 bytes of the cap.
      EXPECT_GT(frame->size(), MAX_PAYLOAD_SIZE - 100);
    }
  }
}

TEST(SingleInstanceProtocol, BadFramesAreRefused) {
  const std::string valid = R"({"args":["a"],"cwd":"/"})";
  struct Case {
    const char* what;
    std::string frame;
  };
  const auto cases = std::to_array<Case>({
      {"nothing", ""},
      {"a cut prefix", std::string("\0\0", 2)},
      {"an empty payload", frame_of("")},
      {"a payload over the cap", frame_of(std::string(MAX_PAYLOAD_SIZE + 1, ' '))},
      {"a prefix announcing 4 GiB", frame_of(valid, 0xffffffffu)},
      {"a truncated payload", frame_of(valid, valid.size() + 1).substr(0, 4 + valid.size())},
      {"trailing bytes", frame_of(valid, valid.size()) + "x"},
      {"not JSON", frame_of("args=a")},
      {"cut JSON", frame_of(valid.substr(0, 10))},
      {"a JSON array", frame_of(R"([["a"],"/"])")},
      {"no args", frame_of(R"({"cwd":"/"})")},
      {"no cwd", frame_of(R"({"args":[]})")},
      {"args not an array", frame_of(R"({"args":"a","cwd":"/"})")},
      {"an argument that is a number", frame_of(R"({"args":["a",1],"cwd":"/"})")},
      {"cwd not a string", frame_of(R"({"args":[],"cwd":null})")},
  });
  // The untouched payload decodes, so each refusal below comes from that case's one defect.
  ASSERT_TRUE(decode_launch_message(frame_of(valid)).ok());
  for (const auto& c : cases) {
    const auto decoded = decode_launch_message(c.frame);
    ASSERT_FALSE(decoded.ok()) << c.what;
    EXPECT_EQ(decoded.error().kind, ErrorKind::invalid_input) << c.what;
  }
}

TEST(SingleInstanceProtocol, PrefixLimitsAreCheckedBeforeAnyPayloadIsRead) {
  // A zero length is refused from the prefix alone, before any payload is read.
  EXPECT_FALSE(decode_length_prefix({0, 0, 0, 0}).ok());
  EXPECT_FALSE(decode_length_prefix({0, 1, 0, 1}).ok());  // MAX_PAYLOAD_SIZE + 1
  // 00 01 00 00 is 65536. It is accepted and equals MAX_PAYLOAD_SIZE, so the cap is inclusive.
  const auto at_cap = decode_length_prefix({0, 1, 0, 0});
  ASSERT_TRUE(at_cap.ok());
  EXPECT_EQ(*at_cap, MAX_PAYLOAD_SIZE);
}

}  // namespace
