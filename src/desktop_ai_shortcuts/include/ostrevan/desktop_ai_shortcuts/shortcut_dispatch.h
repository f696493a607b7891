// One accepted press carried out on the main thread: the main window brought forward (centred on
// the monitor under the pointer when it is known), and a trusted page handed its request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrevan/desktop_ai_shortcuts/shortcut_handler.h"
#include "platform/app.h"
#include "platform/monitor.h"
#include "platform/window.h"

namespace ostrevan::shortcuts {

inline constexpr std::string_view DESKTOP_SHORTCUT_FUNCTION = "__ostrevanDesktopShortcut";

// The ids of the requests sent in this run: 1, 2, 3... across both kinds.
extern std::atomic<std::uint64_t> desktop_shortcut_counter;

void dispatch_desktop_shortcut(const platform::ApplicationHandle& app,
                               const std::optional<platform::MonitorInfo>& monitor,
                               DesktopShortcutKind kind);

// Only the hosted application over https may be handed a request.
bool is_trusted_page_url(const platform::AppWindow& window);
bool is_trusted_page_url(std::string_view url);

// The outer top-left corner that centres a window of outer size `window` in `area`; a window
// larger than the area goes to its top or left edge.
platform::PhysicalPosition centre_in_work_area(const platform::WorkArea& area,
                                               platform::PhysicalSize window);

// Milliseconds since the Unix epoch, rounded down; 0 before the epoch.
std::uint64_t epoch_milliseconds(std::chrono::system_clock::time_point now);

// The compact JSON text of the request: {"at":…,"id":…,"kind":"…"}.
std::string desktop_shortcut_request_json(std::uint64_t at, std::uint64_t id,
                                          DesktopShortcutKind kind);

}  // namespace ostrevan::shortcuts
