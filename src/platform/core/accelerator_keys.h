// The named keys of the accelerator grammar, in one table: the name an accelerator is written
// with (any case), and the X keysym name the GTK backend binds it to.
#pragma once

#include <array>
#include <string_view>

namespace platform {

struct NamedKey {
  std::string_view name;    // as `Accelerator::key` holds it
  std::string_view keysym;  // X11 keysym name
};

inline constexpr std::array NAMED_KEYS{
    NamedKey{"Enter", "Return"},        NamedKey{"Tab", "Tab"},       NamedKey{"Space", "space"},
    NamedKey{"Backspace", "BackSpace"}, NamedKey{"Delete", "Delete"}, NamedKey{"Escape", "Escape"},
    NamedKey{"Home", "Home"},           NamedKey{"End", "End"},       NamedKey{"PageUp", "Page_Up"},
    NamedKey{"PageDown", "Page_Down"},  NamedKey{"Up", "Up"},         NamedKey{"Down", "Down"},
    NamedKey{"Left", "Left"},           NamedKey{"Right", "Right"},
};

}  // namespace platform
