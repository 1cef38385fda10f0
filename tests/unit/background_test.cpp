// Timers of the background work: each fires once, in the first pass of a loop that may fire
// it at or after its deadline, and the idle step of that loop wakes up in time for it.
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "platform/background.hpp"
#include "screen/screen.hpp"
#include "shell/shell.hpp"
#include "ui/ui.hpp"

namespace {

using platform::LoopKind;
using platform::TimerPlace;

std::vector<int64_t> gFiredAt;  // the monotonic time at each firing

// Takes the time from the installed platform, so what is recorded is the fake clock that the tests
// set by hand.
void NoteFiring() { gFiredAt.push_back(platform::Current().MonotonicMs()); }

// The timers and gFiredAt are global and outlive a single test, so SetUp empties both; otherwise a
// timer left by one test could fire in the next.
class TimerTest : public fake::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::ResetTimers();
    gFiredAt.clear();
  }
  void TearDown() override { platform::ResetTimers(); }
};

TEST_F(TimerTest, FiresAtItsDeadlineAndNotBefore) {
  fake_.monotonicMs = 1000;
  platform::SetTimer(3000, NoteFiring, TimerPlace::AnyLoop);
  fake_.monotonicMs = 2999;
  shell::MainLoopPass();
  EXPECT_TRUE(gFiredAt.empty());
  fake_.monotonicMs = 3000;
  shell::MainLoopPass();
  // A second pass at the same time would record 3000 twice if the timer kept its slot after
  // firing.
  shell::MainLoopPass();
  EXPECT_EQ(gFiredAt, std::vector<int64_t>{3000}) << "once, at its deadline";
}

TEST_F(TimerTest, TheIdleWaitEndsForTheNearestTimer) {
  fake_.monotonicMs = 500;
  shell::MainLoopPass();
  EXPECT_EQ(fake_.wakeTimes.back(), platform::kNoWake) << "no timer, no wake-up";

  platform::SetTimer(2500, NoteFiring, TimerPlace::AnyLoop);
  platform::SetTimer(9000, NoteFiring, TimerPlace::AnyLoop);
  // Nothing is due at 500, so this pass only idles, and of the two deadlines it must hand the
  // nearer one, 2500, to the idle step.
  shell::MainLoopPass();
  EXPECT_EQ(fake_.wakeTimes.back(), 2500);

  // The idle step sleeps until the time it was given: the timer due in 2 s fires on the next
  // pass, at 2500, not later.
  fake_.sleepsUntilWake = true;
  shell::MainLoopPass();
  EXPECT_EQ(fake_.monotonicMs, 2500);
  // Fires the timer due at 2500 and then idles until 9000. The second timer is due by then but
  // needs a further pass to fire, so gFiredAt still holds one entry.
  shell::MainLoopPass();
  EXPECT_EQ(gFiredAt, std::vector<int64_t>{2500});
  EXPECT_EQ(fake_.wakeTimes.back(), 9000) << "then the next one";
}

TEST_F(TimerTest, ATimerThatMustWaitForTheMainLoopWaitsUnderADialog) {
  platform::SetTimer(100, NoteFiring, TimerPlace::MainLoopOnly);
  fake_.monotonicMs = 200;
  // With no key pressed Confirm would wait for ever; the fake ends the loop by throwing
  // LoopStopped after this many idle passes.
  fake_.idleLimitWithoutKeys = 5;
  EXPECT_THROW(ui::Confirm("Are you sure you want to do this?", ""), fake::LoopStopped);
  EXPECT_TRUE(gFiredAt.empty());
  for (int64_t wake : fake_.wakeTimes) EXPECT_EQ(wake, platform::kNoWake) << "the dialog does not wake for it";

  fake_.idleLimitWithoutKeys = 50;
  fake_.Press('n');
  EXPECT_EQ(ui::Confirm("Are you sure you want to do this?", ""), 0);
  // The overdue timer was kept, not dropped: its deadline was 100, but it fires at 200, the time
  // of the first main loop pass.
  shell::MainLoopPass();
  EXPECT_EQ(gFiredAt, std::vector<int64_t>{200});
}

TEST_F(TimerTest, ATimerForAnyLoopFiresUnderADialog) {
  platform::SetTimer(100, NoteFiring, TimerPlace::AnyLoop);
  // Moves the clock to the deadline while the dialog is already waiting, so the firing must come
  // from the dialog's own loop.
  fake_.onIdle = [](fake::FakePlatform& fake) {
    if (fake.idlePasses == 2) fake.monotonicMs = 100;
  };
  fake_.idleLimitWithoutKeys = 5;
  EXPECT_THROW(ui::Confirm("Are you sure you want to do this?", ""), fake::LoopStopped);
  EXPECT_EQ(gFiredAt, std::vector<int64_t>{100});
  EXPECT_EQ(fake_.wakeTimes.front(), 100);
}

TEST_F(TimerTest, NoTimerFiresInsideTheSetUpQuestions) {
  // Deadline 0 has already come, so only the kind of loop ReadLine runs can hold the timer back.
  // The idle step must not be given that deadline either, or it would wake for a timer it may not
  // fire.
  platform::SetTimer(0, NoteFiring, TimerPlace::AnyLoop);
  fake_.Type("answer");
  fake_.Press('\r');
  EXPECT_EQ(shell::ReadLine(), "answer");
  EXPECT_TRUE(gFiredAt.empty());
  for (int64_t wake : fake_.wakeTimes) EXPECT_EQ(wake, platform::kNoWake);
}

// Sets NoteFiring and not itself as the next action, so the chain ends after two firings: at 10,
// and at 10 + 50 = 60.
void SetAgain() {
  NoteFiring();
  platform::SetTimer(platform::Current().MonotonicMs() + 50, NoteFiring, TimerPlace::AnyLoop);
}

TEST_F(TimerTest, AnActionMaySetATimerAgain) {
  platform::SetTimer(10, SetAgain, TimerPlace::AnyLoop);
  fake_.monotonicMs = 10;
  shell::MainLoopPass();
  fake_.monotonicMs = 60;
  shell::MainLoopPass();
  EXPECT_EQ(gFiredAt, (std::vector<int64_t>{10, 60}));
}

TEST_F(TimerTest, ACancelledTimerNeverFiresAndFreesItsSlot) {
  std::vector<platform::TimerId> ids;
  for (std::size_t n = 0; n < platform::kTimerSlots; ++n) {
    ids.push_back(platform::SetTimer(100, NoteFiring, TimerPlace::AnyLoop));
  }
  // With the table full SetTimer refuses the new timer and returns kNoTimer; the timers already
  // set keep their slots.
  EXPECT_EQ(platform::SetTimer(100, NoteFiring, TimerPlace::AnyLoop), platform::kNoTimer) << "every slot taken";
  platform::CancelTimer(ids[3]);
  EXPECT_FALSE(platform::TimerPending(ids[3]));
  const platform::TimerId again = platform::SetTimer(100, NoteFiring, TimerPlace::AnyLoop);
  EXPECT_NE(again, platform::kNoTimer);
  EXPECT_NE(again, ids[3]) << "a new timer never takes an old one's number";
  platform::CancelTimer(ids[3]);  // already gone: nothing happens to the new one
  EXPECT_TRUE(platform::TimerPending(again));
  fake_.monotonicMs = 100;
  shell::MainLoopPass();
  // All the slots were filled, one timer was cancelled and one took its place, so the count is
  // kTimerSlots again; a firing of the cancelled timer would make it one more.
  EXPECT_EQ(gFiredAt.size(), platform::kTimerSlots);
}

}  // namespace
