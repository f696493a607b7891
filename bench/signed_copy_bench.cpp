// The save of a signed document at its largest accepted size: validation on the open descriptor,
// the no-overwrite copy through the 8 KiB buffer, and the flush of file and directory, against
// what a user's shell would do with the same file on the same file system (`cp`, then `sync` of
// the copy). Real time: the reference runs in child processes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "ostrevan/signed_downloads/staged_pdf.h"

namespace {

namespace sd = ostrevan::signed_downloads;

// A private directory beside the build, so both copies land on the same file system.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::current_path() / "signed-copy-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    staged_ = path_ / "artifact.pdf";
    std::mt19937_64 random(7);
    std::string bytes(sd::MAX_SIGNED_PDF_BYTES, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    bytes.replace(0, sd::PDF_MAGIC.size(), sd::PDF_MAGIC);
    std::ofstream(staged_, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

  const std::filesystem::path& staged() const { return staged_; }
  std::filesystem::path destination() const { return path_ / "Lease \u2014 Signed.pdf"; }
  // The copy keeps its record beside the staged file, as the client keeps it beside the staging.
  const std::filesystem::path& records() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path staged_;
};

BenchDir& bench_dir() {
  static BenchDir dir;
  return dir;
}

void BM_ValidateAndCopySigned32MiB(benchmark::State& state) {
  BenchDir& dir = bench_dir();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(dir.destination());
    state.ResumeTiming();
    auto copied = sd::copy_staged_pdf(dir.staged(), dir.destination(), dir.records());
    if (!copied) state.SkipWithError(copied.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sd::MAX_SIGNED_PDF_BYTES));
}
BENCHMARK(BM_ValidateAndCopySigned32MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpAndSync32MiB(benchmark::State& state) {
  BenchDir& dir = bench_dir();
  const std::string command = "cp '" + dir.staged().string() + "' '" + dir.destination().string() +
                              "' && sync '" + dir.destination().string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(dir.destination());
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp or sync failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sd::MAX_SIGNED_PDF_BYTES));
}
BENCHMARK(BM_CpAndSync32MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
