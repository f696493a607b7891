/*
 * Hangs the backend state on the default GDK display as object data under one key, so every entry
 * point finds it through backend_state without a global of our own; attach stores the pointer,
 * detach clears it, and a missing display or key reads as null.
 */
#include "state.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cassert>

#include "hotkey.h"
#include "menu.h"
#include "webview.h"

namespace platform::gtk {
namespace {

constexpr const char* kStateKey = "ostrevan-backend-state";

}  // namespace

BackendState::BackendState() : main_thread(std::this_thread::get_id()) {}
BackendState::~BackendState() = default;

std::optional<ApplicationHandle> BackendState::app() const {
  // Once the application core is gone the weak pointer cannot be locked, and this gives no handle
  // at all.
  if (auto core = app_core.lock()) return ApplicationHandle(std::move(core));
  return std::nullopt;
}

void BackendState::remember_app(const ApplicationHandle& app) {
  app_core = app.core();
}

BackendState* backend_state() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  return static_cast<BackendState*>(g_object_get_data(G_OBJECT(display), kStateKey));
}

void attach_backend_state(BackendState* state) {
  g_object_set_data(G_OBJECT(gdk_display_get_default()), kStateKey, state);
}

void detach_backend_state(BackendState* state) {
  GdkDisplay* display = gdk_display_get_default();
  // Clears only a pointer that is still this state, so detaching an older state leaves a newer one
  // attached.
  if (display && g_object_get_data(G_OBJECT(display), kStateKey) == state) {
    g_object_set_data(G_OBJECT(display), kStateKey, nullptr);
  }
}

void assert_main_thread() {
#ifndef NDEBUG
  BackendState* state = backend_state();
  assert(state && state->is_main_thread() && "main-thread-only backend entry point");
#endif
}

}  // namespace platform::gtk
