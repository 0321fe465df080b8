#include "cli/file_turns.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "support/temp_dir.hpp"

namespace veltorin {
namespace {

using test::MakeFolder;
using test::TempDir;
using test::WriteFile;

// Every name of one file joins the row of that file, in the order taken; other files do not.
TEST(FileTurnsTest, NamesOfOneFileWaitForEachOther) {
  TempDir dir;
  WriteFile(dir / "a.html", "a");
  WriteFile(dir / "b.html", "b");
  ASSERT_EQ(link((dir / "a.html").c_str(), (dir / "hard.html").c_str()), 0);
  MakeFolder(dir / "sub");
  ASSERT_EQ(symlink("..", (dir / "sub/up").c_str()), 0);

  FileTurns turns;
  auto take = [&turns](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return turns.Take(info);
  };
  const auto first = take(dir / "a.html");
  const auto other = take(dir / "b.html");
  const auto hard = take(dir / "hard.html");
  const auto same = take(dir / "sub/up/a.html");

  // The row: each later name of a.html waits for the one before it; b.html for nothing.
  EXPECT_EQ(first.previous, nullptr);
  EXPECT_EQ(other.previous, nullptr);
  EXPECT_EQ(hard.previous, first.own);
  EXPECT_EQ(same.previous, hard.own);
  // A file that could not be looked up has a ticket that waits for nothing, and no row.
  FileTurns::Wait(FileTurns::Ticket{});
  turns.Done(FileTurns::Ticket{});
  FileTurns::Wait(first);
  FileTurns::Wait(other);

  // A wait ends once the conversion before it is done, and not before.
  auto waiting = std::async(std::launch::async, [&] { FileTurns::Wait(hard); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  turns.Done(first);
  waiting.get();
  turns.Done(hard);
  FileTurns::Wait(same);
  turns.Done(same);
  turns.Done(other);

  // Once the row is done, a new name starts a new row: its wait returns at once.
  const auto again = take(dir / "a.html");
  EXPECT_EQ(again.previous, nullptr);
  FileTurns::Wait(again);
}

}  // namespace
}  // namespace veltorin
