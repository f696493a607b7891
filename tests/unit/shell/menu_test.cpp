/*
 * Tests the application menu: the six submenus built and installed on the in-memory backend, that
 * a menu event acts only for three exact ids by evaluating a navigation script in the main window,
 * and how open_page_script quotes an address in a single-quoted script literal. The outline helper
 * flattens each submenu into one comparable line, so the whole menu is checked in one equality.
 */
#include "ostrevan/shell/menu.h"

#include <gtest/gtest.h>

#include "ostrevan/settings.h"
#include "shell_fixture.h"

namespace ostrevan::shell {
namespace {

namespace memory = platform::memory;
using platform::StandardItem;

// A readable outline of a menu: "title: entry, entry, ..." per submenu.
std::vector<std::string> outline(const platform::Menu& menu) {
  // Maps each StandardItem to the label used in the outline. The final "?" is reached only for a
  // value outside the listed enumerators.
  auto standard_name = [](StandardItem kind) -> std::string {
    switch (kind) {
      case StandardItem::about:
        return "About";
      case StandardItem::services:
        return "Services";
      case StandardItem::hide:
        return "Hide";
      case StandardItem::hide_others:
        return "Hide Others";
      case StandardItem::show_all:
        return "Show All";
      case StandardItem::quit:
        return "Quit";
      case StandardItem::close_window:
        return "Close Window";
      case StandardItem::undo:
        return "Undo";
      case StandardItem::redo:
        return "Redo";
      case StandardItem::cut:
        return "Cut";
      case StandardItem::copy:
        return "Copy";
      case StandardItem::paste:
        return "Paste";
      case StandardItem::select_all:
        return "Select All";
      case StandardItem::fullscreen:
        return "Toggle Full Screen";
      case StandardItem::minimize:
        return "Minimize";
      case StandardItem::maximize:
        return "Zoom";
    }
    return "?";
  };
  std::vector<std::string> lines;
  // Each submenu becomes "Title:" followed by its entries, each ending in a comma. An item shows
  // as "[id] text", a standard entry as its label, and any other alternative as "-", which in the
  // expected outline sits where separators go.
  for (const auto& submenu : menu.submenus) {
    std::string line = submenu.title + ":";
    for (const auto& entry : submenu.entries) {
      if (const auto* item = std::get_if<platform::MenuItem>(&entry)) {
        line += " [" + item->id + "] " + item->text + ",";
      } else if (const auto* standard = std::get_if<platform::StandardEntry>(&entry)) {
        line += " " + standard_name(standard->kind) + ",";
      } else {
        line += " -,";
      }
    }
    lines.push_back(line);
  }
  return lines;
}

class MenuTest : public testing::ShellFixture {};

TEST_F(MenuTest, InstallsTheSixMenus) {
  ASSERT_TRUE(build_app_menu(handle()).ok());
  const auto& menu = backend().installed_menu();
  ASSERT_TRUE(menu.has_value());
  const std::string app_menu =
      "Ostrevan: About, -, [preferences] Preferences\u2026, -, Services, -, Hide, Hide Others, "
      "Show All, -, Quit,";
  EXPECT_EQ(outline(*menu), (std::vector<std::string>{
                                app_menu,
                                "File: Close Window,",
                                "Edit: Undo, Redo, -, Cut, Copy, Paste, Select All,",
                                "View: [reload] Reload, -, Toggle Full Screen,",
                                "Window: Minimize, Zoom, -, Close Window,",
                                "Help: [help] Ostrevan Help,",
                            }));
  // The indices follow the outline: submenu 0 is the application menu, whose entry 1 is a
  // separator, so Preferences is entry 2. Submenu 3 is View and submenu 5 is Help.
  const auto& about = std::get<platform::StandardEntry>(menu->submenus[0].entries[0]);
  EXPECT_EQ(about.about.name, "Ostrevan");
  const auto& preferences = std::get<platform::MenuItem>(menu->submenus[0].entries[2]);
  // primary with key "," for Preferences and "r" for Reload. Help has no accelerator at all.
  EXPECT_EQ(preferences.accelerator, (platform::Accelerator{.primary = true, .key = ","}));
  const auto& reload = std::get<platform::MenuItem>(menu->submenus[3].entries[0]);
  EXPECT_EQ(reload.accelerator, (platform::Accelerator{.primary = true, .key = "r"}));
  const auto& help = std::get<platform::MenuItem>(menu->submenus[5].entries[0]);
  EXPECT_FALSE(help.accelerator.has_value());
}

TEST_F(MenuTest, OnlyTheThreeOwnIdsAct) {
  struct Case {
    std::string id;
    std::optional<std::string> script;
  };
  // Only exact ids act. Help and Preferences assign the settings URLs inside single quotes, and
  // Reload reloads. A different letter case, a trailing space, the empty id, "quit" and an id with
  // a trailing NUL all evaluate nothing.
  const std::vector<Case> cases = {
      {"help", "window.location.assign('" + std::string(settings::help_page_url) + "')"},
      {"preferences", "window.location.assign('" + std::string(settings::settings_page_url) + "')"},
      {"reload", "window.location.reload()"},
      {"Help", std::nullopt},
      {"reload ", std::nullopt},
      {"", std::nullopt},
      {"quit", std::nullopt},
      {std::string("preferences\0", 12), std::nullopt},
  };
  for (const auto& c : cases) {
    main_record().scripts.clear();
    handle_menu_event(handle(), platform::MenuEvent{c.id});
    if (c.script) {
      EXPECT_EQ(main_record().scripts, std::vector<std::string>{*c.script}) << c.id;
    } else {
      EXPECT_TRUE(main_record().scripts.empty()) << c.id;
    }
  }
}

TEST(OpenPageScript, NothingInTheAddressEndsTheLiteral) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://www.ostrevan.app/help", "window.location.assign('https://www.ostrevan.app/help')"},
      {"a'b", R"(window.location.assign('a\'b'))"},
      {R"(a\b)", R"(window.location.assign('a\\b'))"},
      {"a\nb\rc\x7f", R"(window.location.assign('a\x0ab\x0dc\x7f'))"},
      {"a\u2028b\u2029c\u00e9", "window.location.assign('a\\u2028b\\u2029c\u00e9')"},
      {R"(');alert(1);//)", R"(window.location.assign('\');alert(1);//'))"},
  };
  for (const auto& [address, script] : cases) EXPECT_EQ(open_page_script(address), script);
}

TEST_F(MenuTest, NothingHappensWithoutTheMainWindow) {
  close_main_window();
  // None of the three acting ids records a script once the main window is closed.
  for (const char* id : {"help", "preferences", "reload"})
    handle_menu_event(handle(), platform::MenuEvent{id});
  EXPECT_TRUE(main_record().scripts.empty());
}

TEST_F(MenuTest, AFailedEvaluationIsDroppedSilently) {
  // The failing evaluation is still attempted and recorded once. handle_menu_event neither retries
  // nor reports it.
  backend().faults().fail_evaluate_script = true;
  handle_menu_event(handle(), platform::MenuEvent{"reload"});
  EXPECT_EQ(main_record().scripts.size(), 1U);
}

}  // namespace
}  // namespace ostrevan::shell
