// The cost of the navigation decision on the main thread, where every navigation of the main web
// view waits for it. The redirect case includes spawning its task; the queue of redirects it posts
// back is drained outside the timed region.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "ostrevan/config/generated_context.h"
#include "ostrevan/config/main_window.h"
#include "ostrevan/embedded_assets.h"
#include "ostrevan/settings.h"
#include "ostrevan/shell/navigation.h"
#include "ostrevan/shell/setup.h"
#include "platform/app.h"
#include "platform/memory/memory_backend.h"
#include "platform/url.h"
#include "platform/window.h"

namespace {

namespace memory = platform::memory;
using ostrevan::settings::identity_provider_host;
using ostrevan::settings::www_app_host;

// An application with the window `main` on the in-memory backend, for one benchmark run.
class BenchApp {
 public:
  // Builds the application on `backend_`, then the `main` window loading `index.html`; any failure
  // leaves an optional empty, so `ready()` answers false rather than the constructor throwing.
  BenchApp() {
    auto built = platform::build_app(
        platform::AppBuilder(),
        ostrevan::config::build_generated_context(ostrevan::assets::EmbeddedAssetTable(), {},
                                                  ostrevan::assets::AssetCspHashTable()),
        backend_);
    // `main_` is not built without an application, because `handle()` dereferences `app_`.
    if (!built) return;
    app_.emplace(std::move(built.value()));
    auto window = platform::build_webview_window(
        handle(), platform::WindowBuilder(std::string(ostrevan::config::MAIN_WINDOW_LABEL),
                                          platform::WebviewUrl::app("index.html")));
    if (window) main_.emplace(std::move(window.value()));
  }
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;
  // Members are destroyed after this body in reverse order of declaration: the window, then the
  // application, and the backend last.
  ~BenchApp() {
    if (app_) app_->shutdown();
  }

  bool ready() const { return app_.has_value() && main_.has_value(); }
  // Precondition: `app_` holds a value, which callers confirm with `ready()`.
  const platform::ApplicationHandle& handle() const { return app_->handle(); }
  // Precondition: `main_` holds a window.
  memory::WindowRecord& main_record() const { return memory::window_record(*main_); }
  memory::MemoryBackend& backend() const { return *backend_; }

 private:
  // Declared first, so it is built before the constructor body passes it to `build_app` and
  // destroyed after the application that uses it.
  std::shared_ptr<memory::MemoryBackend> backend_ = memory::make_memory_backend();
  std::optional<platform::App> app_;
  std::optional<platform::AppWindow> main_;
};

// Drops the parse error; callers take `nullopt` as a reason to skip the benchmark.
std::optional<platform::Url> parsed(const std::string& text) {
  auto url = platform::parse_url(text);
  if (!url) return std::nullopt;
  return std::move(url.value());
}

// Decides `text` over and over; the opener is refused so no command list grows.
void decide_repeatedly(benchmark::State& state, const std::string& text, bool expected) {
  // A fresh application for each benchmark, so no state carries over from the others.
  BenchApp app;
  auto url = parsed(text);
  if (!app.ready() || !url) {
    state.SkipWithError("could not build the application or parse the address");
    return;
  }
  // The fault is set before the loop, so every timed decision, the first included, meets the
  // refused launch.
  app.backend().faults().refuse_launch = true;
  ostrevan::shell::SignInOpener opener;
  for (auto _ : state) {
    // The comparison with `expected` runs inside the timed region, so a benchmark that would
    // quietly measure the wrong branch stops instead.
    const bool loads = ostrevan::shell::decide_navigation(app.handle(), opener, *url);
    // After `SkipWithError` the loop must be left by hand; `break` ends the run at the first wrong
    // answer.
    if (loads != expected) {
      state.SkipWithError("unexpected answer");
      break;
    }
    benchmark::DoNotOptimize(loads);
  }
}

void BM_DecideAppPage(benchmark::State& state) {
  // A page under the application's own host, expected to load.
  decide_repeatedly(state, "https://" + std::string(www_app_host) + "/app/documents/42?tab=signers",
                    true);
}
BENCHMARK(BM_DecideAppPage);

void BM_DecideUnrelatedSite(benchmark::State& state) {
  decide_repeatedly(state, "https://example.org/news/2024/launch?utm_source=mail&id=7", true);
}
BENCHMARK(BM_DecideUnrelatedSite);

// Sign-in at the identity provider: the page is refused (`false`), and the opener is tried and
// refused.
void BM_DecideIdentityProviderOpenerRefused(benchmark::State& state) {
  decide_repeatedly(state,
                    "https://" + std::string(identity_provider_host) +
                        "/oauth/authorize?client_id=desktop&response_type=code&state=abc123",
                    false);
}
BENCHMARK(BM_DecideIdentityProviderOpenerRefused);

// The application's host with `desktop_auth=1` in the query, also expected to be refused.
void BM_DecideSignInFlagOpenerRefused(benchmark::State& state) {
  decide_repeatedly(
      state, "https://" + std::string(www_app_host) + "/app/connect?next=%2Fapp&desktop_auth=1",
      false);
}
BENCHMARK(BM_DecideSignInFlagOpenerRefused);

// A marketing page: the decision spawns a redirect task that posts back to the main queue.
void BM_DecideMarketingPage(benchmark::State& state) {
  // Every 256 decisions the timer pauses and the posted redirects are awaited, so the queue never
  // grows past one batch.
  constexpr std::size_t batch = 256;
  BenchApp app;
  auto url = parsed("https://" + std::string(www_app_host) + "/pricing");
  if (!app.ready() || !url) {
    state.SkipWithError("could not build the application or parse the address");
    return;
  }
  // Decisions since the last drain; each one is expected to add exactly one operation to the main
  // window's record.
  std::size_t pending = 0;
  // Runs the main queue until the record holds `pending` operations, then resets both counts and
  // returns what `run_until` reported.
  auto drain = [&] {
    const bool arrived = memory::run_until(
        app.handle(), [&] { return app.main_record().operations.size() == pending; });
    // Clearing keeps the record from growing across batches and makes the next count start from
    // zero again.
    app.main_record().operations.clear();
    pending = 0;
    return arrived;
  };
  ostrevan::shell::SignInOpener opener;
  for (auto _ : state) {
    // Only the decision and the spawning of its task are timed; the redirect itself runs during
    // the paused drain.
    benchmark::DoNotOptimize(ostrevan::shell::decide_navigation(app.handle(), opener, *url));
    if (++pending == batch) {
      state.PauseTiming();
      if (!drain()) state.SkipWithError("redirects did not arrive");
      state.ResumeTiming();
    }
  }
  (void)drain();
}
BENCHMARK(BM_DecideMarketingPage);

// The pure rules of the redirect and of the sign-in flag, without the application around them.
void BM_FirstPathSegment(benchmark::State& state) {
  // A path with a doubled leading slash, mixed case, a dot and a trailing slash, so the segment
  // rule meets several edge cases in one run.
  const std::string path = "//Integrations.html/slack/setup/";
  for (auto _ : state) benchmark::DoNotOptimize(ostrevan::shell::first_path_segment(path));
}
BENCHMARK(BM_FirstPathSegment);

void BM_HasDesktopAuthFlag(benchmark::State& state) {
  // The query holds `desktop_auth=0` and a second parameter spelled with percent-encoding, so the
  // check must weigh both.
  auto url =
      parsed("https://" + std::string(www_app_host) +
             "/app/connect?next=%2Fapp%2Fdocuments&mode=popup&desktop_auth=0&desktop%5Fauth=%31");
  if (!url) {
    state.SkipWithError("could not parse the address");
    return;
  }
  // The address is parsed once outside the loop, so only the flag check is timed.
  for (auto _ : state) benchmark::DoNotOptimize(ostrevan::shell::has_desktop_auth_flag(*url));
}
BENCHMARK(BM_HasDesktopAuthFlag);

}  // namespace
