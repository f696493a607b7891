// Ownership of GLib and GObject resources, and the one way signals are connected. Every toolkit
// object the backend keeps is held by one of these handles.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace platform::gtk {

// A strong reference to a GObject. `adopt` takes over a reference the caller owns (transfer full);
// `sink` takes a floating reference (a new widget) or adds one to a non-floating object.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  static GObjectPtr sink(T* object) {
    if (object) g_object_ref_sink(object);
    return GObjectPtr(object);
  }
  static GObjectPtr ref(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr(object);
  }

  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }
  T* get() const { return object_; }
  // Hands the reference to the caller (transfer full).
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// The message of a GError, for an Error value.
inline std::string error_text(const GError* error) {
  return error && error->message ? error->message : "unknown error";
}

// Connects `handler`, a plain function whose last parameter is `Owner*`, to `signal` of
// `instance`. The owner disconnects everything it connected with `disconnect_all` at the top of
// its destructor, so no handler runs into a half-destroyed owner.
template <class Owner, class Ret, class... Args>
gulong connect_signal(gpointer instance, const char* signal, Ret (*handler)(Args...),
                      Owner* owner) {
  static_assert(sizeof...(Args) > 0, "a signal handler takes its owner last");
  using Last = std::tuple_element_t<sizeof...(Args) - 1, std::tuple<Args...>>;
  static_assert(std::is_same_v<Last, Owner*>, "a signal handler takes its owner last");
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), owner,
                               nullptr, GConnectFlags{});
}

template <class Owner>
void disconnect_all(gpointer instance, Owner* owner) {
  if (instance) g_signal_handlers_disconnect_by_data(instance, owner);
}

// As `connect_signal`, for a handler whose data is owned by the connection: `data` is freed when
// the handler is disconnected or the instance is finalised.
template <class Data, class Ret, class... Args>
gulong connect_signal_owned(gpointer instance, const char* signal, Ret (*handler)(Args...),
                            std::unique_ptr<Data> data) {
  static_assert(sizeof...(Args) > 0, "a signal handler takes its data last");
  using Last = std::tuple_element_t<sizeof...(Args) - 1, std::tuple<Args...>>;
  static_assert(std::is_same_v<Last, Data*>, "a signal handler takes its data last");
  return g_signal_connect_data(
      instance, signal, reinterpret_cast<GCallback>(handler), data.release(),
      [](gpointer owned, GClosure*) { std::unique_ptr<Data>(static_cast<Data*>(owned)).reset(); },
      GConnectFlags{});
}

// The one way the backend posts work: `task` runs on a later turn of the main loop, at default
// priority so posts keep their order with one another and run ahead of GTK's idle work. The
// closure is owned by the source, so it is freed whether or not it ever runs (a source removed
// unrun frees it). Thread-safe; returns the source.
guint post_idle(std::function<void()> task);

// A GLib timeout its owner holds: removed when the owner goes or it is stopped, so its callback
// never runs into a destroyed owner.
class TimeoutSource {
 public:
  TimeoutSource() = default;
  TimeoutSource(const TimeoutSource&) = delete;
  TimeoutSource& operator=(const TimeoutSource&) = delete;
  ~TimeoutSource() { stop(); }

  template <class Owner>
  void start(unsigned milliseconds, gboolean (*callback)(Owner*), Owner* owner) {
    stop();
    id_ = g_timeout_add(milliseconds, reinterpret_cast<GSourceFunc>(callback), owner);
  }
  void stop() {
    if (guint id = std::exchange(id_, 0U)) g_source_remove(id);
  }
  bool running() const { return id_ != 0; }
  // The callback returned G_SOURCE_REMOVE: GLib removes the source itself.
  void ended() { id_ = 0; }

 private:
  guint id_ = 0;
};

}  // namespace platform::gtk
