/*
 * Exercises the main loop's timers, its background work, stopping from another thread, and running
 * under a foreign event loop, along with the serial queue. Timer tests use a manual clock and
 * advance(), so they need no real waiting; the others run the loop for real. Work from other
 * threads comes back through the loop, so the tests' plain variables are changed on one thread at
 * a time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/MainLoop.hpp"
#include "platform/system/SerialQueue.hpp"

using namespace std::chrono_literals;
using platform::system::MainLoop;
using platform::system::ManualClock;

TEST(MainLoop, TimersFireInDueOrderWhenTheManualClockAdvances) {
  ManualClock clock;
  MainLoop loop(clock);
  std::vector<std::string> fired;
  // The returned handle is dropped, yet the timer still has to fire: only invalidate() cancels.
  loop.after(3s, [&] { fired.push_back("3s"); });
  loop.after(300ms, [&] { fired.push_back("0.3s"); });
  auto tick = loop.every(1s, [&] { fired.push_back("tick"); });
  auto cancelled = loop.after(2s, [&] { fired.push_back("never"); });
  cancelled->invalidate();

  // At 2.5 s the timers due at 0.3, 1 and 2 s have passed, the cancelled one at 2 s stays silent,
  // and the 3 s one waits for the next advance, which ends at 3.5 s.
  loop.advance(2500ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"0.3s", "tick", "tick"}));
  tick->invalidate();
  loop.advance(1s);
  EXPECT_EQ(fired, (std::vector<std::string>{"0.3s", "tick", "tick", "3s"}));
}

TEST(MainLoop, TimerSeesTheClockAtItsOwnDueTimeAndCanScheduleMore) {
  ManualClock clock;
  MainLoop loop(clock);
  auto start = clock.monotonicNow();
  std::vector<platform::system::Duration> seen;
  loop.after(1s, [&] {
    seen.push_back(clock.monotonicNow() - start);
    // Due at 1 s + 1 s = 2 s, so it fires within the same advance. Were the clock already at 5 s
    // during the callback, it would be due at 6 s and never seen.
    loop.after(1s, [&] { seen.push_back(clock.monotonicNow() - start); });
  });
  loop.advance(5s);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::chrono::duration_cast<platform::system::Duration>(1s));
  EXPECT_EQ(seen[1], std::chrono::duration_cast<platform::system::Duration>(2s));
  EXPECT_EQ(clock.monotonicNow() - start, std::chrono::duration_cast<platform::system::Duration>(5s));
}

TEST(MainLoop, AsyncWorkContinuesOnTheMainThread) {
  MainLoop loop;
  auto mainThread = std::this_thread::get_id();
  std::thread::id workThread;
  std::optional<int> result;
  bool continuationOnMain = false;
  loop.runAsync<int>(
      [&] {
        workThread = std::this_thread::get_id();
        return 42;
      },
      [&](platform::system::AsyncResult<int> value) {
        continuationOnMain = loop.isMainThread();
        result = value.value();
      });
  // The continuation runs on this thread, so the loop has to be serviced while waiting; blocking
  // on the result alone would never end.
  ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, 42);
  EXPECT_NE(workThread, mainThread);
  EXPECT_TRUE(continuationOnMain);
}

TEST(MainLoop, AsyncWorkThatThrowsHandsItsErrorToTheContinuation) {
  MainLoop loop;
  std::optional<platform::system::AsyncResult<int>> outcome;
  loop.runAsync<int>([]() -> int { throw std::runtime_error("model file missing"); },
                     [&](platform::system::AsyncResult<int> result) { outcome = std::move(result); });
  ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }));
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().message(), "model file missing");
  // The error keeps the original exception, type included, besides its message.
  EXPECT_THROW(outcome->error().rethrow(), std::runtime_error);
}

TEST(MainLoop, RunReturnsAfterStopFromAnotherThread) {
  MainLoop loop;
  int ran = 0;
  std::promise<void> timerRan;
  loop.after(10ms, [&] {
    ++ran;
    timerRan.set_value();
  });
  std::thread other([&] {
    // Waiting for the timer fixes the order: a stop posted earlier could end run() with only one
    // increment. Both increments happen on the loop's thread, so ran needs no lock.
    timerRan.get_future().wait();
    loop.runOnMain([&] {
      ++ran;
      loop.stop();
    });
  });
  loop.run();
  other.join();
  EXPECT_EQ(ran, 2);
}

TEST(SerialQueue, RunsJobsInOrderOffTheCallingThread) {
  platform::system::SerialQueue queue("vesk.mic.io");
  std::vector<int> order;
  bool onQueue = true;
  for (int i = 0; i < 100; ++i)
    queue.async([&, i] {
      order.push_back(i);
      onQueue = onQueue && queue.isCurrent();
    });
  // An empty job queued behind the hundred: once sync returns they have all finished, and order
  // and onQueue can be read here without a lock.
  queue.sync([] {});
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(queue.label(), "vesk.mic.io");
}

// A toolkit's loop in miniature: it sleeps on its own condition until woken or
// until the time service() named, as a desktop event loop does.
class SleepingDriver final : public platform::system::MainLoopDriver {
 public:
  explicit SleepingDriver(MainLoop& loop) : loop_(loop) {}
  void wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    ++wakes;
    condition_.notify_all();
  }
  void run() override {
    ranOnMain = loop_.isMainThread();
    for (;;) {
      // Called without mutex_ held: a job or timer run in here may schedule work or stop the loop
      // and so reach wake(), which takes the same mutex and would deadlock.
      auto result = loop_.service();
      if (result.stopRequested) return;
      std::unique_lock lock(mutex_);
      if (result.nextDue) {
        // The flag is checked before sleeping, so a wake that came between service() and this wait
        // is not lost. At the due time the wait ends without one.
        condition_.wait_until(lock, *result.nextDue, [&] { return woken_; });
      } else {
        condition_.wait(lock, [&] { return woken_; });
      }
      // Cleared only after the wait and before the next service(), so a wake during that call cuts
      // the following sleep short.
      woken_ = false;
    }
  }
  std::atomic<int> wakes = 0;
  bool ranOnMain = false;

 private:
  MainLoop& loop_;
  std::mutex mutex_;
  std::condition_variable condition_;
  bool woken_ = false;
};

TEST(MainLoop, DriverRunsJobsAndTimersUntilStopped) {
  MainLoop loop;
  SleepingDriver driver(loop);
  loop.setDriver(&driver);
  std::vector<std::string> ran;
  std::promise<void> secondRan;
  loop.after(20ms, [&] {
    ran.push_back("timer");
    // A later timer scheduled from the loop: the driver learns of it and sleeps only until then.
    loop.after(20ms, [&] {
      ran.push_back("second timer");
      secondRan.set_value();
    });
  });
  std::thread other([&] {
    secondRan.get_future().wait();
    loop.runOnMain([&] {
      ran.push_back("job");
      loop.stop();
    });
  });
  loop.run();
  other.join();
  // Detached only after the other thread, which posts to the loop, has joined. The driver was
  // declared after the loop and is destroyed first, so the loop must not keep its pointer.
  loop.setDriver(nullptr);
  EXPECT_TRUE(driver.ranOnMain);
  EXPECT_EQ(ran, (std::vector<std::string>{"timer", "second timer", "job"}));
  EXPECT_GE(driver.wakes, 3);
}
