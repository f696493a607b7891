// GTK and X11 behaviour the backend works around, in one place. Each entry names the fault and
// when it can go.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::gtk::compat {

// Raises and focuses `window` with the timestamp of the event being handled. Window managers
// refuse a made-up or stale timestamp (focus-stealing prevention); with no current event GTK
// falls back to the last user time of the display.
void present(GtkWindow* window);

// A hot key's press reaches a filter on the root window, outside any GTK event, and GDK learns
// the user's last action time only from events on its own windows. Stamping the application's
// windows with the key's time makes it the display's user time, which `present` falls back to,
// so the window manager lets the raised window take focus.
void note_user_time(std::uint32_t x_time);

// The outer rectangle in GDK pixels. GDK rounds the frame under a fractional scale (an 800x600
// window with a 1,1,20,5 frame came back as 401x313 at scale 2); exact physical sizes would need
// the X geometry and _NET_FRAME_EXTENTS. Until a test needs more, the rounded value is used.
GdkRectangle frame_extents(GtkWindow* window);

// The work area of the monitor the window is on; before the window has a monitor, of the primary
// one, else of the first. None on a display without monitors.
std::optional<GdkRectangle> work_area_of(GtkWindow* window);

// Whether a load failed because a content rule of the view blocked it. WebKitGTK 2.50 reports
// that as a policy error whose code (104) its public enumeration does not name; the number can go
// once WebKitPolicyError names it.
bool is_blocked_by_content_rule(const GError* error);

// Menu labels are parsed for mnemonics; our texts are plain, so underscores are doubled.
std::string plain_menu_label(std::string_view text);

}  // namespace platform::gtk::compat
