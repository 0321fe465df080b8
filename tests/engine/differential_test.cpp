// The engine's fast paths against a plain byte-by-byte model of the rules, on random input whose
// replacements and questions fall on every kind of block edge: one file at a time, a batch, and
// a batch whose table a chooser picks from each file's first bytes; each on every level of the
// fast loop the processor has.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "engine/convert_file.hpp"
#include "engine/scan.hpp"
#include "support/places.hpp"
#include "support/rule_prompter.hpp"
#include "support/simd_levels.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::FixedChooser;
using test::PlaceAt;
using test::ReadFile;
using test::RulePrompter;
using test::TempDir;
using test::WriteFile;

// What the rules make of `input`: the converted text, the questions (byte, position), and
// whether the file is skipped at a No.
struct Model {
  std::string output;
  std::vector<std::pair<unsigned, std::uint64_t>> questions;
  bool found = false;
  bool skip = false;
};

// `yes(n)`: the answer to the n-th question (from 0).
template <typename Answer>
Model ByteModel(const std::string& input, const EntityTable& table, const Answer& yes) {
  Model model;
  for (const char c : input) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      model.output += c;
      continue;
    }
    model.found = true;
    if (table.Exists(std::to_string(b))) {
      model.output += table.Item(std::to_string(b));
      continue;
    }
    model.questions.emplace_back(b, model.output.size() + 1);
    if (!yes(model.questions.size() - 1)) {
      model.skip = true;
      break;
    }
    char reference[8];
    std::snprintf(reference, sizeof reference, "&#x%02X;", b);
    model.output += reference;
  }
  return model;
}

enum class Path { OneFile, Batch, BatchWithChooser };
const char* PathName(Path path) {
  switch (path) {
    case Path::OneFile:
      return "one_file";
    case Path::Batch:
      return "batch";
    case Path::BatchWithChooser:
      return "batch_with_chooser";
  }
  return "unknown";
}
void PrintTo(Path path, std::ostream* out) {
  *out << PathName(path);
}

// Random bytes, `density` percent of them high; with kRuns, runs of 1 to 80 high bytes between
// runs of plain ones, and one across every read block's edge, so that runs start and end at
// every place in a chunk and cross the edges of chunks, blocks and output buffers.
constexpr int kRuns = -1;
std::string RandomInput(std::mt19937& random, std::size_t size, int density) {
  std::string input(size, '\0');
  const auto high = [&] { return static_cast<char>(128 + random() % 128); };
  const auto plain = [&] { return static_cast<char>(random() % 128); };
  if (density != kRuns) {
    for (auto& c : input) c = static_cast<int>(random() % 100) < density ? high() : plain();
    return input;
  }
  for (std::size_t i = 0; i < size;) {
    const bool isHigh = random() % 2 == 0;
    for (std::size_t n = 1 + random() % 80; n > 0 && i < size; --n) {
      input[i++] = isHigh ? high() : plain();
    }
  }
  for (std::size_t edge = kReadBlock; edge < size; edge += kReadBlock) {
    const std::size_t from = edge - 1 - random() % 40;
    for (std::size_t i = from; i < std::min(size, edge + 1 + random() % 40); ++i) input[i] = high();
  }
  return input;
}

class EngineDifferential : public testing::TestWithParam<std::tuple<Path, SimdLevel>> {};

TEST_P(EngineDifferential, MatchesTheByteModelOnRandomInput) {
  const auto [path, level] = GetParam();
  VELTORIN_SKIP_WITHOUT_SIMD_LEVEL(level);
  const test::ForcedSimdLevel forced(level);
  std::mt19937 random(20261231);
  EntityTable table;
  for (int code = 128; code < 256; ++code) {
    if (random() % 8 == 0) continue;  // some bytes lack an entry
    ASSERT_TRUE(table.Add(std::to_string(code), std::string(random() % 9, 'x')));
  }
  TempDir dir;
  const std::string file = dir / "page.html";
  FileSystem fs;
  const FixedOptions options(true, false, "");
  for (std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{(64 << 10) + 1},
                           std::size_t{(1 << 20) + 3}, std::size_t{3 << 20}}) {
    for (int density : {0, 1, 50, kRuns}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " density " << density);
      const std::string input = RandomInput(random, size, density);
      WriteFile(file, input);
      std::remove((file + ".BAK").c_str());
      const auto yes = [](std::size_t n) { return (n + 1) % 50 != 0; };
      const Model model = ByteModel(input, table, yes);

      RulePrompter prompter(yes);
      Outcome outcome;
      // A chooser's head: all of a small file, a part of a large one, the block edge in between.
      FixedChooser chooser(std::min<std::size_t>(size / 2 + 1, 100000), table);
      if (path == Path::OneFile) {
        outcome = ConvertInPlace(fs, table, options, prompter, PlaceAt(fs, file), file);
      } else {
        const bool choosing = path == Path::BatchWithChooser;
        std::vector<BatchFile> files{{PlaceAt(fs, file),
                                      file,
                                      choosing ? nullptr : &table,
                                      &prompter,
                                      &options,
                                      {},
                                      choosing ? &chooser : nullptr}};
        ConvertBatch(fs, files);
        outcome = files[0].outcome;
        if (choosing) {
          ASSERT_EQ(chooser.heads.size(), 1u);
          EXPECT_TRUE(chooser.heads[0] == input.substr(0, chooser.HeadBytes()));
        }
      }
      EXPECT_EQ(prompter.asked, model.questions);
      const bool written = model.found && !model.skip;
      EXPECT_TRUE(ReadFile(file) == (written ? model.output : input));
      EXPECT_EQ(test::Exists(file + ".BAK"), written);
      if (written) {
        ASSERT_TRUE(std::holds_alternative<Converted>(outcome));
        EXPECT_EQ(std::get<Converted>(outcome).bytesOut, model.output.size());
      } else if (model.skip) {
        ASSERT_TRUE(std::holds_alternative<Declined>(outcome));
        EXPECT_EQ(std::get<Declined>(outcome).byte, model.questions.back().first);
        EXPECT_EQ(std::get<Declined>(outcome).position, model.questions.back().second);
      } else {
        EXPECT_TRUE(std::holds_alternative<NothingFound>(outcome));
      }
      if (!model.skip) {
        EXPECT_EQ(BytesIn(outcome), input.size());
      }
    }
  }
}

class HighByteSearch : public testing::TestWithParam<SimdLevel> {};

// Each start and end of the searched range around a high byte at each place of a few vectors.
TEST_P(HighByteSearch, FindsTheFirstHighByteAsAByteLoopDoes) {
  VELTORIN_SKIP_WITHOUT_SIMD_LEVEL(GetParam());
  const test::ForcedSimdLevel forced(GetParam());
  constexpr std::size_t kSize = 160;
  std::vector<unsigned char> data(kSize + kReadPadding, 'a');
  for (std::size_t at = 0; at <= kSize; ++at) {  // kSize: no high byte
    if (at < kSize) data[at] = 0xE9;
    for (std::size_t from = 0; from < kSize; from += 3) {
      for (std::size_t size = from; size <= kSize; ++size) {
        std::size_t expected = from;
        while (expected < size && data[expected] < 0x80) ++expected;
        ASSERT_EQ(FindHighByte(data.data(), from, size), expected)
            << "high byte at " << at << ", from " << from << " to " << size;
      }
    }
    if (at < kSize) data[at] = 'a';
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, HighByteSearch, testing::ValuesIn(test::kSimdLevels),
                         [](const testing::TestParamInfo<SimdLevel>& info) {
                           return test::SimdLevelName(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Paths, EngineDifferential,
                         testing::Combine(testing::Values(Path::OneFile, Path::Batch,
                                                          Path::BatchWithChooser),
                                          testing::ValuesIn(test::kSimdLevels)),
                         [](const testing::TestParamInfo<std::tuple<Path, SimdLevel>>& info) {
                           return std::string(PathName(std::get<0>(info.param))) + "_" +
                                  test::SimdLevelName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace veltorin
