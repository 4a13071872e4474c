/*
 * Checks the order, repetition and cancellation of timers whose actions run on the service's own
 * thread. Scheduling returns a handle, and cancelling or dropping it withdraws the action. To keep
 * results independent of the machine's speed, Occupied blocks the service's thread while timers
 * fall due, and eventually() polls for an outcome. Actions refer to the tests' local variables,
 * which works because a cancel from outside waits for a firing under way.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/system/TimerService.hpp"
#include "tests/support/Patience.hpp"

using namespace std::chrono_literals;
using platform::system::ScheduledTimer;
using platform::system::TimerService;

namespace {

// Waits (really) until `done` holds, for at most a test's patience.
template <class Predicate>
bool eventually(Predicate done) {
  for (const auto giveUp = std::chrono::steady_clock::now() + vesk::testing::patience;
       !done() && std::chrono::steady_clock::now() < giveUp;)
    std::this_thread::sleep_for(10ms);
  // Asks once more, since the condition may have come true during the last sleep. The predicate
  // runs repeatedly and must allow that.
  return done();
}

// Holds the service's thread in a firing until release(): timers scheduled meanwhile
// are all due by then, whatever the machine's speed, and fire in their own order.
class Occupied {
 public:
  // Returns only once the service's thread is inside the action, so a timer scheduled afterwards
  // cannot fire before release().
  explicit Occupied(TimerService& service)
      : timer_(service.after(0ms, [this] {
          std::unique_lock lock(mutex_);
          entered_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return released_; });
        })) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  // Must come before the members go: destroying `timer_` waits for the firing, which itself waits
  // for `released_`.
  ~Occupied() { release(); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, released_ = false;
  // Declared last because the action can start while the constructor is still running and needs
  // the mutex, the condition and the flags. It is also destroyed first, before they are.
  ScheduledTimer timer_;
};

}  // namespace

TEST(TimerService, OneShotActionsFireOnceInDueOrderOnTheServiceThread) {
  TimerService service("test.timers");
  std::mutex mutex;
  std::vector<int> order;
  std::thread::id firedOn;
  Occupied occupied(service);
  // Scheduled first but due last, so the order 1, 2 can only come from the due times.
  auto later = service.after(60ms, [&] {
    std::lock_guard lock(mutex);
    order.push_back(2);
  });
  auto sooner = service.after(20ms, [&] {
    std::lock_guard lock(mutex);
    order.push_back(1);
    firedOn = std::this_thread::get_id();
  });
  std::this_thread::sleep_for(60ms);  // both due before the service is free again
  occupied.release();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return order.size() == 2;
  }));
  // Leaves time for a wrong second firing to show up in the order.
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
  // Read after cancel() has returned, when no firing can still be under way, so this count must be
  // final.
  const int atCancel = ticks;
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(ticks, atCancel);
  EXPECT_FALSE(timer.isScheduled());
}

TEST(TimerService, DroppingTheHandleBeforeTheDeadlineCancels) {
  TimerService service("test.timers");
  std::atomic<bool> fired = false, later = false;
  {
    Occupied occupied(service);  // the watchdog cannot fire before its handle goes
    {
      auto watchdog = service.after(1ms, [&] { fired = true; });
    }
    auto marker = service.after(2ms, [&] { later = true; });
    std::this_thread::sleep_for(2ms);
    occupied.release();
    // Timers fire in due order: once the later one has, the watchdog had its turn.
    ASSERT_TRUE(eventually([&] { return later.load(); }));
  }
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
    ASSERT_TRUE(changed.wait_for(lock, vesk::testing::patience, [&] { return entered; }));
  }
  // Another thread has to free the action, because this one is held in cancel(). Were cancel() to
  // return without waiting, `finished` would still be false during the 30 ms.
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
    // The timer may fire before the assignment to `self` is complete. The lock makes the action
    // wait until the handle is in place, so it cancels the real timer.
    std::lock_guard lock(handles);
    self = service.every(2ms, [&] {
      ++ticks;
      std::lock_guard inner(handles);
      other.cancel();
      // Runs inside the very firing it cancels, so waiting for that firing here would never end.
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
    orphan = service.after(1h, [&] { fired = true; });
  }
  // The service took its pending timers with it, so the handle reports nothing scheduled and the
  // cancel below has nothing to do.
  EXPECT_FALSE(orphan.isScheduled());
  orphan.cancel();
  EXPECT_FALSE(fired);
}
