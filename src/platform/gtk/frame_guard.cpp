#include "frame_guard.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/ascii.h"
#include "platform/json.h"

namespace platform::gtk {
namespace {

constexpr const char* kFilterId = "ostrevan-frame-guard";
// Every address a sub-frame was refused may stay blocked, since the answer never changes. After
// its decision an address stays at least this long: the main frame's blocked load reports back
// within moments, even on a loaded machine.
constexpr auto kKeepAfterDecision = std::chrono::seconds(30);
// Beyond this many, addresses past their time go, oldest first; the rules stay quick to build.
constexpr std::size_t kUsualBlocked = 64;
// Beyond this many even recent ones go, so that no page makes the rules grow without bound.
constexpr std::size_t kMostBlocked = 1024;

BlockedAddresses::Clock::time_point now() {
  return BlockedAddresses::Clock::now();
}

struct FilterUnref {
  void operator()(WebKitUserContentFilter* filter) const {
    webkit_user_content_filter_unref(filter);
  }
};

// What one compilation of the rules waits for: the guard (if it still exists) and the addresses
// the compiled rules block.
struct Compilation {
  std::weak_ptr<FrameGuard*> guard;
  std::set<std::string, std::less<>> uris;
};

// The engine's rule patterns are a small regular-expression language; every character outside
// letters, digits and the harmless URL punctuation is matched literally.
std::string literal_pattern(std::string_view text) {
  std::string pattern;
  for (char c : text) {
    if (std::string_view("\\.*+?()[]{}^$|").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

}  // namespace

std::string document_block_rule(std::string_view uri) {
  const std::string_view without_fragment = uri.substr(0, uri.find('#'));
  const std::string pattern = "^" + literal_pattern(without_fragment) + "(#.*)?$";
  // The pattern is ASCII (the caller checks), so the JSON writer cannot refuse it.
  const std::string quoted = write_json_string(pattern).value();
  return R"({"trigger":{"url-filter":)" + quoted +
         R"(,"url-filter-is-case-sensitive":true,"resource-type":["document"]},)"
         R"("action":{"type":"block"}})";
}

FrameGuard::FrameGuard(WebKitWebView* view)
    : content_(webkit_web_view_get_user_content_manager(view)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
      wanted_(kKeepAfterDecision, kUsualBlocked, kMostBlocked),
      token_(std::make_shared<FrameGuard*>(this)) {
  GCharPtr dir(g_dir_make_tmp("ostrevan-frame-guard-XXXXXX", nullptr));
  if (dir) {
    store_dir_ = dir.get();
    store_ = GObjectPtr<WebKitUserContentFilterStore>::adopt(
        webkit_user_content_filter_store_new(dir.get()));
  }
}

FrameGuard::~FrameGuard() {
  token_.reset();
  g_cancellable_cancel(cancellable_.get());
  for (Held& held : held_) webkit_policy_decision_ignore(held.decision.get());
  if (!store_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(store_dir_, ignored);
  }
}

void FrameGuard::use_when_blocked(WebKitPolicyDecision* decision, std::string uri) {
  if (blocks(uri)) {
    webkit_policy_decision_use(decision);
    wanted_.decided(uri, now());
    return;
  }
  if (!store_ || !is_ascii(uri)) {
    webkit_policy_decision_ignore(decision);
    return;
  }
  // An address a decision waits for is never forgotten: held decisions are as many as the view's
  // navigations under way, so they stay bounded by what the page itself does.
  wanted_.wait_for(uri, now());
  held_.push_back({GObjectPtr<WebKitPolicyDecision>::ref(decision), std::move(uri)});
  if (!compiling_) compile();
}

void FrameGuard::decide(Held& held, bool use) {
  if (use) {
    webkit_policy_decision_use(held.decision.get());
  } else {
    webkit_policy_decision_ignore(held.decision.get());
  }
  wanted_.decided(held.uri, now());
}

bool FrameGuard::blocks(std::string_view uri) const {
  return installed_.find(uri) != installed_.end();
}

bool FrameGuard::wanted(std::string_view uri) const {
  return wanted_.contains(uri);
}

void FrameGuard::compile() {
  auto compilation = std::make_unique<Compilation>();
  compilation->guard = token_;
  std::string rules = "[";
  for (const std::string& uri : wanted_.addresses()) {
    if (rules.size() > 1) rules += ',';
    rules += document_block_rule(uri);
    compilation->uris.insert(uri);
  }
  rules += "]";
  compiling_ = true;
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(
      store_.get(), kFilterId, source, cancellable_.get(),
      [](GObject* store, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Compilation> done(static_cast<Compilation*>(data));
        GError* error = nullptr;
        std::unique_ptr<WebKitUserContentFilter, FilterUnref> filter(
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store),
                                                         result, &error));
        GErrorPtr owned_error(error);
        auto guard = done->guard.lock();
        if (!guard) return;
        (*guard)->installed(filter.get(), std::move(done->uris));
      },
      compilation.release());
  g_bytes_unref(source);
}

void FrameGuard::installed(WebKitUserContentFilter* filter,
                           std::set<std::string, std::less<>> uris) {
  compiling_ = false;
  if (filter) {
    // A filter under the same identifier replaces the one before it.
    webkit_user_content_manager_add_filter(content_, filter);
    installed_ = std::move(uris);
  }
  std::vector<Held> waiting;
  for (Held& held : std::exchange(held_, {})) {
    if (blocks(held.uri)) {
      decide(held, true);
    } else if (filter && wanted(held.uri)) {
      waiting.push_back(std::move(held));
    } else {
      // The rules cannot be built: it never goes through unblocked.
      decide(held, false);
    }
  }
  held_ = std::move(waiting);
  if (!held_.empty()) compile();
}

}  // namespace platform::gtk
