// The cost of finding the scripts and styles of pages (--markup html) beside a plain pass over
// the same bytes: 4 MiB of the batch benchmark's pages (CP1252, 2 % high bytes), each with a
// style sheet and two scripts (one hidden in "<!--", as old pages did), fed in the converter's
// 64 KiB blocks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/html_context.hpp"
#include "engine/scan.hpp"
#include "page_content.hpp"

namespace {

using namespace veltorin;

// Code-like text: the stream's words and high bytes without its tags.
std::string Code(bench::PageText& text, std::size_t size) {
  std::string code;
  text.Append(code, size);
  for (char& c : code) {
    if (c == '<' || c == '>') c = ' ';
  }
  return code;
}

const std::string& Pages() {
  static const std::string pages = [] {
    bench::PageText text(0.02, 1);
    bench::PageText code(0.02, 2);
    std::string all;
    while (all.size() < (4u << 20)) {
      std::string page = text.Page(8192);
      const std::string head = "<style type=\"text/css\">\nbody { font-family: Verdana; }\n" +
                               Code(code, 400) +
                               "\n</style>\n<script type=\"text/javascript\"><!--\nvar s = \"" +
                               Code(code, 600) + "\";\n// --></script>\n";
      page.insert(page.find("</head>"), head);
      page.insert(page.find("</body>"),
                  "<script>document.write(\"" + Code(code, 300) + "\");</script>\n");
      all += page;
    }
    return all;
  }();
  return pages;
}

// Runs `scan(block, offset)` over the pages in blocks, `start()` before each pass.
template <typename Start, typename Scan>
void OverBlocks(benchmark::State& state, Start start, Scan scan) {
  const std::string& pages = Pages();
  for (auto _ : state) {
    start();
    for (std::size_t from = 0; from < pages.size(); from += kReadBlock) {
      scan(std::string_view(pages).substr(from, kReadBlock), from);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pages.size()));
}

void BM_ContextScanner(benchmark::State& state) {
  HtmlContextScanner scanner;
  std::vector<ContextChange> changes;
  OverBlocks(
      state,
      [&] {
        scanner = HtmlContextScanner();
        changes.clear();
      },
      [&](std::string_view block, std::uint64_t offset) { scanner.Feed(block, offset, changes); });
  state.counters["changes"] = static_cast<double>(changes.size());
}
BENCHMARK(BM_ContextScanner);

void BM_ServerCodeCounter(benchmark::State& state) {
  ServerCodeCounter counter;
  OverBlocks(
      state, [&] { counter = ServerCodeCounter(); },
      [&](std::string_view block, std::uint64_t) { counter.Feed(block); });
  benchmark::DoNotOptimize(counter.highBytes());
}
BENCHMARK(BM_ServerCodeCounter);

// The references: the converter's search for high bytes, and memchr for every '<'.
void BM_FindHighBytes(benchmark::State& state) {
  std::size_t found = 0;
  OverBlocks(
      state, [] {},
      [&](std::string_view block, std::uint64_t) {
        const auto* data = reinterpret_cast<const unsigned char*>(block.data());
        for (std::size_t i = FindHighByte(data, 0, block.size()); i < block.size();
             i = FindHighByte(data, i + 1, block.size())) {
          ++found;
        }
      });
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_FindHighBytes);

void BM_MemchrLessThan(benchmark::State& state) {
  std::size_t found = 0;
  OverBlocks(
      state, [] {},
      [&](std::string_view block, std::uint64_t) {
        for (const char* p = block.data();
             (p = static_cast<const char*>(std::memchr(p, '<', block.data() + block.size() - p))) !=
             nullptr;
             ++p) {
          ++found;
        }
      });
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_MemchrLessThan);

// What a table costs once per file: the texts of its 128 bytes in the three contexts.
void BM_TableInContexts(benchmark::State& state) {
  std::vector<std::string> table;
  for (int code = 0x80; code <= 0xFF; ++code) {
    table.push_back(code % 3 == 0 ? "&eacute;" : code % 3 == 1 ? "&#8364;" : "&#x1F600;");
  }
  for (auto _ : state) {
    for (const std::string& text : table) {
      for (TextContext context : {TextContext::Markup, TextContext::Script, TextContext::Style}) {
        benchmark::DoNotOptimize(TextInContext(text, context, OutputForm::Entities));
      }
    }
  }
}
BENCHMARK(BM_TableInContexts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
