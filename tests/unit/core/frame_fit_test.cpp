// Where the client may put a window's frame on a work area: on a screen smaller than the window,
// the title bar and the menu bar must stay where the user can reach them.
#include "core/frame_fit.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::WorkArea;

// The main window as built (1440x900 page, a 25 px menu bar on top, 1024x768 page at least) in an
// openbox frame of 1 px sides and a 22 px title bar.
constexpr PhysicalSize BUILT{1440, 925};
constexpr PhysicalSize MINIMUM{1024, 793};
constexpr PhysicalSize FRAME{2, 23};

// Story: on a 1366x768 screen the first start kept its 1440x925 size and was centred to
// (-37,-71), title bar and menu bar above the screen.
TEST(FrameFit, ASizeTheAreaCannotHoldShrinksToItButNotBelowTheMinimum) {
  // The built window in its openbox frame unless a case says otherwise.
  struct Case {
    const char* name;
    WorkArea area;
    PhysicalSize expected;
    PhysicalSize inner = BUILT;
    PhysicalSize minimum = MINIMUM;
    PhysicalSize decorations = FRAME;
  };
  const std::vector<Case> cases = {
      {"fits a full HD work area under a top bar", {0, 27, 1920, 1053}, BUILT},
      {"fits exactly, frame included", {0, 0, 1442, 948}, BUILT},
      {"one pixel too tall", {0, 0, 1442, 947}, {1440, 924}},
      {"1366x768: the width shrinks, the height stops at the minimum",
       {0, 0, 1366, 768},
       {1364, 793}},
      {"1280x720", {0, 0, 1280, 720}, {1278, 793}},
      {"1600x900: only the height shrinks", {0, 0, 1600, 900}, {1440, 877}},
      {"an area smaller than the minimum both ways", {0, 0, 800, 600}, MINIMUM},
      {.name = "decorations larger than the area",
       .area = {0, 0, 1, 1},
       .expected = MINIMUM,
       .decorations = {50, 50}},
      {.name = "no minimum and no room",
       .area = {0, 0, 10, 10},
       .expected = {0, 0},
       .minimum = {0, 0},
       .decorations = {20, 20}},
      {"an area offset to the left of the primary", {-1366, 0, 1366, 768}, {1364, 793}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::shrink_to_area(c.area, c.inner, c.minimum, c.decorations), c.expected)
        << c.name;
  }
}

TEST(FrameFit, ACentredFrameLargerThanTheAreaKeepsItsTopLeftOnIt) {
  constexpr int LARGEST = std::numeric_limits<int>::max();
  struct Case {
    const char* name;
    WorkArea area;
    PhysicalSize frame;
    PhysicalPosition expected;
  };
  const std::vector<Case> cases = {
      {"fits: centred in the work area", {0, 27, 1920, 1053}, {1442, 948}, {239, 79}},
      {"odd free space rounds towards the top-left", {0, 0, 101, 101}, {100, 100}, {0, 0}},
      {"wider and taller than the area", {0, 0, 1366, 768}, {1442, 948}, {0, 0}},
      {"only taller: centred across, at the top", {0, 0, 1366, 768}, {1200, 816}, {83, 0}},
      {"only wider: at the left, centred down", {0, 0, 1280, 720}, {1300, 600}, {0, 60}},
      {"an area with a panel on the left and on top", {64, 32, 1302, 736}, {1366, 816}, {64, 32}},
      {"a monitor left of the primary", {-1920, 0, 1920, 1080}, {1000, 700}, {-1460, 190}},
      {"an area at the far right saturates",
       {LARGEST - 10, 0, 4000, 100},
       {100, 100},
       {LARGEST, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::centre_frame_in_area(c.area, c.frame), c.expected) << c.name;
  }
}

TEST(FrameFit, AKeptFrameMovesOnlyAsFarAsTheAreaNeeds) {
  const WorkArea laptop{0, 0, 1366, 768};
  const WorkArea panels{64, 32, 1302, 736};
  struct Case {
    const char* name;
    WorkArea area;
    PhysicalPosition at;
    PhysicalSize frame;
    PhysicalPosition expected;
  };
  const std::vector<Case> cases = {
      {"inside: stays", laptop, {100, 50}, {800, 600}, {100, 50}},
      {"against the bottom-right corner: stays", laptop, {566, 168}, {800, 600}, {566, 168}},
      {"off the left and the top", laptop, {-37, -71}, {800, 600}, {0, 0}},
      {"off the right and the bottom", laptop, {900, 400}, {800, 600}, {566, 168}},
      {"larger than the area: its corner", laptop, {-37, -71}, {1442, 948}, {0, 0}},
      {"larger, placed far right: its corner", laptop, {500, 300}, {1442, 948}, {0, 0}},
      {"only taller: across as asked, at the top", laptop, {100, 40}, {1000, 816}, {100, 0}},
      {"under the panels", panels, {0, 0}, {800, 600}, {64, 32}},
      {"past the panels' area", panels, {1000, 600}, {800, 600}, {566, 168}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::keep_frame_in_area(c.area, c.at, c.frame), c.expected) << c.name;
  }
}

}  // namespace
