/*
 * Checks how key-equivalent text becomes an accelerator and how a failure in one menu item carries
 * up through its builders. In the parse table, "CmdOrCtrl" sets the primary modifier, letter keys
 * come back lowercase and named keys such as F4 keep their case, while unknown modifiers, unknown
 * key names, a missing key and empty text all fail.
 */
#include <gtest/gtest.h>

#include <array>

#include "platform/menu.h"

namespace platform {
namespace {

TEST(Accelerators, ParseTheKeyEquivalentsMenusUse) {
  struct Case {
    std::string_view text;
    bool ok;
    Accelerator expected;
  };
  const auto cases = std::to_array<Case>({
      {"CmdOrCtrl+,", true, {.primary = true, .key = ","}},
      {"CmdOrCtrl+R", true, {.primary = true, .key = "r"}},
      {"CmdOrCtrl+Shift+Z", true, {.primary = true, .shift = true, .key = "z"}},
      {"Alt+F4", true, {.alt = true, .key = "F4"}},
      {"CmdOrCtrl++", true, {.primary = true, .key = "+"}},
      {"CmdOrCtrl+", false, {}},
      {"Hyper+R", false, {}},
      {"CmdOrCtrl+Banana", false, {}},
      {"", false, {}},
  });
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    // Asserting first keeps value() from being read on a failed parse.
    ASSERT_EQ(parsed.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(parsed.value(), c.expected) << c.text;
    }
  }
}

TEST(MenuBuilders, AFailedItemFailsItsSubmenu) {
  auto item = menu_item_builder_with_id("x", "X").accelerator("Nope+Q").build();
  ASSERT_FALSE(item.ok());
  // Passing the item's error makes the build fail, although the quit item alone would succeed.
  auto submenu =
      submenu_builder_new("File").standard(StandardItem::quit).error(item.error()).build();
  ASSERT_FALSE(submenu.ok());
  EXPECT_EQ(submenu.error().message, item.error().message);
  // An empty item list is refused as well.
  EXPECT_FALSE(menu_with_items({}).ok());
}

}  // namespace
}  // namespace platform
