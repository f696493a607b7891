// startup_reference: the floor the client is measured against. One GTK window titled "Ostrevan",
// 1440x900, holding one WebKitGTK web view with the engine's defaults that shows a local page over
// file://; no application object, scripts, scheme, menu or services.
//
//   startup_reference [--acceleration never] PAGE
//
// --acceleration never sets the engine's hardware-acceleration policy to never; the DMA-BUF
// renderer switch is the engine's own environment variable and is set by whoever starts this.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

int usage() {
  std::fprintf(stderr, "usage: startup_reference [--acceleration never] PAGE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool never_accelerate = false;
  std::string page;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--acceleration" && i + 1 < argc && std::string(argv[i + 1]) == "never") {
      never_accelerate = true;
      ++i;
    } else if (page.empty() && argument.rfind("--", 0) != 0) {
      page = argument;
    } else {
      return usage();
    }
  }
  if (page.empty()) return usage();
  GText absolute(g_canonicalize_filename(page.c_str(), nullptr));
  GText uri(g_filename_to_uri(absolute.get(), nullptr, nullptr));
  if (!uri) return usage();

  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Ostrevan");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  if (never_accelerate) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.get());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
