#include "gui_support.h"

#include <brotli/encode.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace gui_test {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A tick wakes the loop when nothing else does: `done` often reads what no event of this
  // process announces (the X server's frame, a file, a request to a server on another thread),
  // and the deadline must end the wait. The source is held by reference and destroyed, never
  // removed by id.
  constexpr guint TICK_MS = 50;
  const std::unique_ptr<GSource, void (*)(GSource*)> tick(g_timeout_source_new(TICK_MS),
                                                          [](GSource* source) {
                                                            g_source_destroy(source);
                                                            g_source_unref(source);
                                                          });
  g_source_set_callback(
      tick.get(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick.get(), nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    // One turn dispatches only the most urgent sources that are ready. Behind a slow `done` (one
    // that runs xwininfo, say) there is always fresh default-priority work, so GTK's layout and
    // drawing, which come after it, would never run: every ready source gets its turn first.
    g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
    }
    held = done();
  }
  return held;
}

std::string script_hash(std::string_view script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest.data(), length);
  std::string source = std::string("'sha256-") + encoded + "'";
  g_free(encoded);
  return source;
}

void EmbeddedPages::add(std::string key, std::string_view text, std::vector<std::string> hashes) {
  Page& page = pages_.emplace_back();
  page.key = std::move(key);
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  page.brotli.resize(size);
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                             page.brotli.data())) {
    throw std::runtime_error("brotli failed");
  }
  page.brotli.resize(size);
  page.hash_sources = std::move(hashes);
}

platform::GeneratedContext EmbeddedPages::context(std::string csp) {
  assets_.clear();
  asset_hashes_.clear();
  for (Page& page : pages_) {
    assets_.push_back({page.key, page.brotli});
    page.hashes.clear();
    for (const std::string& source : page.hash_sources) {
      page.hashes.push_back({platform::CspHashKind::script, source});
    }
    if (!page.hashes.empty()) asset_hashes_.push_back({page.key, page.hashes});
  }
  platform::GeneratedContext context;
  context.config.identifier = "org.ostrevan.guitest";
  context.config.product_name = "Ostrevan";
  context.config.version = "1.0.3";
  context.config.security.csp = std::move(csp);
  context.assets = platform::EmbeddedAssetProvider(assets_, {}, asset_hashes_);
  return context;
}

std::string run_command(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  GError* error = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    nullptr, &status, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(argv.front() + ": " + message);
  }
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

unsigned long x_window_of(GtkWidget* toplevel) {
  gtk_widget_realize(toplevel);
  return GDK_WINDOW_XID(gtk_widget_get_window(toplevel));
}

GdkRectangle frame_of(unsigned long client) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  Window frame = client;
  while (true) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, frame, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) break;
    frame = parent;
  }
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  XGetGeometry(display, frame, &root, &x, &y, &width, &height, &border, &depth);
  return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

WebKitWebView* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  WebKitWebView* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next) {
      found = find_web_view(GTK_WIDGET(child->data));
    }
    g_list_free(children);
  }
  return found;
}

GdkPoint view_origin_on_screen(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkPoint origin{0, 0};
  gdk_window_get_origin(gtk_widget_get_window(widget), &origin.x, &origin.y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  // A view without a window of its own sits at its allocation inside its parent's.
  if (!gtk_widget_get_has_window(widget)) {
    origin.x += allocation.x;
    origin.y += allocation.y;
  }
  return origin;
}

void click_in_view(WebKitWebView* view, int x, int y) {
  const GdkPoint origin = view_origin_on_screen(view);
  // Without --sync: it waits forever when the pointer is already there.
  run_command({"xdotool", "mousemove", std::to_string(origin.x + x), std::to_string(origin.y + y),
               "click", "1"});
}

}  // namespace gui_test
