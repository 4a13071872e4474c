#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/system/TimerService.hpp"

using namespace std::chrono_literals;
using platform::system::ScheduledTimer;
using platform::system::TimerService;

namespace {

// Waits (really) until `done` holds, for at most five seconds.
template <class Predicate>
bool eventually(Predicate done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

}  // namespace

TEST(TimerService, OneShotActionsFireOnceInDueOrderOnTheServiceThread) {
  TimerService service("test.timers");
  std::mutex mutex;
  std::vector<int> order;
  std::thread::id firedOn;
  auto later = service.after(60ms, [&] {
    std::lock_guard lock(mutex);
    order.push_back(2);
  });
  auto sooner = service.after(20ms, [&] {
    std::lock_guard lock(mutex);
    order.push_back(1);
    firedOn = std::this_thread::get_id();
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return order.size() == 2;
  }));
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_NE(firedOn, std::this_thread::get_id());
  EXPECT_FALSE(sooner.isScheduled());
}

TEST(TimerService, RepeatingActionKeepsFiringUntilCancelledAndNeverAfter) {
  TimerService service("test.timers");
  std::atomic<int> ticks = 0;
  auto timer = service.every(5ms, [&] { ++ticks; });
  ASSERT_TRUE(eventually([&] { return ticks >= 3; }));
  EXPECT_TRUE(timer.isScheduled());
  timer.cancel();
  const int atCancel = ticks;
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(ticks, atCancel);
  EXPECT_FALSE(timer.isScheduled());
}

TEST(TimerService, DroppingTheHandleBeforeTheDeadlineCancels) {
  TimerService service("test.timers");
  std::atomic<bool> fired = false;
  {
    auto watchdog = service.after(20ms, [&] { fired = true; });
  }
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(fired);
}

TEST(TimerService, CancelWaitsForAFiringUnderWaySoTheActionMayUseTheOwnersState) {
  TimerService service("test.timers");
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, release = false;
  std::atomic<bool> finished = false;
  auto timer = service.after(1ms, [&] {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    finished = true;
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return entered; }));
  }
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  });
  timer.cancel();
  EXPECT_TRUE(finished);
  releaser.join();
}

TEST(TimerService, AnActionMayCancelItselfAndOtherTimersWithoutDeadlock) {
  TimerService service("test.timers");
  std::atomic<int> ticks = 0;
  ScheduledTimer other = service.after(1h, [] {});
  ScheduledTimer self;
  std::atomic<bool> cancelled = false;
  std::mutex handles;
  {
    std::lock_guard lock(handles);
    self = service.every(2ms, [&] {
      ++ticks;
      std::lock_guard inner(handles);
      other.cancel();
      self.cancel();
      cancelled = true;
    });
  }
  ASSERT_TRUE(eventually([&] { return cancelled.load(); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(other.isScheduled());
}

TEST(TimerService, AHandleThatOutlivesItsServiceStaysSafe) {
  std::atomic<bool> fired = false;
  ScheduledTimer orphan;
  {
    TimerService service("test.timers");
    orphan = service.after(10ms, [&] { fired = true; });
  }
  EXPECT_FALSE(orphan.isScheduled());
  orphan.cancel();
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(fired);
}
