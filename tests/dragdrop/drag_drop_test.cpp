/*
 * Exercises the receiver of dropped files together with the module that holds the current receiver
 * and the platform it talks to. Drops are handed to the module, which passes them to the newest
 * receiver, and the tests read the result through its list and its event. A recording platform
 * stands in for the window system, so the exact order of calls can be compared as text. Because
 * receiver and platform are shared by the whole program, the fixture clears both around each test.
 */
#include "dragdrop/drag_drop.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltorin {
namespace {

// The value Hook reports as the handler that was there before. It comes back in the expected
// "Unhook(5,77)", which proves that the receiver hands over the value it was given.
constexpr std::intptr_t kPreviousHandler = 77;

// Records every platform call in order; can be told to fail.
class RecordingPlatform : public DropPlatform {
 public:
  std::vector<std::string> calls;
  // While set, each platform call throws. Tests switch it on only after the receiver has started,
  // since starting makes platform calls too.
  bool fail = false;

  void AcceptFiles(std::int32_t hwnd, bool accept) override {
    Record("AcceptFiles(" + std::to_string(hwnd) + "," + (accept ? "true" : "false") + ")");
  }
  std::intptr_t Hook(std::int32_t hwnd) override {
    Record("Hook(" + std::to_string(hwnd) + ")");
    return kPreviousHandler;
  }
  void Unhook(std::int32_t hwnd, std::intptr_t previous) override {
    Record("Unhook(" + std::to_string(hwnd) + "," + std::to_string(previous) + ")");
  }

 private:
  void Record(const std::string& call) {
    // The call is noted before the throw, so a call that failed still appears in the list. The
    // release test relies on this to see that a second call was attempted after the first one
    // failed.
    calls.push_back(call);
    if (fail) throw std::runtime_error("window is gone");
  }
};

// Each test starts with no receiver and no platform, and leaves none behind.
class DropReceiverTest : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    // The platform goes first. Releasing a started receiver makes platform calls, and by the time
    // of TearDown the platform, a local of the test body, has been destroyed. With the order
    // reversed, those calls would go through a dangling pointer.
    CDrag_Drop_Module::SetPlatform(nullptr);
    CDrag_Drop_Module::Release();
  }

  // The names of the receiver's list, read through FileName up to FileCount.
  static std::vector<std::string> Names(const CDrag_Drop& receiver) {
    std::vector<std::string> names;
    // The index has the same 16-bit type that FileName takes. The list never exceeds 32767 names,
    // so the counter reaches the count at most and does not overflow.
    for (std::int16_t i = 0; i < receiver.FileCount(); ++i) names.push_back(receiver.FileName(i));
    return names;
  }
};

// A drop replaces the list instead of adding to it. An index outside the list gives an empty
// string and no error, for negative values down to the lowest 16-bit one as well as for those past
// the end.
TEST_F(DropReceiverTest, ListHoldsTheLastDropOnly) {
  auto receiver = CDrag_Drop::Create();
  EXPECT_EQ(receiver->FileCount(), 0);
  EXPECT_EQ(receiver->FileName(0), "");

  CDrag_Drop_Module::DeliverDrop({"/srv/a.html", "/srv/b", "/srv/c.htm"});
  EXPECT_EQ(Names(*receiver), (std::vector<std::string>{"/srv/a.html", "/srv/b", "/srv/c.htm"}));
  EXPECT_EQ(receiver->FileName(3), "");
  EXPECT_EQ(receiver->FileName(-1), "");
  EXPECT_EQ(receiver->FileName(std::numeric_limits<std::int16_t>::min()), "");

  CDrag_Drop_Module::DeliverDrop({"/srv/d"});
  EXPECT_EQ(Names(*receiver), std::vector<std::string>{"/srv/d"});
  // Index 1 held a name after the previous, longer drop, so this would show names left over from
  // it.
  EXPECT_EQ(receiver->FileName(1), "");

  CDrag_Drop_Module::DeliverDrop({});
  EXPECT_EQ(receiver->FileCount(), 0);
  EXPECT_EQ(receiver->FileName(0), "");
}

TEST_F(DropReceiverTest, EventRaisedOncePerDropAfterAllNamesAreIn) {
  auto receiver = CDrag_Drop::Create();
  std::vector<int> countsSeen;
  // The count is read inside the handler, which proves that the names are in place before the
  // event is raised. An empty drop raises it too, hence the 0 between 3 and 1. The pointer is
  // captured by reference because a copy stored in the receiver's own callback would keep the
  // receiver alive for good.
  receiver->FilesDroped = [&] { countsSeen.push_back(receiver->FileCount()); };
  CDrag_Drop_Module::DeliverDrop({"a", "b", "c"});
  CDrag_Drop_Module::DeliverDrop({});
  CDrag_Drop_Module::DeliverDrop({"d"});
  EXPECT_EQ(countsSeen, (std::vector<int>{3, 0, 1}));
}

// The count is limited to what a signed 16-bit number holds. Of the 40000 names the first 32767
// stay, the last of them at index 32766, and the other 7233 are dropped without an error or a
// second event.
TEST_F(DropReceiverTest, DropOfMoreThan32767NamesKeepsTheFirst) {
  auto receiver = CDrag_Drop::Create();
  int events = 0;
  receiver->FilesDroped = [&] { ++events; };
  std::vector<std::string> names;
  for (int i = 0; i < 40000; ++i) names.push_back("/f" + std::to_string(i));
  CDrag_Drop_Module::DeliverDrop(names);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(receiver->FileCount(), 32767);
  EXPECT_EQ(receiver->FileName(32766), "/f32766");
}

struct TrimCase {
  const char* name;
  std::string dropped;
  std::string stored;
};
// Lets the test framework print a row by its name. It must stay in the namespace of the type, or
// the lookup by argument type will not find it.
void PrintTo(const TrimCase& row, std::ostream* out) {
  *out << row.name;
}

class DropNameTrimTest : public DropReceiverTest, public testing::WithParamInterface<TrimCase> {};

TEST_P(DropNameTrimTest, OnlySpacesAtTheEndsAreRemoved) {
  auto receiver = CDrag_Drop::Create();
  CDrag_Drop_Module::DeliverDrop({GetParam().dropped});
  // This must come before the name is compared: a name of spaces only is stored as "", which is
  // also what FileName returns for an index that does not exist. The count tells the two apart.
  ASSERT_EQ(receiver->FileCount(), 1);
  EXPECT_EQ(receiver->FileName(0), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DropNameTrimTest,
    testing::Values(TrimCase{"SpacesAtBothEnds", "  /srv/my site/  ", "/srv/my site/"},
                    TrimCase{"InnerSpacesStay", "/srv/a  b", "/srv/a  b"},
                    TrimCase{"TabsAndNewlinesStay", "\t/srv/a\n", "\t/srv/a\n"},
                    TrimCase{"OnlySpaces", "   ", ""},
                    TrimCase{"BytesUnchanged", " /srv/caf\xE9 ", "/srv/caf\xE9"}),
    [](const testing::TestParamInfo<TrimCase>& info) { return info.param.name; });

// One step on a receiver: write or read the handle, or start or stop it, with the result
// expected.
struct Step {
  // Start gives 1 when it starts, 2 when already started and 0 when the handle is refused. Stop
  // gives 1 when it stops and 0 when there was nothing to stop.
  enum Kind { WriteHandle, ReadHandle, Start, Stop } kind;
  std::int32_t value;  // the handle written, or the result expected
};

struct StateCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> platformCalls;
};
void PrintTo(const StateCase& row, std::ostream* out) {
  *out << row.name;
}

class DropStateTest : public DropReceiverTest, public testing::WithParamInterface<StateCase> {};

// Plays the steps in order on one receiver, since the result of a step depends on those before it.
// Failed checks do not end the loop, and the trace names the step they belong to.
TEST_P(DropStateTest, ResultCodesAndPlatformCalls) {
  RecordingPlatform platform;
  CDrag_Drop_Module::SetPlatform(&platform);
  auto receiver = CDrag_Drop::Create();
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (step.kind) {
      case Step::WriteHandle:
        receiver->DragHwnd(step.value);
        break;
      case Step::ReadHandle:
        EXPECT_EQ(receiver->DragHwnd(), step.value);
        break;
      case Step::Start:
        EXPECT_EQ(receiver->StartDrag(), step.value);
        break;
      case Step::Stop:
        EXPECT_EQ(receiver->StopDrag(), step.value);
        break;
    }
  }
  // Compared while the receiver is still held, so the calls made when a started receiver is
  // finally released are not part of the list.
  EXPECT_EQ(platform.calls, GetParam().platformCalls);
}

// Starting accepts files and then hooks the window; stopping undoes this in reverse. A repeated
// start or stop reaches the platform no second time, and neither does a start with a handle of
// zero or below. While started, a written handle is ignored, so 9 is not taken until after the
// stop; otherwise Unhook would be sent to a window that was never hooked.
INSTANTIATE_TEST_SUITE_P(
    Rows, DropStateTest,
    testing::Values(
        StateCase{"StartTwiceThenStopTwice",
                  {{Step::WriteHandle, 5},
                   {Step::Start, 1},
                   {Step::Start, 2},
                   {Step::Stop, 1},
                   {Step::Stop, 0}},
                  {"AcceptFiles(5,true)", "Hook(5)", "Unhook(5,77)", "AcceptFiles(5,false)"}},
        StateCase{"StopOnNewInstance", {{Step::ReadHandle, 0}, {Step::Stop, 0}}, {}},
        StateCase{"ZeroHandleRefused", {{Step::Start, 0}, {Step::Stop, 0}}, {}},
        StateCase{
            "NegativeHandleRefusedThenPositiveStarts",
            {{Step::WriteHandle, -1}, {Step::Start, 0}, {Step::WriteHandle, 9}, {Step::Start, 1}},
            {"AcceptFiles(9,true)", "Hook(9)"}},
        StateCase{"LowestHandleRefused",
                  {{Step::WriteHandle, std::numeric_limits<std::int32_t>::min()}, {Step::Start, 0}},
                  {}},
        StateCase{"HandleWriteIgnoredWhileStarted",
                  {{Step::WriteHandle, 5},
                   {Step::Start, 1},
                   {Step::WriteHandle, 9},
                   {Step::ReadHandle, 5},
                   {Step::ReadHandle, 5},
                   {Step::Stop, 1},
                   {Step::WriteHandle, 9},
                   {Step::ReadHandle, 9},
                   {Step::Start, 1}},
                  {"AcceptFiles(5,true)", "Hook(5)", "Unhook(5,77)", "AcceptFiles(5,false)",
                   "AcceptFiles(9,true)", "Hook(9)"}}),
    [](const testing::TestParamInfo<StateCase>& info) { return info.param.name; });

// The started state belongs to the receiver and not to the platform: the result codes are the same
// without one, and the handle stays locked at 5 until the stop.
TEST_F(DropReceiverTest, WithoutPlatformStartAndStopStillChangeState) {
  auto receiver = CDrag_Drop::Create();
  receiver->DragHwnd(5);
  EXPECT_EQ(receiver->StartDrag(), 1);
  receiver->DragHwnd(6);
  EXPECT_EQ(receiver->DragHwnd(), 5);
  EXPECT_EQ(receiver->StartDrag(), 2);
  EXPECT_EQ(receiver->StopDrag(), 1);
  EXPECT_EQ(receiver->StopDrag(), 0);
}

// Stopping ends the hook but clears neither the names nor the stored previous handler, so both can
// still be read afterwards.
TEST_F(DropReceiverTest, StopKeepsLastDropAndPreviousHandler) {
  RecordingPlatform platform;
  CDrag_Drop_Module::SetPlatform(&platform);
  auto receiver = CDrag_Drop::Create();
  receiver->DragHwnd(5);
  ASSERT_EQ(receiver->StartDrag(), 1);
  EXPECT_EQ(CDrag_Drop_Module::G_PrevWndProc(), kPreviousHandler);
  CDrag_Drop_Module::DeliverDrop({"/srv/a", "/srv/b"});
  ASSERT_EQ(receiver->StopDrag(), 1);
  EXPECT_EQ(Names(*receiver), (std::vector<std::string>{"/srv/a", "/srv/b"}));
  EXPECT_EQ(CDrag_Drop_Module::G_PrevWndProc(), kPreviousHandler);
}

TEST_F(DropReceiverTest, ModuleKeepsReceiverAliveAfterOwnerLetsGo) {
  // Declared outside the block because the handler refers to it and runs after the owner has gone.
  int events = 0;
  std::weak_ptr<CDrag_Drop> watch;
  {
    auto owner = CDrag_Drop::Create();
    owner->FilesDroped = [&] { ++events; };
    watch = owner;
  }
  // A weak pointer watches without keeping the receiver alive, so only the module's own reference
  // can make this hold.
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(CDrag_Drop_Module::G_CurrentDragDrop(), watch.lock());
  CDrag_Drop_Module::DeliverDrop({"/srv/a"});
  EXPECT_EQ(events, 1);
  EXPECT_EQ(watch.lock()->FileName(0), "/srv/a");
}

// Creating a receiver replaces the one the module holds. The first then lives by its local pointer
// alone, gets no more drops, and is destroyed as soon as that pointer is reset.
TEST_F(DropReceiverTest, NewestInstanceReceivesDropsAndEarlierIsReleased) {
  auto first = CDrag_Drop::Create();
  std::weak_ptr<CDrag_Drop> watchFirst = first;
  auto second = CDrag_Drop::Create();
  CDrag_Drop_Module::DeliverDrop({"/srv/a"});
  EXPECT_EQ(first->FileCount(), 0);
  EXPECT_EQ(second->FileCount(), 1);
  first.reset();
  EXPECT_TRUE(watchFirst.expired());
}

struct ReleaseCase {
  const char* name;
  bool byNewerInstance;  // else by the module's release at the end of the program
  bool started;
  bool platformFails;
  std::vector<std::string> callsAtRelease;
};
void PrintTo(const ReleaseCase& row, std::ostream* out) {
  *out << row.name;
}

class DropReleaseTest : public DropReceiverTest, public testing::WithParamInterface<ReleaseCase> {};

// The module holds the last reference once the owner's block ends, so either way of dropping it
// destroys the receiver at a known point, while the platform still exists.
TEST_P(DropReleaseTest, LastReleaseStopsStartedReceiver) {
  const ReleaseCase& row = GetParam();
  RecordingPlatform platform;
  CDrag_Drop_Module::SetPlatform(&platform);
  std::weak_ptr<CDrag_Drop> watch;
  {
    auto owner = CDrag_Drop::Create();
    owner->DragHwnd(5);
    if (row.started) {
      ASSERT_EQ(owner->StartDrag(), 1);
    }
    watch = owner;
  }
  // Forgets the calls made by starting, so that only those caused by the release are compared.
  platform.calls.clear();
  platform.fail = row.platformFails;
  if (row.byNewerInstance) {
    auto newer = CDrag_Drop::Create();
  } else {
    CDrag_Drop_Module::Release();
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(platform.calls, row.callsAtRelease);
}

// A failing platform must give the same two calls as a working one: the error from Unhook neither
// skips AcceptFiles nor escapes from the release. A receiver that was not started has nothing to
// undo and makes no call.
INSTANTIATE_TEST_SUITE_P(
    Rows, DropReleaseTest,
    testing::Values(
        ReleaseCase{
            "ByModuleRelease", false, true, false, {"Unhook(5,77)", "AcceptFiles(5,false)"}},
        ReleaseCase{"ByNewerInstance", true, true, false, {"Unhook(5,77)", "AcceptFiles(5,false)"}},
        ReleaseCase{
            "WindowAlreadyGone", false, true, true, {"Unhook(5,77)", "AcceptFiles(5,false)"}},
        ReleaseCase{"IdleReceiverCallsNothing", false, false, false, {}}),
    [](const testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace veltorin
