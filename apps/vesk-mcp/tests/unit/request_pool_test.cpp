// The request pool starts workers only as tasks need them, never more than its limit.
#include "apps/vesk-mcp/src/rpc/request_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "tests/support/Patience.hpp"

namespace vesk_mcp::rpc {
namespace {

using namespace std::chrono_literals;

TEST(RequestPool, StartsWorkersAsTasksNeedThemUpToItsLimit) {
  RequestPool pool(3, 16);
  EXPECT_EQ(pool.worker_count(), 0u);
  CancellationToken token;

  // One task at a time needs one worker.
  for (int i = 0; i < 5; ++i) {
    std::atomic<bool> ran = false;
    ASSERT_TRUE(pool.submit([&] { ran = true; }, token));
    ASSERT_TRUE(pool.wait_idle_until(RequestPool::Clock::now() + vesk::testing::patience));
    EXPECT_TRUE(ran);
  }
  EXPECT_EQ(pool.worker_count(), 1u);

  // Five tasks that only end together: three run side by side, on three workers.
  std::latch three_running(3);
  std::atomic<bool> release = false;
  std::atomic<int> finished = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.submit(
        [&] {
          three_running.count_down();
          while (!release) std::this_thread::sleep_for(1ms);
          ++finished;
        },
        token));
  }
  three_running.wait();
  EXPECT_EQ(pool.worker_count(), 3u);
  release = true;
  ASSERT_TRUE(pool.wait_idle_until(RequestPool::Clock::now() + vesk::testing::patience));
  EXPECT_EQ(finished, 5);
  EXPECT_EQ(pool.worker_count(), 3u);
}

}  // namespace
}  // namespace vesk_mcp::rpc
