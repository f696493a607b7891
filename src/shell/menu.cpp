#include "ostrevan/shell/menu.h"

#include "ostrevan/app_page/page_call.h"
#include "ostrevan/config/main_window.h"
#include "ostrevan/settings.h"
#include "ostrevan/shell/setup.h"
#include "platform/json.h"

namespace ostrevan::shell {
namespace {

using platform::Result;
using platform::StandardItem;
using platform::Submenu;
using platform::submenu_builder_new;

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

void open_page(const platform::AppWindow& window, std::string_view address) {
  auto literal = platform::write_json_string(address);
  if (!literal) return;
  (void)window.evaluate_script(app_page::page_call_script("location.assign", literal.value()));
}

}  // namespace

Result<void> build_app_menu(const platform::ApplicationHandle& app) {
  auto preferences =
      platform::menu_item_builder_with_id(std::string(MENU_PREFERENCES), "Preferences\u2026")
          .accelerator("CmdOrCtrl+,")
          .build();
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

  auto menu = platform::menu_with_items({std::move(application.value()), std::move(file.value()),
                                         std::move(edit.value()), std::move(view.value()),
                                         std::move(window.value()), std::move(help.value())});
  if (!menu) return menu.error();
  auto installed = app.set_app_menu(std::move(menu.value()));
  if (!installed) return installed.error();
  return platform::success();
}

void handle_menu_event(const platform::ApplicationHandle& app, const platform::MenuEvent& event) {
  auto window = app.window_by_label(config::MAIN_WINDOW_LABEL);
  if (!window) return;
  if (event.id == MENU_HELP) {
    open_page(*window, settings::help_page_url);
  } else if (event.id == MENU_PREFERENCES) {
    open_page(*window, settings::settings_page_url);
  } else if (event.id == MENU_RELOAD) {
    (void)window->evaluate_script("window.location.reload()");
  }
}

}  // namespace ostrevan::shell
