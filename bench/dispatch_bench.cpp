// One dispatch check of a page call against the client's command grants: the lookup of the
// command key and the match of the grant's context and window pattern. Goal: under 1 µs.
#include <benchmark/benchmark.h>

#include "ostrevan/config/generated_context.h"
#include "ostrevan/embedded_assets.h"
#include "platform/page_commands.h"

namespace {

const platform::GeneratedContext& context() {
  static const auto built = ostrevan::config::build_generated_context(
      ostrevan::assets::EmbeddedAssetTable(), {}, ostrevan::assets::AssetCspHashTable());
  return built;
}

void check(benchmark::State& state, const char* key, const platform::Caller& caller) {
  const auto& grants = context();
  for (auto _ : state) {
    auto result = platform::check_command_access(grants, key, caller);
    benchmark::DoNotOptimize(result);
  }
}

const platform::Caller LOCAL_MAIN{platform::caller_origin("ovapp://localhost/index.html"), "main",
                                  "main"};
const platform::Caller REMOTE_MAIN{platform::caller_origin("https://www.ostrevan.app/app"), "main",
                                   "main"};

void BM_GrantedCommand(benchmark::State& state) {
  check(state, "plugin:os|platform", LOCAL_MAIN);
}
void BM_LastKeyOfTheTable(benchmark::State& state) {
  check(state, "plugin:window|title", LOCAL_MAIN);
}
void BM_RefusedHostedPage(benchmark::State& state) {
  check(state, "plugin:os|platform", REMOTE_MAIN);
}
void BM_UnknownKey(benchmark::State& state) {
  check(state, "plugin:global-shortcut|register", LOCAL_MAIN);
}

// A window pattern with wildcards, matched against a label it accepts late.
void BM_WildcardWindowPattern(benchmark::State& state) {
  const auto pattern = platform::WildcardPattern::compile("main-*-[0-9]?").value();
  for (auto _ : state) {
    bool matched = pattern.matches("main-settings-window-42");
    benchmark::DoNotOptimize(matched);
  }
}

}  // namespace

BENCHMARK(BM_GrantedCommand);
BENCHMARK(BM_LastKeyOfTheTable);
BENCHMARK(BM_RefusedHostedPage);
BENCHMARK(BM_UnknownKey);
BENCHMARK(BM_WildcardWindowPattern);
