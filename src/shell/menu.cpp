/*
 * Builds the application's menu bar and turns the three custom menu items into scripts run in the
 * main window. build_app_menu creates each submenu through the platform builders and installs the
 * bar only when every step succeeded. The items made with the MENU_PREFERENCES, MENU_RELOAD and
 * MENU_HELP ids are the ones handle_menu_event matches. A page address reaches the window as a
 * window.location.assign call whose argument append_escaped has escaped.
 */
#include "ostrevan/shell/menu.h"

#include "ostrevan/config/main_window.h"
#include "ostrevan/settings.h"
#include "ostrevan/shell/setup.h"

namespace ostrevan::shell {
namespace {

using platform::Result;
using platform::StandardItem;
using platform::Submenu;
using platform::submenu_builder_new;

// Takes a Preferences item that is already built, so the caller handles that item's builder error;
// the item is moved into the submenu.
Result<Submenu> application_menu(platform::MenuItem preferences) {
  return submenu_builder_new("Ostrevan")
      .about(platform::AboutMetadata{std::string(MAIN_WINDOW_TITLE)})
      .separator()
      .item(std::move(preferences))
      .separator()
      .standard(StandardItem::services)
      .separator()
      .standard(StandardItem::hide)
      .standard(StandardItem::hide_others)
      .standard(StandardItem::show_all)
      .separator()
      .standard(StandardItem::quit)
      .build();
}

Result<Submenu> edit_menu() {
  return submenu_builder_new("Edit")
      .standard(StandardItem::undo)
      .standard(StandardItem::redo)
      .separator()
      .standard(StandardItem::cut)
      .standard(StandardItem::copy)
      .standard(StandardItem::paste)
      .standard(StandardItem::select_all)
      .build();
}

Result<Submenu> window_menu() {
  return submenu_builder_new("Window")
      .standard(StandardItem::minimize)
      .standard(StandardItem::maximize)
      .separator()
      .standard(StandardItem::close_window)
      .build();
}

// Whatever the address holds stays inside the literal: nothing in it can end the string or the
// line.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The byte is read as unsigned so bytes of 0x80 and above are never negative; they reach the
    // three-byte check or are copied as they are.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\' || byte == '\'') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7f) {
      // Controls and DEL become a two-digit hex escape: a newline, 0x0a, is written as \x0a from
      // kHex[0] and kHex[10].
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else if (text.substr(i, 3) == "\u2028" || text.substr(i, 3) == "\u2029") {
      // U+2028 and U+2029 take three bytes in UTF-8 and end a line in JavaScript source, so each
      // is written as a six-character escape. i += 2 plus the loop's increment steps over the
      // whole sequence.
      out += text.substr(i, 3) == "\u2028" ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(byte);
    }
  }
}

}  // namespace

std::string open_page_script(std::string_view address) {
  // No guard for a missing function: Location's assign cannot be removed or replaced by a page.
  std::string script = "window.location.assign('";
  // The address goes between single quotes, which is why append_escaped escapes the quote and the
  // backslash.
  append_escaped(script, address);
  script += "')";
  return script;
}

Result<void> build_app_menu(const platform::ApplicationHandle& app) {
  auto preferences =
      platform::menu_item_builder_with_id(std::string(MENU_PREFERENCES), "Preferences\u2026")
          .accelerator("CmdOrCtrl+,")
          .build();
  // Each result is checked as soon as it is built. The first failure is returned and no menu is
  // installed.
  if (!preferences) return preferences.error();
  auto application = application_menu(std::move(preferences.value()));
  if (!application) return application.error();
  auto file = submenu_builder_new("File").standard(StandardItem::close_window).build();
  if (!file) return file.error();
  auto edit = edit_menu();
  if (!edit) return edit.error();
  auto reload = platform::menu_item_builder_with_id(std::string(MENU_RELOAD), "Reload")
                    .accelerator("CmdOrCtrl+R")
                    .build();
  if (!reload) return reload.error();
  auto view = submenu_builder_new("View")
                  .item(std::move(reload.value()))
                  .separator()
                  .standard(StandardItem::fullscreen)
                  .build();
  if (!view) return view.error();
  auto window = window_menu();
  if (!window) return window.error();
  auto help_item =
      platform::menu_item_builder_with_id(std::string(MENU_HELP), "Ostrevan Help").build();
  if (!help_item) return help_item.error();
  auto help = submenu_builder_new("Help").item(std::move(help_item.value())).build();
  if (!help) return help.error();

  // The order of this list is the order of the submenus in the bar.
  auto menu = platform::menu_with_items({std::move(application.value()), std::move(file.value()),
                                         std::move(edit.value()), std::move(view.value()),
                                         std::move(window.value()), std::move(help.value())});
  if (!menu) return menu.error();
  auto installed = app.set_app_menu(std::move(menu.value()));
  if (!installed) return installed.error();
  return platform::success();
}

void handle_menu_event(const platform::ApplicationHandle& app, const platform::MenuEvent& event) {
  // Without a main window the event is dropped. Ids other than the three custom ones match no
  // branch and do nothing, and script results are ignored.
  auto window = app.window_by_label(config::MAIN_WINDOW_LABEL);
  if (!window) return;
  if (event.id == MENU_HELP) {
    (void)window->evaluate_script(open_page_script(settings::help_page_url));
  } else if (event.id == MENU_PREFERENCES) {
    (void)window->evaluate_script(open_page_script(settings::settings_page_url));
  } else if (event.id == MENU_RELOAD) {
    (void)window->evaluate_script("window.location.reload()");
  }
}

}  // namespace ostrevan::shell
