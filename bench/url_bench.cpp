// parse_url on the addresses the navigation hook and the sign-in callback see most.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/url.h"

namespace {

// Times the whole list per iteration: each timed pass parses every input once, and the byte total
// is summed before the loop so that counting stays out of the measurement.
void parse_each(benchmark::State& state, const std::vector<std::string>& inputs) {
  std::size_t bytes = 0;
  for (const auto& input : inputs) bytes += input.size();
  for (auto _ : state) {
    for (const auto& input : inputs) {
      auto url = platform::parse_url(input);
      // Keeps each parsed result observable, so the compiler cannot drop a parse whose value is
      // otherwise unused.
      benchmark::DoNotOptimize(url);
    }
  }
  // Counts scale with iterations: four inputs over 1000 iterations report 4000 items, and the
  // bytes reported are the summed input lengths times 1000.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ParseAppPages(benchmark::State& state) {
  parse_each(state, {
                        "https://www.example.com/",
                        "https://www.example.com/login.html",
                        "https://www.example.com/app/projects/42?tab=settings#members",
                        "https://abcdefgh.backend.example.net/auth/v1/authorize?provider=github",
                    });
}
BENCHMARK(BM_ParseAppPages);

void BM_ParseCallbacks(benchmark::State& state) {
  parse_each(state, {
                        "ostrevan://callback?code=abc&state=xyz",
                        "ostrevan://auth/callback#access_token=a.b.c&refresh_token=d&type=signup",
                        "ovapp://localhost/index.html",
                        "about:blank",
                    });
}
BENCHMARK(BM_ParseCallbacks);

void BM_ParseUnusual(benchmark::State& state) {
  // The non-ASCII host is written as two adjacent literals because a hex escape takes every hex
  // digit after it, so a "c" written straight after the escape would join it.
  parse_each(state, {
                        R"(  HTTPS://WWW.Example.COM:443\a\..\b c?d e#f g )",
                        "https://b\xC3\xBC"
                        "cher.example/",
                        "http://0x7f.1/",
                        "http://[2001:DB8:0:0::1]:8080/",
                    });
}
BENCHMARK(BM_ParseUnusual);

void BM_FormPairs(benchmark::State& state) {
  const std::string query =
      "x=1&desktop%5Fauth=%31&redirect=https%3A%2F%2Fwww.example.com%2F&q=a+b";
  for (auto _ : state) benchmark::DoNotOptimize(platform::parse_form_pairs(query));
}
BENCHMARK(BM_FormPairs);

}  // namespace
