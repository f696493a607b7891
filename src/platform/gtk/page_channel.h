// The page-to-native command channel of one web view: a message handler registered only in an
// isolated script world, whose script is injected only into top-frame documents of the
// application protocol. Hosted pages and every frame have no channel at all.
#pragma once

#include <webkit2/webkit2.h>

#include "core/backend.h"
#include "gobject.h"

namespace platform::gtk {

using PageMessageHandler = decltype(backend::WindowCallbacks::on_page_message);

class PageChannel {
 public:
  PageChannel(WebKitUserContentManager* manager, PageMessageHandler on_message);
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

 private:
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, PageChannel* self);

  GObjectPtr<WebKitUserContentManager> manager_;
  PageMessageHandler on_message_;
};

}  // namespace platform::gtk
