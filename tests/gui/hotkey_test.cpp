// System-wide hot keys on a real X server: keys typed through XTEST as a keyboard would, another
// client holding a key, lock keys, auto-repeat and the release of a key whose modifier went
// first.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app_fixture.h"
#include "platform/services.h"

// Last: Xlib defines None, Bool and Status as macros, which other headers use as names.
#include <X11/Xlib.h>

namespace gui_test {
namespace {

using platform::HotKeyBinding;
using platform::ShortcutState;

const HotKeyBinding search =
    platform::make_hot_key(platform::HOT_KEY_COMMAND, platform::HOT_KEY_SLASH);
const HotKeyBinding voice = platform::make_hot_key(
    platform::HOT_KEY_COMMAND | platform::HOT_KEY_SHIFT, platform::HOT_KEY_SLASH);
// Where the US "/" sits on the server's evdev keymap, and Super_L's modifier there.
constexpr unsigned kSlashKeyCode = 61;
constexpr unsigned kSuper = Mod4Mask;

using Events = std::vector<std::pair<HotKeyBinding, ShortcutState>>;

// Another X client, on a connection of its own, as a desktop's own shortcut daemon would be.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(&OtherClient::on_error); }
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  // True when the server let this client grab the key with these modifiers.
  bool grab(unsigned modifiers) {
    errors_ = 0;
    XGrabKey(display_, kSlashKeyCode, modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
    return errors_ == 0;
  }

 private:
  static int on_error(Display*, XErrorEvent*) {
    ++errors_;
    return 0;
  }
  static inline int errors_ = 0;
  Display* display_;
};

class HotKeyTest : public AppFixture {
 protected:
  void SetUp() override { pages_.add("/index.html", "<!doctype html><title>h</title>"); }

  void start_with_service() {
    start();
    auto service =
        platform::GlobalShortcutBuilder()
            .with_handler([this](const platform::ApplicationHandle&, const HotKeyBinding& key,
                                 ShortcutState state) { events_.emplace_back(key, state); })
            .plugin_builder_build();
    ASSERT_TRUE(app().app_add_plugin(std::move(service)).ok());
  }

  bool events_reach(std::size_t count) {
    return pump_until([&] { return events_.size() >= count; });
  }

  Events events_;
};

TEST_F(HotKeyTest, PressAndReleaseOfEachKeyReachTheHandlerWhateverTheLockKeys) {
  start_with_service();
  ASSERT_TRUE(platform::register_global_shortcut(app(), search).ok());
  ASSERT_TRUE(platform::register_global_shortcut(app(), voice).ok());
  run_command({"xdotool", "key", "super+61"});
  ASSERT_TRUE(events_reach(2));
  run_command({"xdotool", "key", "super+shift+61"});
  ASSERT_TRUE(events_reach(4));
  run_command({"xdotool", "key", "Num_Lock", "Caps_Lock", "super+61", "Num_Lock", "Caps_Lock"});
  ASSERT_TRUE(events_reach(6));
  EXPECT_EQ(events_, (Events{{search, ShortcutState::pressed},
                             {search, ShortcutState::released},
                             {voice, ShortcutState::pressed},
                             {voice, ShortcutState::released},
                             {search, ShortcutState::pressed},
                             {search, ShortcutState::released}}));
}

TEST_F(HotKeyTest, AHeldKeyRepeatsPressesOnlyAndItsReleaseCountsWithSuperLetGoFirst) {
  start_with_service();
  ASSERT_TRUE(platform::register_global_shortcut(app(), search).ok());
  run_command({"xdotool", "keydown", "super", "keydown", "61"});
  // The server repeats a held key after its delay; three presses show repeats arrived.
  ASSERT_TRUE(events_reach(3));
  run_command({"xdotool", "keyup", "super", "keyup", "61"});
  ASSERT_TRUE(pump_until([&] { return events_.back().second == ShortcutState::released; }));
  for (std::size_t i = 0; i + 1 < events_.size(); ++i) {
    EXPECT_EQ(events_[i], std::make_pair(search, ShortcutState::pressed)) << "event " << i;
  }
}

TEST_F(HotKeyTest, AKeyAnotherClientHoldsInOneVariantFailsAndLeavesNoGrabOfOurs) {
  OtherClient daemon;
  ASSERT_TRUE(daemon.grab(kSuper | LockMask | Mod2Mask));
  start_with_service();
  auto refused = platform::register_global_shortcut(app(), search);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, platform::ErrorKind::failed);
  // Our three variants were given back, so another client can take each of them.
  OtherClient later;
  for (unsigned lock : {0U, unsigned{LockMask}, unsigned{Mod2Mask}}) {
    EXPECT_TRUE(later.grab(kSuper | lock)) << "variant " << lock;
  }
  EXPECT_TRUE(platform::register_global_shortcut(app(), voice).ok()) << "the other key is free";
}

TEST_F(HotKeyTest, KeysAreGivenBackWhenTheApplicationExits) {
  start_with_service();
  ASSERT_TRUE(platform::register_global_shortcut(app(), search).ok());
  OtherClient daemon;
  EXPECT_FALSE(daemon.grab(kSuper)) << "ours while we run";
  app().exit(0);
  // The exit work runs on a later turn of the loop.
  EXPECT_TRUE(pump_until([&] { return daemon.grab(kSuper); }));
}

TEST_F(HotKeyTest, TheKeyIsFoundByPositionOnAnyLayout) {
  run_command({"setxkbmap", "de"});
  start_with_service();
  ASSERT_TRUE(platform::register_global_shortcut(app(), search).ok());
  // On this layout the key at the US "/" position carries "-", and "/" is Shift+7.
  run_command({"xdotool", "key", "super+61"});
  ASSERT_TRUE(events_reach(2));
  EXPECT_EQ(events_.front(), std::make_pair(search, ShortcutState::pressed));
  run_command({"setxkbmap", "us"});
}

}  // namespace
}  // namespace gui_test
