/*
 * Gives each task its own thread and follows it through a done flag and a running count, both
 * guarded by one shared mutex. A finishing thread sets its flag, lowers the count and wakes
 * waiters; a later spawn or the destructor joins it.
 */
#include "apps/vesk-mcp/src/rpc/task_group.hpp"

namespace vesk_mcp::rpc {

TaskGroup::~TaskGroup() {
  std::unique_lock lock(shared_->mutex);
  std::list<Task> tasks;
  tasks.swap(tasks_);
  for (Task& task : tasks) {
    if (*task.done) {
      lock.unlock();
      task.thread.join();
      lock.lock();
    } else {
      task.thread.detach();
    }
  }
}

void TaskGroup::spawn(std::function<void()> task) {
  std::list<Task> finished;
  {
    std::lock_guard lock(shared_->mutex);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (*it->done) {
        // The iterator steps on before the node moves, or the loop would carry on inside
        // `finished`.
        finished.splice(finished.end(), tasks_, it++);
      } else {
        ++it;
      }
    }
    // Counted before the thread starts, so a wait right after spawn cannot find zero too early.
    ++shared_->running;
    auto done = std::make_shared<bool>(false);
    tasks_.push_back({std::thread([shared = shared_, done, task = std::move(task)] {
                        try {
                          task();
                        } catch (...) {
                          // A task answers its own failures; nothing may escape a thread.
                        }
                        std::lock_guard lock(shared->mutex);
                        *done = true;
                        --shared->running;
                        shared->idle.notify_all();
                      }),
                      done});
  }
  // Joined after the lock is released, so threads still exiting hold up no other caller.
  for (Task& task : finished) task.thread.join();
}

bool TaskGroup::wait_idle_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->idle.wait_for(lock, timeout, [this] { return shared_->running == 0; });
}

bool TaskGroup::abandoned() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running > 0;
}

}  // namespace vesk_mcp::rpc
