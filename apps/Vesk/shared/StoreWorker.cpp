#include "apps/Vesk/shared/StoreWorker.hpp"

#include <pthread.h>

#include "platform/system/MainLoop.hpp"

namespace vesk {

std::atomic<bool> StoreWorker::quitting_ = false;
std::atomic<int> StoreWorker::leftBehind_ = 0;

StoreWorker::StoreWorker(platform::system::MainLoop& loop, std::string name)
    : name_(std::move(name)), state_(std::make_shared<State>(loop)) {
  thread_ = std::thread([state = state_, name = name_.substr(0, 15)] {
    pthread_setname_np(pthread_self(), name.c_str());
    run(state);
  });
}

StoreWorker::~StoreWorker() {
  std::deque<std::function<void()>> jobs, answers;
  bool leave = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->gone = true;
    answers.swap(state_->answers);
    // Once the program quits, nothing of the store is let go of here: a close on a disk
    // that stalls would hold the quit as long as a call.
    leave = quitting_ && (state_->running || !state_->jobs.empty());
    if (leave) {
      state_->leftBehind = true;
      ++leftBehind_;
    } else {
      jobs.swap(state_->jobs);
    }
  }
  state_->changed.notify_all();
  if (leave) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void StoreWorker::run(std::shared_ptr<State> state) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&] { return state->gone || !state->jobs.empty(); });
      if (state->gone) {
        if (!state->leftBehind) return;
        auto jobs = std::move(state->jobs);
        lock.unlock();
        jobs.clear();
        --leftBehind_;
        return;
      }
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
      state->running = true;
    }
    job();
    // What the job holds (the store among it) goes before the worker says it is done.
    job = nullptr;
    {
      std::unique_lock lock(state->mutex);
      state->running = false;
      if (state->leftBehind) {
        auto jobs = std::move(state->jobs);
        lock.unlock();
        jobs.clear();
        --leftBehind_;
        return;
      }
    }
    state->changed.notify_all();
  }
}

void StoreWorker::give(std::function<void()> job, bool answers) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->gone) return;
    state_->jobs.push_back(std::move(job));
    if (answers) ++state_->unanswered;
  }
  state_->changed.notify_all();
}

std::size_t StoreWorker::unanswered() const {
  std::lock_guard lock(state_->mutex);
  return state_->unanswered;
}

bool StoreWorker::settle(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_until(lock, deadline, [&] { return !state_->running && state_->jobs.empty(); });
  }
  runAnswers(state_);
  return unanswered() == 0;
}

void StoreWorker::quitting() { quitting_ = true; }

int StoreWorker::leftBehind() { return leftBehind_; }

void StoreWorker::answer(const std::shared_ptr<State>& state, std::function<void()> answer) {
  std::lock_guard lock(state->mutex);
  if (state->gone) return;
  state->answers.push_back(std::move(answer));
  // Under the lock the destructor takes: the loop, which outlives every worker, is not
  // called once the worker is gone.
  if (state->answers.size() == 1)
    state->loop.runOnMain([weak = std::weak_ptr<State>(state)] {
      if (auto alive = weak.lock()) runAnswers(alive);
    });
}

void StoreWorker::runAnswers(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(state->mutex);
      if (state->gone || state->answers.empty()) return;
      next = std::move(state->answers.front());
      state->answers.pop_front();
      --state->unanswered;
    }
    next();
  }
}

}  // namespace vesk
