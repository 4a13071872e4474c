#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/system/AsyncResult.hpp"
#include "platform/system/Clock.hpp"
#include "platform/system/TaskPool.hpp"

namespace platform::system {

class MainLoop;

// Another event loop that runs the main loop: a desktop toolkit's, which must own
// the main thread to draw and to take input. While one is set, MainLoop::run()
// hands the thread to the driver's run(), and the loop calls wake() whenever work
// may have become ready earlier than the driver expects (a job queued, a timer
// scheduled, stop() called). The driver answers by calling MainLoop::service() on
// the main thread, sleeping in its own loop until the instant service() returns,
// and ending its run() once service() reports a stop.
class MainLoopDriver {
 public:
  virtual ~MainLoopDriver() = default;
  // Any thread, any number of times; cheap. Must not run the loop's work itself.
  virtual void wake() = 0;
  virtual void run() = 0;
};

// A timer scheduled on the main loop. Invalidating it (on the main thread) stops
// it for good; a one-shot timer is invalid once it has fired.
class Timer {
 public:
  void invalidate() { valid_ = false; }
  bool isValid() const { return valid_; }
  MonotonicInstant fireDate() const { return due_; }

 private:
  friend class MainLoop;
  std::function<void()> action_;
  std::optional<Duration> interval_;
  MonotonicInstant due_;
  bool valid_ = true;
};

// The application's main loop: the one thread on which the application's objects
// live. Other threads hand work to it with runOnMain; timers and delayed work run
// on it at their due time on the loop's clock. Blocking work goes to the loop's
// worker pool with runAsync, whose continuation comes back to the main thread, so
// the main thread is free while the work waits.
//
// The application calls run(); tests drive the loop themselves with runPending,
// runUntil and, on a ManualClock, advance, which fires every timer that falls due
// in order without sleeping.
class MainLoop {
 public:
  explicit MainLoop(Clock& clock = SystemClock::shared(), std::size_t workerCount = 4);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  Clock& clock() const { return clock_; }
  // The thread that created the loop, or the one that last entered run().
  bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }

  // Queues a job for the main thread, after every job queued before it. Any thread.
  void runOnMain(std::function<void()> job);

  // A one-shot timer `delay` from now. Main thread.
  std::shared_ptr<Timer> after(Duration delay, std::function<void()> action);
  // A repeating timer, first firing one interval from now. Main thread.
  std::shared_ptr<Timer> every(Duration interval, std::function<void()> action);

  // Runs `work` on a worker thread and then `then` on the main thread with its
  // result, or with the error it threw.
  template <class T>
  void runAsync(std::function<T()> work, std::function<void(AsyncResult<T>)> then) {
    workers_.submit([this, work = std::move(work), then = std::move(then)]() mutable {
      auto result = std::make_shared<AsyncResult<T>>(captureResult(work));
      runOnMain([then = std::move(then), result] { then(std::move(*result)); });
    });
  }

  // Ends the worker pool: queued work is dropped and running work waited for; runAsync
  // work given afterwards never runs. For a program's end, to wait for its work apart
  // from what it tears down afterwards.
  void stopWorkers() { workers_.stop(); }

  // Runs jobs and timers until stop() is called, through the driver when one is set.
  void run();
  // Hands run() to `driver` (borrowed; it outlives the loop's use of it, or is
  // replaced by null first). Main thread, before run().
  void setDriver(MainLoopDriver* driver);
  struct ServiceResult {
    // When the earliest timer falls due; nothing when none is scheduled.
    std::optional<MonotonicInstant> nextDue;
    bool stopRequested = false;
  };
  // For a driver: runs what is ready (runPending) and says when to come back.
  // Main thread.
  ServiceResult service();
  // Makes run() return after the job in progress. Any thread.
  void stop();

  // Runs the queued jobs and the timers due now, including the work they queue in
  // turn, until nothing is ready; returns how many ran.
  std::size_t runPending();
  // Runs ready work, waiting for jobs from other threads (and, on the system clock,
  // for timers), until `done` answers true or `realTimeout` passes. The default is a
  // ceiling for a test on a loaded machine, which only work that never ends reaches.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds realTimeout = std::chrono::milliseconds(60000));
  // Moves a ManualClock forward by `by`, firing each timer that falls due at its
  // own time, in order, with the jobs it queues. Throws std::logic_error on a clock
  // that is not manual.
  void advance(Duration by);

 private:
  struct Scheduled {
    MonotonicInstant due;
    std::uint64_t sequence;
    std::shared_ptr<Timer> timer;
  };
  std::shared_ptr<Timer> schedule(Duration delay, std::optional<Duration> interval, std::function<void()> action);
  bool runOneJob();
  bool fireOneDueTimer(MonotonicInstant now);
  std::optional<MonotonicInstant> nextDue();
  void wakeDriver();

  Clock& clock_;
  std::thread::id mainThread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<Scheduled> timers_;
  std::uint64_t nextSequence_ = 0;
  bool stopRequested_ = false;
  std::atomic<MainLoopDriver*> driver_ = nullptr;
  // Declared last so that its workers are joined before the queues above go away.
  TaskPool workers_;
};

}  // namespace platform::system
