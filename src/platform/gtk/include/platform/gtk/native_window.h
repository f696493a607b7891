// What a window's native handle is on the real backend: its GTK toplevel.
#pragma once

// GTK's own declaration, repeated so this header needs no GTK include path.
// NOLINTNEXTLINE(modernize-use-using,bugprone-reserved-identifier)
typedef struct _GtkWindow GtkWindow;

namespace platform {

struct NativeWindow {
  GtkWindow* window = nullptr;
};

}  // namespace platform
