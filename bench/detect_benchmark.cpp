// The cost of one charset verdict, on the batch benchmark's pages (CP1252 text with 2 % high
// bytes) with and without their label, at 8 KiB and 300 B. With VELTORIN_DETECT_PAGES naming a
// folder of pages (bench/detect.py --keep DIR), the pages found there are timed too, by size and
// by whether they carry a label.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/auto_charset.hpp"
#include "detect/charset_detect.hpp"
#include "detect/detect_internal.hpp"
#include "page_content.hpp"

namespace {

using namespace veltorin;

// The shipped tables, as the batch command loads them for -c auto.
const detect::CharsetCatalog& Catalog() {
  static const std::optional<AutoCharsets> charsets = [] {
    std::string problem;
    std::optional<AutoCharsets> loaded = AutoCharsets::Load(VELTORIN_CHARSET_DIR, problem);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      std::exit(2);
    }
    return loaded;
  }();
  return charsets->Catalog();
}

// Pages with different high bytes, so that no verdict is timed on one page alone.
std::vector<std::string> MakePages(size_t size, bool labelled) {
  std::vector<std::string> pages;
  for (std::uint64_t seed = 1; seed <= 32; ++seed) {
    bench::PageText text(0.02, seed);
    std::string page = text.Page(size);
    if (!labelled) {
      const size_t from = page.find("<meta");
      page.erase(from, page.find('>', from) + 1 - from);
    }
    if (page.size() > size) page.resize(size);
    pages.push_back(std::move(page));
  }
  return pages;
}

void Verdicts(benchmark::State& state, const std::vector<std::string>& pages) {
  if (pages.empty()) {
    state.SkipWithError("no pages");
    return;
  }
  const detect::CharsetCatalog& catalog = Catalog();
  size_t i = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& page = pages[i];
    benchmark::DoNotOptimize(detect::DetectCharset(page, "page.html", catalog));
    bytes += static_cast<std::int64_t>(page.size());
    i = i + 1 == pages.size() ? 0 : i + 1;
  }
  state.SetBytesProcessed(bytes);
}

void BM_Verdict(benchmark::State& state) {
  static const std::vector<std::string> pages[2][2] = {
      {MakePages(300, false), MakePages(300, true)},
      {MakePages(8192, false), MakePages(8192, true)}};
  Verdicts(state, pages[state.range(0) == 8192][state.range(1)]);
}
BENCHMARK(BM_Verdict)
    ->ArgNames({"bytes", "labelled"})
    ->ArgsProduct({{8192, 300}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

// The pages of a folder, in four groups: up to 1 KiB or more, labelled or not.
void RegisterFolder(const char* folder) {
  static std::vector<std::string> groups[2][2];
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".html") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string page = bytes.str();
    const bool labelled = !detect::FindDeclaredLabel(page, "page.html").label.empty();
    groups[page.size() > 1024][labelled].push_back(std::move(page));
  }
  for (int large = 1; large >= 0; --large) {
    for (int labelled = 1; labelled >= 0; --labelled) {
      const std::string name = std::string("BM_FolderVerdict/") + (large ? "over_1KiB" : "1KiB") +
                               (labelled ? "/labelled" : "/unlabelled");
      benchmark::RegisterBenchmark(name.c_str(), [large, labelled](benchmark::State& state) {
        Verdicts(state, groups[large][labelled]);
      })->Unit(benchmark::kMicrosecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* folder = std::getenv("VELTORIN_DETECT_PAGES")) RegisterFolder(folder);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
