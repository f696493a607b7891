#include "window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "backend.h"
#include "compat.h"
#include "core/frame_fit.h"
#include "drag_region.h"
#include "menu.h"
#include "page_channel.h"
#include "webview.h"

namespace platform::gtk {
namespace {

// How long a wait for the window manager to apply full screen or zoom lasts: it answers within
// milliseconds; one that never answers (none running) must not hold the caller for long. The
// wait looks at the window every few milliseconds.
constexpr std::chrono::milliseconds STATE_WAIT{2000};
constexpr unsigned STATE_POLL_MS = 10;

// The script world of the client's isolated scripts. It is not the page channel's: that one holds
// the command handler, which no script but the channel's own needs to see.
constexpr const char* CLIENT_SCRIPT_WORLD = "ostrevan-client";

int logical(unsigned physical, int scale) {
  return std::max(1, static_cast<int>(std::lround(static_cast<double>(physical) / scale)));
}

unsigned physical(int logical_px, int scale) {
  return static_cast<unsigned>(std::max(0, logical_px) * scale);
}

// The client window's size as the X server has it at this moment: GDK asks the server. GTK's own
// figure follows configure events, which can come well after the window manager's change.
PhysicalSize client_size_now(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr) return {};
  int width = 0;
  int height = 0;
  gdk_window_get_geometry(gdk_window, nullptr, nullptr, &width, &height);
  return {physical(width, 1), physical(height, 1)};
}

// The window manager shows this icon in task bars and switchers; without it GTK's generic one.
void set_icon(GtkWindow* window, const Image& icon) {
  const std::size_t row = std::size_t{icon.width} * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != row * icon.height) return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(row)));
  g_bytes_unref(bytes);  // the pixbuf holds its own reference
  gtk_window_set_icon(window, pixbuf.get());
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(WebKitWebContext* context, backend::NewWindow spec)
    : callbacks_(std::move(spec.callbacks)) {
  const WindowConfig& config = spec.config;
  // GTK owns a toplevel until it is destroyed; our reference keeps the object valid after that.
  window_ = GObjectPtr<GtkWindow>::ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* window = window_.get();
  native_.window = window;
  gtk_window_set_title(window, config.title.c_str());
  if (config.inner_size) {
    page_size_ = PageSize{static_cast<int>(std::lround(config.inner_size->width)),
                          static_cast<int>(std::lround(config.inner_size->height))};
    gtk_window_set_default_size(window, page_size_->width, page_size_->height);
  }
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (config.centered) {
    placement_ = Placement::centre;
  } else if (page_size_) {
    placement_ = Placement::keep;
  }
  if (spec.icon) set_icon(window, *spec.icon);

  box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(box_));
  auto content = make_content_manager(config.scripts);
  channel_ = std::make_unique<PageChannel>(content.get(), callbacks_.on_page_message);
  view_ = GObjectPtr<WebKitWebView>::sink(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content.get(), nullptr)));
  gtk_box_pack_end(box_, GTK_WIDGET(view_.get()), TRUE, TRUE, 0);
  // The minimum is the page's: the menu bar comes on top of it, and GTK hands the window manager
  // the sum as the window's minimum size.
  if (config.min_inner_size) {
    gtk_widget_set_size_request(GTK_WIDGET(view_.get()),
                                static_cast<int>(std::lround(config.min_inner_size->width)),
                                static_cast<int>(std::lround(config.min_inner_size->height)));
  }
  drag_region_ = std::make_unique<DragRegion>(window, view_.get());
  hooks_ = std::make_unique<WebViewHooks>(
      view_.get(), std::move(spec.initial_origin),
      NavigationHooks{config.on_navigation, config.on_frame_navigation, config.on_new_window,
                      config.on_user_action},
      callbacks_.on_download, config.on_print);

  connect_signal(window, "delete-event", on_delete, this);
  connect_signal(window, "destroy", on_destroy, this);
  connect_signal(window, "configure-event", on_configure, this);
  connect_signal(window, "window-state-event", on_window_state, this);
  connect_signal(window, "map-event", on_map, this);

  set_menu(std::move(spec.menu));
  webkit_web_view_load_uri(view_.get(), spec.initial_uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(box_));
  if (config.visible) show();
}

GtkWindowImpl::~GtkWindowImpl() {
  disconnect_all(window_.get(), this);
  state_wait_.stop();
  fit_check_.stop();
  menu_.reset();
  drag_region_.reset();
  hooks_.reset();
  channel_.reset();
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

void GtkWindowImpl::emit(WindowEvent event) const {
  if (callbacks_.on_event) callbacks_.on_event(event);
}

int GtkWindowImpl::scale() const {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_.get())));
}

gboolean GtkWindowImpl::on_delete(GtkWidget* /*widget*/, GdkEvent* /*event*/, GtkWindowImpl* self) {
  self->request_close();
  return TRUE;
}

void GtkWindowImpl::on_destroy(GtkWidget* /*widget*/, GtkWindowImpl* self) {
  self->destroyed_ = true;
  self->emit(WindowEvent::destroyed);
}

gboolean GtkWindowImpl::on_configure(GtkWidget* /*widget*/, GdkEventConfigure* event,
                                     GtkWindowImpl* self) {
  const GdkRectangle now{event->x, event->y, event->width, event->height};
  const GdkRectangle before = std::exchange(self->geometry_, now);
  if (now.x != before.x || now.y != before.y) self->emit(WindowEvent::moved);
  if (now.width != before.width || now.height != before.height) self->emit(WindowEvent::resized);
  self->place_once_framed(now.width, now.height);
  self->state_changes_.saw_configure(std::chrono::steady_clock::now());
  return FALSE;
}

gboolean GtkWindowImpl::on_map(GtkWidget* /*widget*/, GdkEvent* /*event*/, GtkWindowImpl* self) {
  self->framed_ = true;
  int width = 0;
  int height = 0;
  gtk_window_get_size(self->window_.get(), &width, &height);
  self->place_once_framed(width, height);
  return FALSE;
}

// GTK centres the client area at the size the window had when it was shown: without the frame,
// and without the menu bar that the application installs after the window was built. The frame
// is placed once it stands at the window's whole size.
void GtkWindowImpl::place_once_framed(int width, int height) {
  if (placement_ == Placement::none || !framed_) return;
  if (!page_size_) {
    // A size set since the window was built stands, and so does a position set with it.
    if (std::exchange(placement_, Placement::none) == Placement::centre) place_frame(true);
    return;
  }
  int bar_height = 0;
  if (menu_) gtk_widget_get_preferred_height(menu_->bar(), nullptr, &bar_height);
  if (width != page_size_->width || height != page_size_->height + bar_height) return;
  place_frame(std::exchange(placement_, Placement::none) == Placement::centre);
}

// The size the window was built with is the page's wish, which a small screen may not hold: the
// frame is shrunk to its monitor's work area (never below the window's minimum) and kept on it
// from its top-left corner, so the title bar and the menu bar stay reachable. A size someone set
// stands as it is given.
void GtkWindowImpl::place_frame(bool centre) {
  drop_fit();
  fit_ = Fit{centre, page_size_.has_value()};
  if (on_fit_check(this) == G_SOURCE_CONTINUE) fit_check_.start(FIT_CHECK_MS, on_fit_check, this);
}

// The inner size and frame corner that keep a window of inner size `inner` on its monitor's work
// area, from the frame the window manager reports now; `shrink` lets the size shrink to it.
std::optional<GtkWindowImpl::FrameFit> GtkWindowImpl::fit_frame(bool centre, PhysicalSize inner,
                                                                bool shrink) const {
  const auto area = compat::work_area_of(window_.get());
  if (!area) return std::nullopt;
  const WorkArea work_area{area->x, area->y, physical(area->width, 1), physical(area->height, 1)};
  const GdkRectangle frame = compat::frame_extents(window_.get());
  const PhysicalSize decorations{physical(frame.width - static_cast<int>(inner.width), 1),
                                 physical(frame.height - static_cast<int>(inner.height), 1)};
  PhysicalSize fitted = inner;
  if (shrink) {
    int min_width = 0;
    int min_height = 0;
    gtk_widget_get_preferred_width(GTK_WIDGET(window_.get()), &min_width, nullptr);
    gtk_widget_get_preferred_height(GTK_WIDGET(window_.get()), &min_height, nullptr);
    fitted = shrink_to_area(work_area, inner, {physical(min_width, 1), physical(min_height, 1)},
                            decorations);
  }
  const PhysicalSize outer{fitted.width + decorations.width, fitted.height + decorations.height};
  const PhysicalPosition corner = centre ? centre_frame_in_area(work_area, outer)
                                         : keep_frame_in_area(work_area, {frame.x, frame.y}, outer);
  const bool described = frame.width >= static_cast<int>(inner.width) &&
                         frame.height >= static_cast<int>(inner.height);
  return FrameFit{fitted, corner, fitted != inner, frame.x == corner.x && frame.y == corner.y,
                  described};
}

// A shrunk frame can miss its fit: a resize asked while GTK still waits for the window manager to
// answer its own request for the whole size is lost when the window manager applies the older
// request last, and a frame the window manager had not yet described was fitted without its
// borders. The fit is worked out again from what the window manager reports and asked again
// until the frame stands on the work area, for a bounded time. The first look is the placement
// itself; a frame that needs no shrinking is placed once, and only centred.
gboolean GtkWindowImpl::on_fit_check(GtkWindowImpl* self) {
  Fit& pending = *self->fit_;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(self->window_.get()));
  if (window == nullptr || ++pending.checks > FIT_CHECKS) return self->end_fit();
  // The window's size as the X server has it now, not as the last configure event told it: the
  // frame is read from the server too, and the two must be of one moment.
  const auto fit =
      self->fit_frame(pending.centre, client_size_now(self->window_.get()), pending.shrink);
  // A frame still narrower than its window was read in the middle of a change: look again.
  if (!fit || !fit->described) return G_SOURCE_CONTINUE;
  if (!fit->shrunk && !pending.shrunk) {
    if (pending.centre) gtk_window_move(self->window_.get(), fit->corner.x, fit->corner.y);
    return self->end_fit();
  }
  if (!fit->shrunk && fit->placed) return self->end_fit();
  if (fit->shrunk) {
    self->page_size_.reset();
    pending.shrunk = true;
    // GTK's own request, so a later layout of the window keeps the fit; and the same from the X
    // window itself, as GTK takes a size it asked for already as one it has and sends nothing.
    gtk_window_resize(self->window_.get(), static_cast<int>(fit->inner.width),
                      static_cast<int>(fit->inner.height));
    gdk_window_resize(window, static_cast<int>(fit->inner.width),
                      static_cast<int>(fit->inner.height));
  }
  gtk_window_move(self->window_.get(), fit->corner.x, fit->corner.y);
  return G_SOURCE_CONTINUE;
}

gboolean GtkWindowImpl::end_fit() {
  fit_.reset();
  fit_check_.ended();
  return G_SOURCE_REMOVE;
}

// Whoever sets the window's size, place or state now has the last word over the fit.
void GtkWindowImpl::drop_fit() {
  fit_.reset();
  fit_check_.stop();
}

gboolean GtkWindowImpl::on_window_state(GtkWidget* /*widget*/, GdkEventWindowState* event,
                                        GtkWindowImpl* self) {
  self->window_state_ = event->new_window_state;
  self->state_changes_.saw_state(event->new_window_state, event->changed_mask,
                                 std::chrono::steady_clock::now());
  constexpr int kReported =
      GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
  if (event->changed_mask & kReported) self->emit(WindowEvent::state_changed);
  return FALSE;
}

void GtkWindowImpl::request_close() {
  if (callbacks_.on_close_requested) callbacks_.on_close_requested();
}

void GtkWindowImpl::toggle_maximized() {
  set_maximized(!is_maximized());
}
void GtkWindowImpl::toggle_fullscreen() {
  set_fullscreen(!is_fullscreen());
}

// Hiding the application minimises its windows: with no dock to bring it back from, a hidden
// window would have no taskbar entry and take no keys.
void GtkWindowImpl::hide_with_application() {
  if (!is_visible() || is_minimized()) return;
  hidden_with_application_ = true;
  gtk_window_iconify(window_.get());
}

void GtkWindowImpl::show_with_application() {
  if (!std::exchange(hidden_with_application_, false) || destroyed_) return;
  gtk_window_deiconify(window_.get());
}

void GtkWindowImpl::set_menu(std::shared_ptr<const backend::RenderedMenu> menu) {
  menu_.reset();
  if (menu) {
    menu_ = std::make_unique<WindowMenu>(
        *this, std::static_pointer_cast<const InstalledMenu>(std::move(menu)));
  }
  fit_page_size();
}

// The size the window was built with is the page's; the window is that plus its menu bar. Once
// anyone sets the window's size (a restored state, a resize), that size stands as it is given.
void GtkWindowImpl::fit_page_size() {
  if (!page_size_ || destroyed_) return;
  int bar_height = 0;
  if (menu_) gtk_widget_get_preferred_height(menu_->bar(), nullptr, &bar_height);
  gtk_window_set_default_size(window_.get(), page_size_->width, page_size_->height + bar_height);
  if (gtk_widget_get_realized(GTK_WIDGET(window_.get()))) {
    gtk_window_resize(window_.get(), page_size_->width, page_size_->height + bar_height);
  }
}

void GtkWindowImpl::unminimize() {
  gtk_window_deiconify(window_.get());
}

void GtkWindowImpl::show() {
  hidden_with_application_ = false;
  gtk_widget_show(GTK_WIDGET(window_.get()));
  compat::present(window_.get());
}

void GtkWindowImpl::hide() {
  gtk_widget_hide(GTK_WIDGET(window_.get()));
}

void GtkWindowImpl::focus() {
  compat::present(window_.get());
}

// The window's state and size as the X server has them now: GTK's configure events for a change
// of the window manager's can come later still, after the next request.
WindowNow GtkWindowImpl::window_now() const {
  return {window_state_, client_size_now(window_.get()),
          gtk_widget_get_mapped(GTK_WIDGET(window_.get())) != FALSE};
}

void GtkWindowImpl::expect_state(GdkWindowState flag, bool on) {
  state_changes_.expect(flag, on, window_now(), !state_waiters_.empty(),
                        std::chrono::steady_clock::now());
}

void GtkWindowImpl::when_state_applied(std::function<void()> then) {
  if (!state_changes_.pending()) {
    then();
    return;
  }
  state_waiters_.push_back(std::move(then));
  if (!state_wait_.running()) {
    state_wait_end_ = std::chrono::steady_clock::now() + STATE_WAIT;
    state_wait_.start(STATE_POLL_MS, on_state_poll, this);
  }
}

gboolean GtkWindowImpl::on_state_poll(GtkWindowImpl* self) {
  const auto now = std::chrono::steady_clock::now();
  if (!self->state_changes_.applied(self->window_now(), now) && now < self->state_wait_end_) {
    return G_SOURCE_CONTINUE;
  }
  self->state_wait_.ended();
  self->finish_state_change();
  return G_SOURCE_REMOVE;
}

void GtkWindowImpl::finish_state_change() {
  state_changes_.forget();
  state_wait_.stop();
  auto waiters = std::exchange(state_waiters_, {});
  for (auto& then : waiters) then();
}

void GtkWindowImpl::set_fullscreen(bool on) {
  placement_ = Placement::none;
  drop_fit();
  expect_state(GDK_WINDOW_STATE_FULLSCREEN, on);
  if (on) {
    gtk_window_fullscreen(window_.get());
  } else {
    gtk_window_unfullscreen(window_.get());
  }
}

void GtkWindowImpl::set_maximized(bool on) {
  placement_ = Placement::none;
  drop_fit();
  expect_state(GDK_WINDOW_STATE_MAXIMIZED, on);
  if (on) {
    gtk_window_maximize(window_.get());
  } else {
    gtk_window_unmaximize(window_.get());
  }
}

void GtkWindowImpl::set_decorations(bool on) {
  gtk_window_set_decorated(window_.get(), on);
}

void GtkWindowImpl::set_outer_position(PhysicalPosition position) {
  // The place stands; a built size the place's monitor cannot hold is still shrunk once framed.
  if (placement_ == Placement::centre) placement_ = Placement::keep;
  drop_fit();
  // gtk_window_move places the frame's top-left corner (north-west gravity), in GDK pixels.
  gtk_window_move(window_.get(), position.x / scale(), position.y / scale());
}

void GtkWindowImpl::set_inner_size(PhysicalSize size) {
  page_size_.reset();
  drop_fit();
  gtk_window_resize(window_.get(), logical(size.width, scale()), logical(size.height, scale()));
}

void GtkWindowImpl::center() {
  if (framed_) {
    placement_ = Placement::none;
    drop_fit();
    place_frame(true);
    return;
  }
  placement_ = Placement::centre;
}

void GtkWindowImpl::close() {
  menu_.reset();
  gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

Result<void> GtkWindowImpl::evaluate_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return success();
}

Result<void> GtkWindowImpl::evaluate_isolated_script(const std::string& script) {
  // The engine makes the world on its first use in a document; no page script can run in it.
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                      static_cast<gssize>(script.size()), CLIENT_SCRIPT_WORLD,
                                      nullptr, nullptr, nullptr, nullptr);
  return success();
}

Result<void> GtkWindowImpl::navigate(const std::string& url) {
  webkit_web_view_load_uri(view_.get(), url.c_str());
  return success();
}

Result<void> GtkWindowImpl::reload() {
  webkit_web_view_reload(view_.get());
  return success();
}

bool GtkWindowImpl::is_fullscreen() const {
  return window_state_ & GDK_WINDOW_STATE_FULLSCREEN;
}
bool GtkWindowImpl::is_maximized() const {
  return window_state_ & GDK_WINDOW_STATE_MAXIMIZED;
}
bool GtkWindowImpl::is_minimized() const {
  return window_state_ & GDK_WINDOW_STATE_ICONIFIED;
}

bool GtkWindowImpl::is_visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_.get()));
}

bool GtkWindowImpl::is_decorated() const {
  return gtk_window_get_decorated(window_.get());
}

PhysicalPosition GtkWindowImpl::outer_position() const {
  int x = 0;
  int y = 0;
  gtk_window_get_position(window_.get(), &x, &y);
  return {x * scale(), y * scale()};
}

PhysicalSize GtkWindowImpl::outer_size() const {
  const GdkRectangle frame = compat::frame_extents(window_.get());
  return {physical(frame.width, scale()), physical(frame.height, scale())};
}

PhysicalSize GtkWindowImpl::inner_size() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_.get(), &width, &height);
  return {physical(width, scale()), physical(height, scale())};
}

double GtkWindowImpl::scale_factor() const {
  return scale();
}

std::optional<std::string> GtkWindowImpl::current_url() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (!uri) return std::nullopt;
  return std::string(uri);
}

const NativeWindow* GtkWindowImpl::native_handle() const {
  return &native_;
}

}  // namespace platform::gtk

namespace platform::gtk {

Result<std::unique_ptr<backend::WindowImpl>> GtkBackend::create_window(const ApplicationHandle& app,
                                                                       backend::NewWindow spec) {
  assert_main_thread();
  if (!web_context_) {
    auto context = WebContextHolder::create(app, web_context_setup_);
    if (!context) return context.error();
    web_context_ = std::move(context.value());
  }
  return std::unique_ptr<backend::WindowImpl>(
      std::make_unique<GtkWindowImpl>(web_context_->get(), std::move(spec)));
}

}  // namespace platform::gtk
