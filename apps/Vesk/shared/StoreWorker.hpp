#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/system/AsyncResult.hpp"

namespace platform::system {
class MainLoop;
}

namespace vesk {

// A thread of its own for calls into the store, which take as long as the store does:
// another program's lock (SQLite's busy wait), a disk that stalls, for good if it never
// comes back. Jobs run one after another in the order given; each answer runs on the main
// loop, in the same order, while the worker lives. The main thread waits for it only where
// it asks to, up to a deadline (`settle`). A job touches only what it holds (the store, the
// values it was given): what it does to its owner is its answer's part.
//
// A quit must not wait for the store: once the program quits (`quitting`), a worker destroyed
// with a job in progress leaves it behind, its thread going on alone with what the job holds
// and its answer dropped; the program then ends without running the destructors of what
// such a job may still return into (`leftBehind`). Before that (tests, a worker its owner
// lets go), the destructor waits for the job in progress, as a joined thread does.
class StoreWorker {
 public:
  StoreWorker(platform::system::MainLoop& loop, std::string name);
  // Drops the answers not run; waits for the job in progress and drops the jobs not begun,
  // or, once the program quits, leaves the job in progress behind, and with it the jobs not
  // begun: what they hold is let go of on the worker (should the job ever return).
  ~StoreWorker();
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  const std::string& name() const { return name_; }

  // Runs `work` on the worker, then `then` on the main thread with its result or what it
  // threw. Any thread.
  template <class T>
  void call(std::function<T()> work, std::function<void(platform::system::AsyncResult<T>)> then) {
    give([state = std::weak_ptr<State>(state_), work = std::move(work), then = std::move(then)]() mutable {
      auto result = std::make_shared<platform::system::AsyncResult<T>>(platform::system::captureResult(work));
      if (auto alive = state.lock()) answer(alive, [then = std::move(then), result] { then(std::move(*result)); });
    });
  }
  // The jobs given whose answers have not run yet.
  std::size_t unanswered() const;
  // Lets go of `held` (a store, whose last reference closes its file) on the worker, after
  // the jobs given before: closing a file on a disk that stalls waits as long as any call.
  template <class T>
  void release(std::shared_ptr<T> held) {
    give([held = std::move(held)]() mutable { held.reset(); }, false);
  }
  // Main thread: waits until every job given so far has run or `deadline` has passed, and
  // runs the answers that have come (before the loop would). Whether none is left unanswered.
  bool settle(std::chrono::steady_clock::time_point deadline);

  // The program is quitting: a worker destroyed from now on leaves its job in progress behind.
  static void quitting();
  // How many jobs were left behind and have not returned yet.
  static int leftBehind();

 private:
  struct State {
    platform::system::MainLoop& loop;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    std::deque<std::function<void()>> answers;
    bool running = false;
    // The worker is gone: nothing more is answered.
    bool gone = false;
    // Its job in progress was left behind.
    bool leftBehind = false;
    // Jobs given whose answers have not run.
    std::size_t unanswered = 0;
  };
  // `answers`: the job hands an answer to the main loop.
  void give(std::function<void()> job, bool answers = true);
  // On the worker: queues the answer and has the main loop run it.
  static void answer(const std::shared_ptr<State>& state, std::function<void()> answer);
  // Main thread: the answers that have come, in order.
  static void runAnswers(const std::shared_ptr<State>& state);
  static void run(std::shared_ptr<State> state);

  std::string name_;
  std::shared_ptr<State> state_;
  std::thread thread_;

  static std::atomic<bool> quitting_;
  static std::atomic<int> leftBehind_;
};

// A read of the store that runs one at a time: asked for while one is on its way, it runs once
// more when that one has answered, however often it was asked meanwhile. Main thread.
class OneReadAtATime {
 public:
  // Whether to start the read now; false while one is on its way (which then runs again).
  bool start() {
    if (std::exchange(running_, true)) {
      again_ = true;
      return false;
    }
    return true;
  }
  // Once the read has answered: whether to start it again.
  bool answered() {
    running_ = false;
    return std::exchange(again_, false);
  }

 private:
  bool running_ = false, again_ = false;
};

}  // namespace vesk
