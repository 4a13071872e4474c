/*
 * Fires actions at their due times from one thread, using state shared by the service, its handles
 * and that thread. The queue orders ids by due time, while entries holds the actions and decides
 * which ids are still live. cancel() removes only the entry; run() discards the leftover queue
 * item when it reaches the front. The firing id and the fired condition let cancel() wait for an
 * action under way.
 */
#include "platform/system/TimerService.hpp"

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace platform::system {

// Shared by the service and every handle, so that a handle that outlives its
// service (a static torn down first at exit) still cancels safely.
struct ScheduledTimer::State {
  struct Entry {
    std::function<void()> action;
    Duration period{};  // zero for a one-shot action
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable fired;  // a firing ended
  // A multimap, since several timers may be due at the same instant.
  std::multimap<MonotonicInstant, std::uint64_t> queue;
  std::map<std::uint64_t, Entry> entries;
  std::uint64_t nextId = 1;
  std::uint64_t firing = 0;  // the id whose action runs now, 0 when none
  std::thread::id threadId;
  bool stopping = false;

  void run();
};

void ScheduledTimer::State::run() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    if (queue.empty()) {
      wake.wait(lock);
      continue;
    }
    const auto next = queue.begin();
    // Copies the pair, because due and id are needed after the queue item is erased.
    const auto [due, id] = *next;
    auto entry = entries.find(id);
    if (entry == entries.end()) {
      queue.erase(next);
      continue;
    }
    if (std::chrono::steady_clock::now() < due) {
      // A new schedule also ends this wait, so the loop looks at the front again in case an
      // earlier item arrived.
      wake.wait_until(lock, due);
      continue;
    }
    queue.erase(next);
    const auto period = entry->second.period;
    // Moved out so that a cancel() during the firing, even from the action itself, cannot destroy
    // the function while it runs.
    auto action = std::move(entry->second.action);
    if (period == Duration::zero()) entries.erase(entry);
    firing = id;
    lock.unlock();
    action();
    lock.lock();
    // Looked up afresh because the timer may have been cancelled while the lock was free.
    const auto again = period == Duration::zero() ? entries.end() : entries.find(id);
    if (again != entries.end()) {
      again->second.action = std::move(action);
      // Counting from the due time keeps the beat: with period 10, due 100 and now 125, the steps
      // are 110, 120, 130, and 130 is queued.
      auto nextDue = due + period;
      const auto now = std::chrono::steady_clock::now();
      while (nextDue <= now) nextDue += period;
      queue.emplace(nextDue, id);
    } else {
      // What the action holds goes before a waiting cancel() returns, and outside
      // the lock, since it may own handles of its own.
      lock.unlock();
      action = nullptr;
      lock.lock();
    }
    firing = 0;
    fired.notify_all();
  }
}

ScheduledTimer::ScheduledTimer(ScheduledTimer&& other) noexcept
    : service_(std::move(other.service_)), id_(std::exchange(other.id_, 0)) {}

ScheduledTimer& ScheduledTimer::operator=(ScheduledTimer&& other) noexcept {
  if (this != &other) {
    cancel();
    service_ = std::move(other.service_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void ScheduledTimer::cancel() {
  if (!service_) return;
  // Declared outside the locked block so the action is destroyed after unlocking; it may own
  // handles whose own cancel() takes this mutex.
  std::function<void()> dropped;
  {
    std::unique_lock lock(service_->mutex);
    if (auto entry = service_->entries.find(id_); entry != service_->entries.end()) {
      dropped = std::move(entry->second.action);
      service_->entries.erase(entry);
    }
    // From the service's own thread the firing under way is the caller itself (or
    // another action), which must not wait for itself.
    if (std::this_thread::get_id() != service_->threadId) {
      // A one-shot action's entry is already gone while it runs, so this wait, not the lookup
      // above, is what covers it.
      service_->fired.wait(lock, [&] { return service_->firing != id_; });
    }
  }
  service_.reset();
  id_ = 0;
}

bool ScheduledTimer::isScheduled() const {
  if (!service_) return false;
  std::lock_guard lock(service_->mutex);
  return service_->entries.contains(id_);
}

TimerService::TimerService(std::string label)
    : label_(std::move(label)), state_(std::make_shared<ScheduledTimer::State>()) {}

TimerService::~TimerService() {
  // Outlives the lock and the join, so pending actions are destroyed with the mutex free.
  std::map<std::uint64_t, ScheduledTimer::State::Entry> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->entries);
    state_->queue.clear();
  }
  state_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

TimerService& TimerService::shared() {
  static TimerService service("vesk.timers");
  return service;
}

ScheduledTimer TimerService::at(MonotonicInstant due, std::function<void()> action) {
  return schedule(due, Duration::zero(), std::move(action));
}

ScheduledTimer TimerService::after(Duration delay, std::function<void()> action) {
  return schedule(std::chrono::steady_clock::now() + delay, Duration::zero(), std::move(action));
}

ScheduledTimer TimerService::every(Duration period, std::function<void()> action) {
  // Zero marks a one-shot entry, and a period that is not positive would never carry the next due
  // time past now.
  if (period <= Duration::zero()) throw std::invalid_argument("TimerService::every needs a positive period");
  return schedule(std::chrono::steady_clock::now() + period, period, std::move(action));
}

ScheduledTimer TimerService::schedule(MonotonicInstant due, Duration period, std::function<void()> action) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->nextId++;
    state_->entries.emplace(id, ScheduledTimer::State::Entry{std::move(action), period});
    state_->queue.emplace(due, id);
    if (!thread_.joinable()) {
      // Started under the lock, so run() cannot fire anything before threadId is set, which
      // cancel() relies on to recognise this thread.
      thread_ = std::thread([state = state_] { state->run(); });
      state_->threadId = thread_.get_id();
      // Linux limits thread names to 15 characters and refuses longer ones, hence the cut.
      pthread_setname_np(thread_.native_handle(), label_.substr(0, 15).c_str());
    }
  }
  state_->wake.notify_all();
  return ScheduledTimer(state_, id);
}

}  // namespace platform::system
