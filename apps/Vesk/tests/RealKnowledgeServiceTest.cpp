/*
 * Tests how requests for background indexing are gathered into one pass over the store, and how
 * its outcome is logged. The manual clock drives the delay, while the pass itself runs on a
 * worker, so a test advances the clock first and then settles.
 */
#include "apps/Vesk/RealKnowledgeService.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"
#include "platform/system/Directories.hpp"

using namespace std::chrono_literals;
using vesk::RealKnowledgeService;

namespace {

class KnowledgeTest : public vesk::testing::PipelineTest {
 protected:
  // The service asks for the store through a lambda that reads this member, so a test can take the
  // store away after construction.
  std::shared_ptr<vesk::VeskStoreProtocol> provided = store;
  RealKnowledgeService service{loop, [this] { return provided; }};

  // Lets the worker's pass come back to the main thread.
  void settle() {
    // The condition never holds, so the loop runs for the full 50 ms.
    loop.runUntil([] { return false; }, 50ms);
  }
};

}  // namespace

TEST_F(KnowledgeTest, BurstOfRequestsGivesOnePassThreeSecondsAfterTheLast) {
  EXPECT_TRUE(std::filesystem::is_directory(service.modelCacheDir()));
  EXPECT_EQ(service.modelCacheDir(), (platform::system::applicationSupportDirectory() / "Vesk" / "models").string());
  store->indexResult = 2;
  service.indexSoon();
  // The first request alone would be due at 3 s. The second, at 2 s, moves the pass to 5 s, so
  // nothing has run at 4 s.
  loop.advance(2s);
  service.indexSoon();
  loop.advance(2s);
  settle();
  EXPECT_EQ(store->indexCalls, 0);
  loop.advance(1s);
  settle();
  EXPECT_EQ(store->indexCalls, 1);
  EXPECT_EQ(store->lastModelCacheDir, service.modelCacheDir());
  EXPECT_TRUE(log.contains("knowledge: indexed 2 session(s)."));
}

TEST_F(KnowledgeTest, NothingIndexedLogsNothingAndFailuresAreLogged) {
  service.indexSoon();
  loop.advance(3s);
  settle();
  EXPECT_EQ(store->indexCalls, 1);
  EXPECT_TRUE(log.lines().empty());

  store->failIndex = true;
  service.indexSoon();
  loop.advance(3s);
  settle();
  EXPECT_TRUE(
      log.contains("knowledge: background indexing failed (embedder lock poisoned) — will retry on next kick."));

  provided = nullptr;
  service.indexSoon();
  loop.advance(3s);
  EXPECT_TRUE(log.contains("knowledge: background indexing failed (storeUnavailable) — will retry on next kick."));
}
