#include "ostrevan/signed_downloads/messages.h"

#include <cstdio>
#include <string>

#include "ostrevan/config/main_window.h"
#include "platform/dialog.h"

namespace ostrevan::signed_downloads {

void show_signed_document_message(const platform::ApplicationHandle& app, std::string_view text,
                                  bool is_error) {
  platform::MessageDialogRequest request;
  request.title = std::string(SIGNED_DOCUMENT_TITLE);
  request.text = std::string(text);
  request.kind = is_error ? platform::MessageDialogKind::error : platform::MessageDialogKind::info;
  request.parent = app.window_by_label(config::MAIN_WINDOW_LABEL);
  // A quit under way keeps the dialog off the screen: the outcome of a save that ended meanwhile
  // still leaves a trace.
  request.on_unshown = [text = std::string(text)] { std::fprintf(stderr, "%s\n", text.c_str()); };
  // Refusals come as fast as a page starts downloads: one of each on screen is enough.
  (void)platform::show_message_dialog_once(app, std::move(request));
}

}  // namespace ostrevan::signed_downloads
