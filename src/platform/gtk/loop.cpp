// The GTK main loop on the process's main thread, and the one posting primitive.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "renderer.h"
#include "state.h"

namespace platform::backend {
namespace {

using gtk::BackendState;

// What every posted closure shares with the loop: whether posting is still open, and the sources
// not yet run, so the loop can free them when it goes.
struct PostQueue {
  std::mutex mutex;
  bool open = true;
  std::unordered_set<guint> pending;
};

struct Posted {
  std::shared_ptr<PostQueue> queue;
  std::function<void()> task;
  guint source = 0;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  {
    std::lock_guard lock(posted->queue->mutex);
    posted->queue->pending.erase(posted->source);
    if (!posted->queue->open) return G_SOURCE_REMOVE;
  }
  std::function<void()> task = std::move(posted->task);
  task();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  std::unique_ptr<Posted>(static_cast<Posted*>(data)).reset();
}

class GtkEventLoop final : public EventLoop {
 public:
  GtkEventLoop() : state_(std::make_unique<BackendState>()) {
    gtk::attach_backend_state(state_.get());
  }

  ~GtkEventLoop() override {
    std::unordered_set<guint> pending;
    {
      std::lock_guard lock(queue_->mutex);
      queue_->open = false;
      pending.swap(queue_->pending);
    }
    // Removing a source runs its destroy notify, which frees the closure it owned.
    for (guint source : pending) g_source_remove(source);
    for (guint source : signal_sources_) g_source_remove(source);
    gtk::detach_backend_state(state_.get());
  }

  bool is_main_thread() const override { return state_->is_main_thread(); }

  bool post(std::function<void()> task) override {
    auto posted = std::make_unique<Posted>();
    posted->queue = queue_;
    posted->task = std::move(task);
    std::lock_guard lock(queue_->mutex);
    if (!queue_->open) return false;
    Posted* raw = posted.get();
    // Default priority keeps posts in order with one another and ahead of GTK's idle work.
    raw->source = g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted.release(), free_posted);
    queue_->pending.insert(raw->source);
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
    gtk::assert_main_thread();
    if (!quit_requested_) gtk_main();
    return status_;
  }

  void quit(int status) override {
    gtk::assert_main_thread();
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

  std::shared_ptr<PostQueue> queue_ = std::make_shared<PostQueue>();
  std::function<void()> quit_request_;
  std::vector<guint> signal_sources_;
  std::unique_ptr<BackendState> state_;
  bool quit_requested_ = false;
  int status_ = 0;
};

}  // namespace

Result<std::unique_ptr<EventLoop>> make_event_loop(const GeneratedContext& context) {
  if (gtk::backend_state()) {
    return make_error(ErrorKind::not_ready, "an event loop is already running in this process");
  }
  if (!context.config.identifier.empty() && !g_get_prgname()) {
    g_set_prgname(context.config.identifier.c_str());
  }
  // Before GTK, the engine and any thread of the application start: the choice may set a
  // variable the engine reads.
  gtk::choose_renderer();
  // Global key grabs and window positions exist on X11 only; on a Wayland desktop XWayland
  // serves the X11 backend. This must come before GTK opens its display.
  gdk_set_allowed_backends("x11");
  // gtk_init would end the process without a display; the check form reports it instead.
  if (!gtk_init_check(nullptr, nullptr)) {
    return make_error(ErrorKind::unsupported, "cannot open an X11 display (is DISPLAY set?)");
  }
  return std::unique_ptr<EventLoop>(std::make_unique<GtkEventLoop>());
}

Result<void> check_thread_start(std::string_view /*name*/) {
  return success();
}

}  // namespace platform::backend
