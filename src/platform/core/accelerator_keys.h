// The named keys of the accelerator grammar, in one list: the name an accelerator is written with
// (any case). Each backend maps the names to its toolkit's keys and checks at compile time that
// it maps every one.
#pragma once

#include <array>
#include <string_view>

namespace platform {

inline constexpr std::array<std::string_view, 14> NAMED_KEYS{
    "Enter", "Tab",    "Space",    "Backspace", "Delete", "Escape", "Home",
    "End",   "PageUp", "PageDown", "Up",        "Down",   "Left",   "Right",
};

}  // namespace platform
