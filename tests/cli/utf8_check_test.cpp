/*
 * Checks that a file counts as multi-byte UTF-8 only if all of it is valid and at least one
 * character is beyond ASCII. Each row's bytes are written to a temporary file and judged again at
 * several read sizes, so that the answer cannot depend on where a block ends. A file that cannot
 * be found must throw instead of giving false.
 */
#include "cli/utf8_check.hpp"

#include <gtest/gtest.h>

#include "support/places.hpp"
#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::TempDir;
using test::WriteFile;

struct Utf8Case {
  const char* name;
  std::string bytes;
  // False for an empty or pure ASCII file too, although both are valid UTF-8.
  bool multiByteUtf8;
};
void PrintTo(const Utf8Case& row, std::ostream* os) {
  *os << row.name;
}

class Utf8FileTest : public testing::TestWithParam<Utf8Case> {};

// Every block size splits the sequences somewhere else, down to one byte per read.
TEST_P(Utf8FileTest, JudgesTheWholeFileWhateverTheBlocks) {
  TempDir dir;
  const std::string path = dir / "page.html";
  WriteFile(path, GetParam().bytes);
  FileSystem fs;
  // The four bytes of F0 9F 98 80 take four reads at size 1, two at sizes 2 and 3, and one from 5
  // up.
  for (std::size_t blockSize : {1, 2, 3, 5, 1 << 16}) {
    EXPECT_EQ(IsMultiByteUtf8File(fs, test::PlaceAt(fs, path), blockSize), GetParam().multiByteUtf8)
        << "block size " << blockSize;
  }
}

// Rows sit on both sides of each limit: F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80
// 80 would be one more. Some literals are split because a hex escape would take a following a, b,
// c or d as another digit.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8FileTest,
    testing::Values(Utf8Case{"empty", "", false}, Utf8Case{"ascii_only", "plain <p>\r\n", false},
                    Utf8Case{"two_bytes", "caf\xC3\xA9", true},
                    Utf8Case{"three_bytes", "\xE2\x82\xAC 5", true},
                    Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", true},
                    Utf8Case{"last_code_point", "\xF4\x8F\xBF\xBF", true},
                    Utf8Case{"first_after_surrogates", "\xEE\x80\x80", true},
                    Utf8Case{"mixed_text",
                             "a\xC3\xA9"
                             "b\xE2\x82\xAC"
                             "c\xF0\x90\x80\x80"
                             "d",
                             true},
                    Utf8Case{"beyond_last_code_point", "\xF4\x90\x80\x80", false},
                    Utf8Case{"lead_above_f4", "\xF5\x80\x80\x80", false},
                    Utf8Case{"overlong_two", "\xC1\xBF", false},
                    Utf8Case{"overlong_three", "\xE0\x9F\xBF", false},
                    Utf8Case{"overlong_four", "\xF0\x8F\xBF\xBF", false},
                    Utf8Case{"surrogate", "\xED\xA0\x80", false},
                    Utf8Case{"stray_continuation", "ok \x80", false},
                    Utf8Case{"latin1_text", "caf\xE9", false},
                    Utf8Case{"latin1_after_utf8", "caf\xC3\xA9 caf\xE9", false},
                    Utf8Case{"cut_at_end", "caf\xE2\x82", false},
                    Utf8Case{"ascii_inside_sequence",
                             "\xE2\x82"
                             "a",
                             false}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

// The cases above are registered as Bytes/Utf8FileTest, so this plain test can share the name
// without their fixture.
TEST(Utf8FileTest, MissingFileIsAFileSystemFailure) {
  TempDir dir;
  FileSystem fs;
  EXPECT_THROW((void)IsMultiByteUtf8File(fs, test::PlaceAt(fs, dir / "missing.html")), FsError);
}

}  // namespace
}  // namespace veltorin
