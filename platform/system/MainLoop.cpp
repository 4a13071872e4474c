/*
 * Runs queued jobs and timers one at a time on the main thread. Other threads add jobs under the
 * mutex and then wake the loop; service(), runUntil(), advance() and run() without a driver drain
 * ready work through runPending() and differ in how they wait or move the clock. The mutex guards
 * the queues and the stop flag, and is released before a job or action runs, so that either may
 * queue more work.
 */
#include "platform/system/MainLoop.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/system/Clock.hpp"

namespace platform::system {

MainLoop::MainLoop(Clock& clock, std::size_t workerCount)
    : clock_(clock), mainThread_(std::this_thread::get_id()), workers_(workerCount) {}

MainLoop::~MainLoop() = default;

void MainLoop::runOnMain(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
  wakeDriver();
}

void MainLoop::wakeDriver() {
  if (auto* driver = driver_.load()) driver->wake();
}

void MainLoop::setDriver(MainLoopDriver* driver) { driver_ = driver; }

MainLoop::ServiceResult MainLoop::service() {
  runPending();
  ServiceResult result;
  {
    std::lock_guard lock(mutex_);
    // Taking the flag clears it, so one stop() is reported to the driver once.
    result.stopRequested = std::exchange(stopRequested_, false);
  }
  result.nextDue = nextDue();
  return result;
}

std::shared_ptr<Timer> MainLoop::after(Duration delay, std::function<void()> action) {
  return schedule(delay, std::nullopt, std::move(action));
}

std::shared_ptr<Timer> MainLoop::every(Duration interval, std::function<void()> action) {
  return schedule(interval, interval, std::move(action));
}

std::shared_ptr<Timer> MainLoop::schedule(Duration delay, std::optional<Duration> interval,
                                          std::function<void()> action) {
  auto timer = std::make_shared<Timer>();
  timer->action_ = std::move(action);
  timer->interval_ = interval;
  // A negative delay counts as zero, which makes the timer due at once.
  timer->due_ = clock_.monotonicNow() + std::max(delay, Duration::zero());
  {
    std::lock_guard lock(mutex_);
    timers_.push_back({timer->due_, nextSequence_++, timer});
  }
  wake_.notify_all();
  wakeDriver();
  return timer;
}

bool MainLoop::runOneJob() {
  std::function<void()> job;
  {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  job();
  return true;
}

// Fires at most one timer per call, the earliest due, with ties going to the lower sequence
// number.
bool MainLoop::fireOneDueTimer(MonotonicInstant now) {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(timers_, [](const Scheduled& s) { return !s.timer->valid_; });
    auto earliest = std::min_element(timers_.begin(), timers_.end(), [](const Scheduled& a, const Scheduled& b) {
      return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    });
    if (earliest == timers_.end() || earliest->due > now) return false;
    timer = earliest->timer;
    if (timer->interval_) {
      // A repeating timer keeps its cadence; a late loop skips the missed beats.
      auto next = earliest->due + *timer->interval_;
      while (next <= now) next += *timer->interval_;
      // With an interval of 10, a timer due at 10 and reached at 35 fires once and is next due at
      // 40.
      earliest->due = next;
      // A fresh number puts it behind timers already waiting for the same instant.
      earliest->sequence = nextSequence_++;
      timer->due_ = next;
    } else {
      timers_.erase(earliest);
      timer->valid_ = false;
    }
  }
  auto action = timer->action_;  // the action may invalidate or drop its own timer
  action();
  return true;
}

std::optional<MonotonicInstant> MainLoop::nextDue() {
  std::lock_guard lock(mutex_);
  std::optional<MonotonicInstant> due;
  for (const auto& s : timers_) {
    if (s.timer->valid_ && (!due || s.due < *due)) due = s.due;
  }
  return due;
}

// Jobs go before timers, and the clock is read anew for each timer, so long work can make further
// timers due.
std::size_t MainLoop::runPending() {
  std::size_t ran = 0;
  for (;;) {
    if (runOneJob() || fireOneDueTimer(clock_.monotonicNow())) {
      ++ran;
      continue;
    }
    return ran;
  }
}

void MainLoop::run() {
  mainThread_ = std::this_thread::get_id();
  if (auto* driver = driver_.load()) {
    driver->run();
    return;
  }
  for (;;) {
    runPending();
    std::unique_lock lock(mutex_);
    if (stopRequested_) {
      stopRequested_ = false;
      return;
    }
    // A job may have been queued after runPending() found nothing and before the lock was taken.
    if (!jobs_.empty()) continue;
    // nextDue() locks the same non-recursive mutex. A job or stop that arrives in the gap is
    // caught by the predicate, which both waits test before sleeping.
    lock.unlock();
    auto due = nextDue();
    lock.lock();
    auto ready = [this] { return stopRequested_ || !jobs_.empty(); };
    if (due && !clock_.isManual()) {
      wake_.wait_for(lock, *due - clock_.monotonicNow(), ready);
    } else {
      wake_.wait(lock, ready);
    }
  }
}

void MainLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  wakeDriver();
}

bool MainLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout) {
  auto deadline = std::chrono::steady_clock::now() + realTimeout;
  for (;;) {
    runPending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(mutex_);
    // The short wait also bounds how late a due timer or a change in done() is noticed.
    wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !jobs_.empty(); });
  }
}

// Steps from one due time to the next: with a timer every 10, advancing from 0 by 25 fires it at
// 10 and 20 and leaves the clock at 25.
void MainLoop::advance(Duration by) {
  auto* manual = dynamic_cast<ManualClock*>(&clock_);
  if (manual == nullptr) throw std::logic_error("MainLoop::advance needs a ManualClock");
  auto target = manual->monotonicNow() + by;
  runPending();
  for (;;) {
    auto due = nextDue();
    if (!due || *due > target) break;
    if (*due > manual->monotonicNow()) manual->advance(*due - manual->monotonicNow());
    runPending();
  }
  if (target > manual->monotonicNow()) manual->advance(target - manual->monotonicNow());
  runPending();
}

}  // namespace platform::system
