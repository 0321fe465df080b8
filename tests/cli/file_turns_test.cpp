#include "cli/file_turns.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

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

  // Another file and a missing path wait for nothing (a wait that blocked would hang here).
  FileTurns::Wait(first);
  FileTurns::Wait(other);
  FileTurns::Wait(missing);

  // Each later name of a.html goes on only once the name before it is done, in turn.
  std::vector<int> order;
  std::mutex orderMutex;
  auto convert = [&](const FileTurns::Ticket& ticket, int id) {
    FileTurns::Wait(ticket);
    {
      std::lock_guard lock(orderMutex);
      order.push_back(id);
    }
    turns.Done(ticket);
  };
  std::thread third([&] { convert(same, 3); });
  std::thread second([&] { convert(hard, 2); });
  // Time for a wait that does not block to show itself by going first.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard lock(orderMutex);
    order.push_back(1);
  }
  turns.Done(first);
  second.join();
  third.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  turns.Done(other);
  turns.Done(missing);

  // Once the row is done, a new name starts a new row: its wait returns at once.
  FileTurns::Wait(turns.Take(dir / "a.html"));
}

}  // namespace
}  // namespace veltorin
