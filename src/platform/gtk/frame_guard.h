// Blocks addresses in every frame of one web view before any request for them leaves.
//
// WebKitGTK 4.1 does not tell which frame a navigation is for: the policy decision looks the same
// for the main frame and for any iframe. An address that a sub-frame may not load is therefore let
// through the decision only once a content rule of the view blocks it as a document in every
// frame. A sub-frame's load of it then ends silently in the web process, and the main frame's is
// the one the view reports (its load starts and fails), so the window can tell the two apart.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "blocked_addresses.h"
#include "gobject.h"

namespace platform::gtk {

// The content rule that blocks `uri` (its fragment aside) as a document in any frame.
std::string document_block_rule(std::string_view uri);

class FrameGuard {
 public:
  explicit FrameGuard(WebKitWebView* view);
  ~FrameGuard();
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;

  // Lets `decision` go on once `uri` is blocked in every frame; ignores it when that cannot be.
  void use_when_blocked(WebKitPolicyDecision* decision, std::string uri);
  bool blocks(std::string_view uri) const;

 private:
  struct Held {
    GObjectPtr<WebKitPolicyDecision> decision;
    std::string uri;
  };

  void compile();
  void installed(WebKitUserContentFilter* filter, std::set<std::string, std::less<>> uris);
  bool wanted(std::string_view uri) const;
  // Lets a held decision go on (or refuses it) and starts the address's time.
  void decide(Held& held, bool use);

  WebKitUserContentManager* content_;
  std::filesystem::path store_dir_;
  GObjectPtr<WebKitUserContentFilterStore> store_;
  GObjectPtr<GCancellable> cancellable_;
  BlockedAddresses wanted_;
  std::set<std::string, std::less<>> installed_;
  std::vector<Held> held_;
  bool compiling_ = false;
  std::shared_ptr<FrameGuard*> token_;
};

}  // namespace platform::gtk
