/*
 * Turns accelerator text such as "CmdOrCtrl+Shift+S" into an Accelerator, and builds menu items,
 * submenus and menu bars. Builders collect their parts and check them only in `build`. An
 * accelerator is parsed when the item is built, so a bad one surfaces as an error from `build`. A
 * submenu builder keeps the first error reported to it and returns it instead of the submenu.
 */
#include "platform/menu.h"

#include <cctype>
#include <utility>

#include "core/accelerator_keys.h"
#include "platform/ascii.h"

namespace platform {
namespace {

// Modifier names compare without case. "CmdOrCtrl" sets `primary`, which is kept apart from `ctrl`
// and `super`. An unknown name returns false, which makes the whole accelerator fail.
bool apply_modifier(std::string_view token, Accelerator& accel) {
  const std::string name = ascii_lowercase(token);
  if (name == "cmdorctrl" || name == "commandorcontrol") {
    accel.primary = true;
  } else if (name == "shift") {
    accel.shift = true;
  } else if (name == "alt" || name == "option") {
    accel.alt = true;
  } else if (name == "ctrl" || name == "control") {
    accel.ctrl = true;
  } else if (name == "super" || name == "cmd" || name == "command" || name == "meta") {
    accel.super = true;
  } else {
    return false;
  }
  return true;
}

std::optional<std::string> parse_key(std::string_view token) {
  // A single visible ASCII character is the key, lowercased, so "S" and "s" give the same
  // accelerator; space and control characters are refused.
  if (token.size() == 1) {
    auto c = static_cast<unsigned char>(token[0]);
    if (std::isgraph(c) == 0) return std::nullopt;
    return std::string(1, ascii_lower(static_cast<char>(c)));
  }
  const std::string name = ascii_lowercase(token);
  // Named keys match without case but return their listed spelling.
  for (std::string_view key : NAMED_KEYS) {
    if (ascii_lowercase(key) == name) return std::string(key);
  }
  // Function keys "F1" to "F24" in either case. "F" alone gives 0 and is refused, and "F25" is out
  // of range.
  if ((token[0] == 'F' || token[0] == 'f') && token.size() <= 3) {
    int number = 0;
    for (char c : token.substr(1)) {
      if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accel;
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // "+" separates tokens, except as the key itself ("CmdOrCtrl++").
  while (start <= text.size()) {
    // The search starts one past the token's start, so a '+' that begins a token belongs to it.
    // "CmdOrCtrl++" splits into "CmdOrCtrl" and "+". "Ctrl+" ends in an empty token.
    std::size_t plus = text.find('+', start == text.size() ? start : start + 1);
    if (plus == std::string_view::npos) plus = text.size();
    tokens.push_back(text.substr(start, plus - start));
    start = plus + 1;
    if (plus == text.size()) break;
  }
  // An empty last token means the text ended in a separator or was empty, so there is no key.
  if (tokens.empty() || tokens.back().empty()) {
    return make_error(ErrorKind::invalid_input, "accelerator without a key: " + std::string(text));
  }
  // Every token but the last must be a modifier; repeating one just sets the same flag again.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!apply_modifier(tokens[i], accel)) {
      return make_error(ErrorKind::invalid_input,
                        "unknown modifier in accelerator: " + std::string(text));
    }
  }
  auto key = parse_key(tokens.back());
  if (!key)
    return make_error(ErrorKind::invalid_input, "unknown key in accelerator: " + std::string(text));
  accel.key = std::move(*key);
  return accel;
}

MenuItemBuilder::MenuItemBuilder(std::string id, std::string text) {
  item_.id = std::move(id);
  item_.text = std::move(text);
}

MenuItemBuilder& MenuItemBuilder::accelerator(std::string text) {
  accelerator_text_ = std::move(text);
  return *this;
}

Result<MenuItem> MenuItemBuilder::build() const {
  // The stored item is copied, so build can be called again and the builder is left unchanged.
  MenuItem item = item_;
  if (accelerator_text_) {
    auto accel = parse_accelerator(*accelerator_text_);
    if (!accel) return accel.error();
    item.accelerator = std::move(accel.value());
  }
  return item;
}

MenuItemBuilder menu_item_builder_with_id(std::string id, std::string text) {
  return MenuItemBuilder(std::move(id), std::move(text));
}

SubmenuBuilder::SubmenuBuilder(std::string title) {
  submenu_.title = std::move(title);
}

SubmenuBuilder& SubmenuBuilder::item(MenuItem item) {
  submenu_.entries.emplace_back(std::move(item));
  return *this;
}
SubmenuBuilder& SubmenuBuilder::separator() {
  submenu_.entries.emplace_back(Separator{});
  return *this;
}
SubmenuBuilder& SubmenuBuilder::standard(StandardItem kind) {
  submenu_.entries.emplace_back(StandardEntry{kind, {}});
  return *this;
}
SubmenuBuilder& SubmenuBuilder::about(AboutMetadata metadata) {
  submenu_.entries.emplace_back(StandardEntry{StandardItem::about, std::move(metadata)});
  return *this;
}
SubmenuBuilder& SubmenuBuilder::error(Error error) {
  // Only the first reported error is kept; later ones are dropped.
  if (!first_error_) first_error_ = std::move(error);
  return *this;
}

Result<Submenu> SubmenuBuilder::build() const {
  if (first_error_) return *first_error_;
  return submenu_;
}

SubmenuBuilder submenu_builder_new(std::string title) {
  return SubmenuBuilder(std::move(title));
}

Result<Menu> menu_with_items(std::vector<Submenu> submenus) {
  // A menu bar with no submenu is refused here, before any backend renders it.
  if (submenus.empty()) return make_error(ErrorKind::invalid_input, "a menu bar needs a menu");
  return Menu{std::move(submenus)};
}

}  // namespace platform
