#include "cli/file_turns.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::MakeFolder;
using test::TempDir;
using test::WriteFile;

// Every name of one file joins the row of that file; other files and missing paths do not.
TEST(FileTurnsTest, NamesOfOneFileWaitForEachOther) {
  TempDir dir;
  WriteFile(dir / "a.html", "a");
  WriteFile(dir / "b.html", "b");
  ASSERT_EQ(link((dir / "a.html").c_str(), (dir / "hard.html").c_str()), 0);
  MakeFolder(dir / "sub");
  ASSERT_EQ(symlink("..", (dir / "sub/up").c_str()), 0);

  FileTurns turns;
  const auto first = turns.Take(dir / "a.html");
  const auto other = turns.Take(dir / "b.html");
  const auto hard = turns.Take(dir / "hard.html");
  const auto same = turns.Take(dir / "sub/up/a.html");
  const auto missing = turns.Take(dir / "missing.html");
  EXPECT_EQ(first.previous, nullptr);
  EXPECT_EQ(other.previous, nullptr);
  EXPECT_EQ(hard.previous, first.own);
  EXPECT_EQ(same.previous, hard.own);
  EXPECT_EQ(missing.previous, nullptr);

  // Once the row is done, a new name starts a new row.
  for (const auto* ticket : {&first, &other, &hard, &same, &missing}) {
    FileTurns::Wait(*ticket);
    turns.Done(*ticket);
  }
  EXPECT_EQ(turns.Take(dir / "a.html").previous, nullptr);
}

}  // namespace
}  // namespace veltorin
