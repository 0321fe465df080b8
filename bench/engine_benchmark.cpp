// The engine's own cost per byte and per file, in a temporary folder (put TMPDIR on a RAM file
// system for the figure without the disk). Each iteration converts a fresh copy in place.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_engine.hpp"
#include "engine/convert_file.hpp"
#include "fs/fs.hpp"
#include "page_content.hpp"

namespace {

using namespace veltorin;

std::filesystem::path WorkFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/veltorin-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void Store(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
    std::abort();
  ::close(fd);
}

void Convert(benchmark::State& state, const std::string& content) {
  const auto folder = WorkFolder();
  const std::string path = (folder / "page.html").string();
  EntityTable table;
  const FixedOptions options(false, true, "html");
  bench::YesPrompter prompter;
  if (!bench::LoadTable(JoinPath(ProgramFolder(), "charset/CP1252"), table)) {
    state.SkipWithError("charset/CP1252 beside the program does not load");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    Store(path, content);
    state.ResumeTiming();
    FileSystem fs;
    benchmark::DoNotOptimize(
        ConvertInPlace(fs, table, options, prompter, fs.PlaceOfFile(path), path));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
  std::filesystem::remove_all(folder);
}

// One 16 MiB file; the argument is the share of high bytes in per mille.
void BM_ConvertLargeFile(benchmark::State& state) {
  bench::PageText text(static_cast<double>(state.range(0)) / 1000.0, 1);
  std::string content;
  text.Append(content, 16u << 20);
  Convert(state, content);
}
BENCHMARK(BM_ConvertLargeFile)->Arg(0)->Arg(20)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

// One page of about 8 KiB: the fixed cost of a file (open, scratch file, flush, renames).
void BM_ConvertPage(benchmark::State& state) {
  bench::PageText text(0.02, 1);
  Convert(state, text.Page(8192));
}
BENCHMARK(BM_ConvertPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
