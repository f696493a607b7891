// The real backend: GTK3 and WebKitGTK 4.1 on X11.
#pragma once

#include <functional>

#include "platform/backend.h"
#include "platform/dialog.h"
#include "platform/result.h"

// WebKit's own declaration, repeated so this header needs no WebKit include path.
// NOLINTNEXTLINE(modernize-use-using,bugprone-reserved-identifier)
typedef struct _WebKitWebContext WebKitWebContext;

namespace platform::gtk {

// Runs on the application's web context once it is made, before any window uses it; an error
// fails the first window.
using WebContextSetup = std::function<Result<void>(WebKitWebContext* context)>;

// Told of each dialog the backend shows, with whether it has a parent window; for tests that
// cannot read a dialog off the screen.
struct DialogObserver {
  std::function<void(const MessageDialogRequest& request, bool parented)> on_message;
  std::function<void(const SavePanelRequest& request, bool parented)> on_save_panel;
  // `focused`: shown with the keyboard focus, which it takes only from its own parent window.
  std::function<void(const QuestionDialogRequest& request, bool parented, bool focused)>
      on_question;
};

BackendPtr make_backend(WebContextSetup setup = nullptr, DialogObserver dialogs = {});

}  // namespace platform::gtk
