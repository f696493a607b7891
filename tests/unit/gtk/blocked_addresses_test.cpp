// How long the frame guard keeps an address blocked, on a clock the test sets: by time after its
// decision, not by how many addresses came after it.
#include "gtk/blocked_addresses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using platform::gtk::BlockedAddresses;
using std::chrono::seconds;

constexpr auto KEEP = seconds(30);
const BlockedAddresses::Clock::time_point T0{seconds(1000)};

std::string frame(int n) {
  return "https://www.ostrevan.app/app?desktop_auth=1&n=" + std::to_string(n);
}

// One refused frame load: a decision waits for the address, then is taken.
void refuse(BlockedAddresses& book, const std::string& uri,
            BlockedAddresses::Clock::time_point at) {
  book.wait_for(uri, at);
  book.decided(uri, at);
}

TEST(BlockedAddresses, AnAddressStaysForItsTimeAfterItsDecisionWhateverBurstFollows) {
  BlockedAddresses book(KEEP, 4, 64);
  const std::string sign_in = "https://www.ostrevan.app/app?desktop_auth=1";
  refuse(book, sign_in, T0);
  // A burst far past the usual number, while the main frame's blocked load has not reported.
  for (int n = 0; n < 40; ++n) refuse(book, frame(n), T0 + seconds(1));
  EXPECT_TRUE(book.contains(sign_in));
  EXPECT_EQ(book.addresses().size(), 41U);

  // Once its time is up it may make room, oldest decision first, down to the usual number.
  refuse(book, frame(100), T0 + KEEP);
  EXPECT_FALSE(book.contains(sign_in));
  EXPECT_EQ(book.addresses().size(), 41U);
  refuse(book, frame(101), T0 + seconds(1) + KEEP);
  EXPECT_EQ(book.addresses(),
            (std::vector<std::string>{frame(38), frame(39), frame(100), frame(101)}));
}

TEST(BlockedAddresses, ADecisionTakenAgainStartsTheTimeAgain) {
  BlockedAddresses book(KEEP, 1, 64);
  refuse(book, frame(0), T0);
  refuse(book, frame(0), T0 + seconds(20));
  refuse(book, frame(1), T0 + seconds(40));
  EXPECT_TRUE(book.contains(frame(0)));
  refuse(book, frame(2), T0 + seconds(50));
  EXPECT_FALSE(book.contains(frame(0)));
}

TEST(BlockedAddresses, PastTheHardCapRecentOnesGoButNeverOneADecisionWaitsFor) {
  BlockedAddresses book(KEEP, 2, 4);
  book.wait_for(frame(0), T0);  // its decision is still held
  for (int n = 1; n <= 10; ++n) refuse(book, frame(n), T0 + seconds(n));
  EXPECT_EQ(book.addresses(), (std::vector<std::string>{frame(0), frame(8), frame(9), frame(10)}));
  // Held decisions are never dropped, even when they alone pass the cap.
  for (int n = 20; n < 26; ++n) book.wait_for(frame(n), T0 + seconds(11));
  EXPECT_TRUE(book.contains(frame(0)));
  for (int n = 20; n < 26; ++n) EXPECT_TRUE(book.contains(frame(n)));
}

}  // namespace
