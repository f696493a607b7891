// The GTK main loop on the process's main thread.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cassert>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "backend.h"
#include "gobject.h"
#include "renderer.h"

namespace platform::gtk {
namespace {

// GTK has one main loop per process, so a second live loop would run inside the first.
std::atomic<bool> loop_alive{false};

// What every posted closure shares with the loop: whether posting is still open, and the sources
// not yet run, so the loop can free them when it goes.
struct PostQueue {
  std::mutex mutex;
  bool open = true;
  std::unordered_set<guint> pending;
};

class GtkEventLoop final : public backend::EventLoop {
 public:
  GtkEventLoop() : main_thread_(std::this_thread::get_id()) {}

  ~GtkEventLoop() override {
    close();
    for (guint source : signal_sources_) g_source_remove(source);
    loop_alive = false;
  }

  void close() override {
    std::unordered_set<guint> pending;
    {
      std::lock_guard lock(queue_->mutex);
      queue_->open = false;
      pending.swap(queue_->pending);
    }
    // Removing a source runs its destroy notify, which frees the closure it owned.
    for (guint source : pending) g_source_remove(source);
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  bool post(std::function<void()> task) override {
    auto source = std::make_shared<guint>(0);
    auto run = [queue = queue_, source, task = std::move(task)]() mutable {
      {
        std::lock_guard lock(queue->mutex);
        queue->pending.erase(*source);
        if (!queue->open) return;
      }
      std::function<void()> once = std::move(task);
      once();
    };
    // The lock is held until the source is recorded, so the closure (which takes the lock
    // first) never looks for its source before it is there.
    std::lock_guard lock(queue_->mutex);
    if (!queue_->open) return false;
    *source = post_idle(std::move(run));
    queue_->pending.insert(*source);
    return true;
  }

  void set_quit_request_handler(std::function<void()> handler) override {
    quit_request_ = std::move(handler);
    if (!signal_sources_.empty()) return;
    // A terminate, interrupt or hang-up is the system's quit request: it takes the same road as
    // the Quit item, so the window state is saved and the single-instance socket removed.
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      signal_sources_.push_back(g_unix_signal_add(signal_number, &GtkEventLoop::on_signal, this));
    }
  }

  int run() override {
    assert(is_main_thread() && "the loop runs on the main thread");
    if (!quit_requested_) gtk_main();
    return status_;
  }

  void quit(int status) override {
    assert(is_main_thread() && "the loop is quit on the main thread");
    status_ = status;
    quit_requested_ = true;
    {
      std::lock_guard lock(queue_->mutex);
      queue_->open = false;
    }
    if (gtk_main_level() > 0) gtk_main_quit();
  }

 private:
  static gboolean on_signal(gpointer self) {
    auto* loop = static_cast<GtkEventLoop*>(self);
    if (loop->quit_request_) loop->quit_request_();
    return G_SOURCE_CONTINUE;
  }

  std::thread::id main_thread_;
  std::shared_ptr<PostQueue> queue_ = std::make_shared<PostQueue>();
  std::function<void()> quit_request_;
  std::vector<guint> signal_sources_;
  bool quit_requested_ = false;
  int status_ = 0;
};

}  // namespace

Result<std::unique_ptr<backend::EventLoop>> make_event_loop(const GeneratedContext& context) {
  if (loop_alive.exchange(true)) {
    return make_error(ErrorKind::not_ready, "an event loop is already running in this process");
  }
  if (!context.config.identifier.empty() && !g_get_prgname()) {
    g_set_prgname(context.config.identifier.c_str());
  }
  // Before GTK, the engine and any thread of the application start: the choice may set a
  // variable the engine reads.
  choose_renderer();
  // Global key grabs and window positions exist on X11 only; on a Wayland desktop XWayland
  // serves the X11 backend. This must come before GTK opens its display.
  gdk_set_allowed_backends("x11");
  // gtk_init would end the process without a display; the check form reports it instead.
  if (!gtk_init_check(nullptr, nullptr)) {
    loop_alive = false;
    return make_error(ErrorKind::unsupported, "cannot open an X11 display (is DISPLAY set?)");
  }
  return std::unique_ptr<backend::EventLoop>(std::make_unique<GtkEventLoop>());
}

}  // namespace platform::gtk
