// The application menu as data: the client builds it with these builders, a backend renders it.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace platform {

// A parsed key equivalent such as "CmdOrCtrl+,". `primary` is Command on macOS, Ctrl elsewhere.
struct Accelerator {
  bool primary = false;
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
  bool super = false;
  std::string key;  // one printable character in lower case, or a named key ("F5", "Enter")

  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

Result<Accelerator> parse_accelerator(std::string_view text);

enum class StandardItem {
  about,
  services,
  hide,
  hide_others,
  show_all,
  quit,
  close_window,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  fullscreen,
  minimize,
  maximize,
};

struct AboutMetadata {
  std::optional<std::string> name;
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<Accelerator> accelerator;
};

struct StandardEntry {
  StandardItem kind;
  AboutMetadata about;  // only for StandardItem::about
};

struct Separator {};

using MenuEntry = std::variant<MenuItem, StandardEntry, Separator>;

struct Submenu {
  std::string title;
  bool enabled = true;
  std::vector<MenuEntry> entries;
};

struct Menu {
  std::vector<Submenu> submenus;
};

class MenuItemBuilder {
 public:
  MenuItemBuilder(std::string id, std::string text);
  MenuItemBuilder& accelerator(std::string text);
  // Parses the key equivalent; an unknown key or modifier is an error.
  Result<MenuItem> build() const;

 private:
  MenuItem item_;
  std::optional<std::string> accelerator_text_;
};

MenuItemBuilder menu_item_builder_with_id(std::string id, std::string text);

// Collects a submenu's entries. A standard item that cannot be made is recorded as an error, and
// `build` then fails with the first one.
class SubmenuBuilder {
 public:
  explicit SubmenuBuilder(std::string title);
  SubmenuBuilder& item(MenuItem item);
  SubmenuBuilder& separator();
  SubmenuBuilder& standard(StandardItem kind);
  SubmenuBuilder& about(AboutMetadata metadata);
  SubmenuBuilder& error(Error error);
  Result<Submenu> build() const;

 private:
  Submenu submenu_;
  std::optional<Error> first_error_;
};

SubmenuBuilder submenu_builder_new(std::string title);
Result<Menu> menu_with_items(std::vector<Submenu> submenus);

// A menu event carries the chosen item's id.
struct MenuEvent {
  std::string id;
};

}  // namespace platform
