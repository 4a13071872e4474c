#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/system/ThreadReaper.hpp"

// A thread that hands itself over keeps running; the reaper's destruction waits for
// it. Were it not joined, its std::thread would end the process when destroyed.
TEST(ThreadReaper, JoinsAThreadThatHandsItselfOverBeforeItEnds) {
  std::atomic<bool> finished = false;
  std::promise<void> started;
  std::promise<void> handedOver;
  std::thread worker;
  {
    platform::system::ThreadReaper reaper;
    worker = std::thread([&] {
      started.get_future().wait();  // until `worker` holds this thread
      reaper.adopt(std::move(worker));
      handedOver.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
    started.set_value();
    handedOver.get_future().wait();
  }
  EXPECT_TRUE(finished);
  EXPECT_FALSE(worker.joinable());
}
