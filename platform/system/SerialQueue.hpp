#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform::system {

// A named serial queue: jobs run one after another, in submission order, on one
// thread that the queue owns. Destruction runs what is still queued and joins.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  void async(std::function<void()> job);
  // Runs the job on the queue and returns when it has run; every job queued
  // before it has run too. Must not be called from the queue itself.
  void sync(const std::function<void()>& job);
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void drain();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform::system
