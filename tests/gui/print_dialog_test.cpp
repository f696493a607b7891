// The web view's print dialog against a page that will not stop asking: a cross-origin frame
// calls print() in a loop. The window must stay its user's.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "ostrevan_test/temp_dir.h"

namespace gui_test {
namespace {

using namespace std::chrono_literals;
using platform::WebviewUrl;
using platform::WindowBuilder;
using Clock = std::chrono::steady_clock;

// The print dialogs on screen.
std::vector<GtkWidget*> print_dialogs() {
  std::vector<GtkWidget*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_PRINT_UNIX_DIALOG(widget) && gtk_widget_get_visible(widget)) {
      found.push_back(widget);
    }
  }
  g_list_free(toplevels);
  return found;
}

class PrintDialogTest : public AppFixture {
 protected:
  void SetUp() override {
    // Each call reports after print() returned, so a blocked page shows as a gap in the count.
    frames_.serve("/printing.html",
                  "<!doctype html><script>var n = 0; setInterval(function () {"
                  " window.print(); fetch('/printed?n=' + (++n)); }, 200);</script>");
    server_.serve("/top.html",
                  R"(<!doctype html><body style="margin:0"><iframe src=")" +
                      frames_.url("/printing.html") +
                      "\" style=\"width:100px;height:100px;border:0\"></iframe>"
                      "<div id=\"spot\" style=\"position:fixed;left:0;bottom:0;width:300px;"
                      "height:150px\"></div><script>document.getElementById('spot').onmousedown ="
                      " function () { fetch('/clicked'); }; fetch('/ready');</script></body>");
    start();
    window_.emplace(open(WindowBuilder("main", WebviewUrl::external(server_.url("/top.html")))
                             .inner_size(1400, 1000)));
    ASSERT_TRUE(reached("/ready"));
    auto native = window_->native_handle();
    ASSERT_TRUE(native.ok());
    gtk_window_ = GTK_WINDOW(native.value()->window);
    view_ = find_web_view(GTK_WIDGET(gtk_window_));
    ASSERT_NE(view_, nullptr);
  }

  void TearDown() override {
    window_.reset();
    AppFixture::TearDown();
  }

  size_t prints() const {
    const auto requests = frames_.requests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [](const auto& r) {
      return r.starts_with("/printed?");
    }));
  }

  // Waits until the page has gone on through `more` further print() calls.
  bool page_printed(size_t more) {
    const size_t target = prints() + more;
    return pump_until([&] { return prints() >= target; });
  }

  bool one_dialog_up() {
    return pump_until([] { return print_dialogs().size() == 1; });
  }

  TestServer frames_;
  std::optional<platform::AppWindow> window_;
  GtkWindow* gtk_window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(PrintDialogTest, APrintLoopGetsOneDialogAtATimeAndNoneSoonAfterTheUserDismissedIt) {
  ASSERT_TRUE(one_dialog_up());
  // print() returns at once and asks again; the dialog on screen stays the only one.
  ASSERT_TRUE(page_printed(5)) << "the page's print() blocks";
  EXPECT_EQ(print_dialogs().size(), 1U);
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(print_dialogs().front())));
  // The press that let a request through may be a key the user typed into the page: the next
  // Enter they type must not print.
  GtkWidget* first = print_dialogs().front();
  EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(first)),
            gtk_dialog_get_widget_for_response(GTK_DIALOG(first), GTK_RESPONSE_CANCEL));

  // The window takes the user's click while the dialog is up (a corner the dialog, centred on the
  // window, leaves free).
  click_in_view(view_, 100, 920);
  EXPECT_TRUE(reached("/clicked")) << "the page under the dialog got no click";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    gtk_dialog_response(GTK_DIALOG(print_dialogs().front()), GTK_RESPONSE_CANCEL);
    const auto dismissed = Clock::now();
    ASSERT_TRUE(pump_until([] { return print_dialogs().empty(); }));
    // The page keeps asking; nothing shows for a while, then one dialog again.
    ASSERT_TRUE(page_printed(5));
    EXPECT_TRUE(print_dialogs().empty());
    ASSERT_TRUE(one_dialog_up());
    EXPECT_GE(Clock::now() - dismissed, 3s);
    ASSERT_TRUE(page_printed(3));
    EXPECT_EQ(print_dialogs().size(), 1U);
  }
}

void dismiss_dialog() {
  gtk_dialog_response(GTK_DIALOG(print_dialogs().front()), GTK_RESPONSE_CANCEL);
}

// The user works in another window while the page asks; the dialog comes without the keyboard,
// and none comes while the page's window is minimised.
TEST_F(PrintDialogTest, TheDialogTakesNoKeyboardFromAnotherWindowAndShunsAMinimisedOne) {
  ASSERT_TRUE(one_dialog_up());
  dismiss_dialog();
  ASSERT_TRUE(pump_until([] { return print_dialogs().empty(); }));
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "other");
  gtk_widget_show(other);
  gtk_window_present(GTK_WINDOW(other));
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(other)); }));
  ASSERT_TRUE(one_dialog_up());
  ASSERT_TRUE(page_printed(5));
  EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(other)));
  EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(print_dialogs().front())));
  dismiss_dialog();
  ASSERT_TRUE(pump_until([] { return print_dialogs().empty(); }));

  gtk_window_iconify(gtk_window_);
  ASSERT_TRUE(pump_until([&] {
    auto minimized = window_->is_minimized();
    return minimized.ok() && minimized.value();
  }));
  // The engine slows a hidden page's timers, so the page asks less often: the wait goes past the
  // hold after the dismissal by time, and the page must have asked in it.
  const size_t asked = prints();
  const auto until = Clock::now() + 6s;
  (void)pump_until([&] { return Clock::now() >= until; }, 10s);
  EXPECT_GT(prints(), asked) << "the minimised page never asked";
  EXPECT_TRUE(window_->is_minimized().value());
  EXPECT_TRUE(print_dialogs().empty());
  gtk_widget_destroy(other);
}

// A page that asks to print and then sends the window elsewhere: the dialog goes with the page.
TEST_F(PrintDialogTest, TheDialogClosesWhenTheMainFrameShowsAnotherDocument) {
  ASSERT_TRUE(one_dialog_up());
  server_.serve("/next.html", "<!doctype html><script>fetch('/next-shown');</script>");
  auto next = platform::parse_url(server_.url("/next.html"));
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(window_->navigate_webview(next.value()).ok());
  ASSERT_TRUE(reached("/next-shown"));
  EXPECT_TRUE(pump_until([] { return print_dialogs().empty(); }));
}

TEST_F(PrintDialogTest, ClosingTheWindowAsTheWindowManagerDoesEndsTheDialogAndTheApplication) {
  ASSERT_TRUE(one_dialog_up());
  // What the window manager's close button sends.
  gtk_window_close(gtk_window_);
  EXPECT_TRUE(pump_until([&] { return !app().window_by_label("main").has_value(); }));
  EXPECT_TRUE(pump_until([] { return print_dialogs().empty(); }));
}

TEST_F(PrintDialogTest, QuitWhileTheDialogIsUpEndsIt) {
  ASSERT_TRUE(one_dialog_up());
  app().exit(0);
  EXPECT_TRUE(pump_until([&] { return !app().window_by_label("main").has_value(); }));
  EXPECT_TRUE(pump_until([] { return print_dialogs().empty(); }));
}

// The application's own printing goes on: the user's choices in the dialog reach the engine's
// print job, here the file printer writing a PDF.
TEST_F(AppFixture, ThePagePrintsThroughTheDialogWithTheUsersChoices) {
  server_.serve("/page.html",
                "<!doctype html><title>printed</title><p>hello</p>"
                "<script>fetch('/ready');</script>");
  start();
  auto window = open(WindowBuilder("main", WebviewUrl::external(server_.url("/page.html"))));
  ASSERT_TRUE(reached("/ready"));
  const ostrevan_test::TempDir folder;
  const std::filesystem::path output = folder.path() / "printed.pdf";
  ASSERT_TRUE(window.evaluate_script("print()").ok());
  ASSERT_TRUE(pump_until([] { return print_dialogs().size() == 1; }));
  auto* dialog = GTK_PRINT_UNIX_DIALOG(print_dialogs().front());
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  const std::string uri = "file://" + output.string();
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
  gtk_print_unix_dialog_set_settings(dialog, settings);
  g_object_unref(settings);
  ASSERT_TRUE(pump_until([&] {
    GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
    return printer && std::string(gtk_printer_get_name(printer)) == "Print to File";
  })) << "the file printer never showed";
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  EXPECT_TRUE(pump_until([] { return print_dialogs().empty(); }));
  ASSERT_TRUE(pump_until([&] {
    std::error_code error;
    return std::filesystem::file_size(output, error) > 4 && !error;
  })) << output;
  std::ifstream file(output, std::ios::binary);
  std::string head(4, '\0');
  file.read(head.data(), 4);
  EXPECT_EQ(head, "%PDF");
}

}  // namespace
}  // namespace gui_test
