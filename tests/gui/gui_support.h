// What the GUI tests share: waiting on the main loop, a hand-made application context with
// embedded pages, and running X tools against the private display.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/gtk/native_window.h"

namespace gui_test {

// Runs the main loop until `done` holds or `timeout` passes; true when it holds.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The CSP source of the SHA-256 of `script`: "'sha256-…'".
std::string script_hash(std::string_view script);

// Pages to embed, and the context that serves them. The context points into this object, which
// must outlive the application.
class EmbeddedPages {
 public:
  // `hashes` are the script hashes the asset server adds to the page's policy.
  void add(std::string key, std::string_view text, std::vector<std::string> hashes = {});
  platform::GeneratedContext context(std::string csp);

 private:
  struct Page {
    std::string key;
    std::vector<std::uint8_t> brotli;
    std::vector<std::string> hash_sources;
    std::vector<platform::CspHash> hashes;
  };
  std::deque<Page> pages_;
  std::vector<platform::EmbeddedAsset> assets_;
  std::vector<platform::AssetCspHashes> asset_hashes_;
};

// Runs a command to its end and gives back its standard output.
std::string run_command(const std::vector<std::string>& argv);

// The X window of a toplevel (a native handle's window), realised.
unsigned long x_window_of(GtkWidget* toplevel);

// The window manager's frame around a client X window, as the X server has it; the client's own
// rectangle when nothing frames it.
GdkRectangle frame_of(unsigned long client);

// The first web view inside `widget` (a window's native handle), or null.
WebKitWebView* find_web_view(GtkWidget* widget);

// Where the view's top-left corner is on the screen.
GdkPoint view_origin_on_screen(WebKitWebView* view);

// A real click of the first mouse button at (`x`, `y`) of the view's page, as the user makes it:
// the engine sees a user gesture.
void click_in_view(WebKitWebView* view, int x, int y);

}  // namespace gui_test
