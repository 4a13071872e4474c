// A backlog of kept dictations at start, on a real database through the store's C
// interface: it is stored in the background while Vesk is ready, what is said
// meanwhile comes after it, and a quit finishes the batch in progress and keeps the rest.
#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "apps/Vesk/tests/KeptDictations.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/TempDir.hpp"

namespace fs = std::filesystem;
using vesk::testing::PipelineTest;

namespace {

using vesk::testing::linesOf;

class KeptDictationsTest : public PipelineTest {
 protected:
  const vesk::VeskPaths paths = vesk::VeskPaths::standard();
  const fs::path pendingFile = paths.applicationDirectory / vesk::PendingDictations::fileName;
  std::shared_ptr<vesk::testing::GatedStore> gated;

  void SetUp() override {
    PipelineTest::SetUp();
    fs::create_directories(paths.applicationDirectory);
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
  }

  void keptBefore(std::size_t count) { vesk::testing::writeKeptDictations(pendingFile, count); }

  // The pipeline on the database file; with `gate`, its batches of kept dictations wait for it.
  void start(bool gate) {
    auto env = environment();
    // The store of a start before is let go: a store takes one writer at a time.
    gated = gate ? std::make_shared<vesk::testing::GatedStore>(paths.store) : nullptr;
    env.openStore = [this, gate](const fs::path& path) -> std::shared_ptr<vesk::VeskStoreProtocol> {
      if (gate) return gated;
      return vesk::VeskStore::open(path.string());
    };
    pipeline = std::make_unique<vesk::DictationPipeline>(env);
    pipeline->start();
    ASSERT_TRUE(loop.runUntil([&] { return pipeline->modelsReady() && !pipeline->history().opening(); }));
  }

  std::vector<std::string> storedTexts() const {
    std::vector<std::string> texts;
    for (const auto& record : vesk::VeskStore::openReadOnly(paths.store.string())->recentDictations(1'000'000))
      texts.insert(texts.begin(), record.rawText);
    return texts;
  }
};

}  // namespace

TEST_F(KeptDictationsTest, ABacklogIsStoredInTheBackgroundWhileVeskIsReadyAndWhatIsSaidMeanwhileComesAfterIt) {
  keptBefore(2500);
  start(true);
  EXPECT_EQ(pipeline->state(), vesk::PipelineState::ready());
  EXPECT_EQ(pipeline->statusLabel(), "Ready — storing kept dictations (0 of 2500)");
  EXPECT_TRUE(log.contains("storing 2500 kept dictation(s) from " + pendingFile.string() +
                           " in the background; what is said meanwhile is stored after them."));

  transcriber->text = "said meanwhile";
  dictate();
  finishRun();
  EXPECT_TRUE(log.contains("dictation kept in " + pendingFile.string() +
                           " (2501 waiting), to be stored after the kept dictations said before it."));

  gated->open();
  ASSERT_TRUE(loop.runUntil([&] { return !pipeline->history().storing(); }));
  EXPECT_TRUE(log.contains("stored 2500 kept dictation(s) from " + pendingFile.string() + "."));
  const auto stored = storedTexts();
  ASSERT_EQ(stored.size(), 2501u);
  EXPECT_EQ(stored.front(), "kept 0");
  EXPECT_EQ(stored[2499], "kept 2499");
  EXPECT_EQ(stored.back(), "said meanwhile");
  EXPECT_FALSE(fs::exists(pendingFile));
  EXPECT_EQ(pipeline->statusLabel(), "Ready — hold right Super");
}

TEST_F(KeptDictationsTest, AQuitWhileABacklogIsStoredFinishesTheBatchInProgressAndKeepsTheRest) {
  keptBefore(2500);
  start(true);
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + vesk::testing::patience;
    while (!done() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // The quit comes while the first batch is in progress, and lets it through once begun.
  waitFor([&] { return gated->reached.load(); });
  std::thread letThrough([&] {
    waitFor([&] { return log.anyContains("quitting while kept dictations are being stored"); });
    gated->open();
  });
  pipeline->teardown();
  letThrough.join();
  EXPECT_EQ(storedTexts().size(), vesk::KeptDictationReplay::batchSize);
  EXPECT_EQ(linesOf(pendingFile).size(), 2500 - vesk::KeptDictationReplay::batchSize);
  EXPECT_TRUE(log.contains("1500 kept dictation(s) not stored yet stay kept for the next start."));

  pipeline.reset();
  start(false);
  ASSERT_TRUE(loop.runUntil([&] { return !pipeline->history().storing(); }));
  const auto stored = storedTexts();
  EXPECT_EQ(stored.size(), 2500u);
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), 2500u);
  EXPECT_EQ(stored.back(), "kept 2499");
  EXPECT_FALSE(fs::exists(pendingFile));
}

// Two kept dictations the store records alike (the same text, application, start and
// length; one with a cleaned text equal to its raw text, which the store does not keep):
// the first stored is no copy an earlier run stored of the second, whether they fall in
// one batch or on either side of a batch's end.
TEST_F(KeptDictationsTest, DictationsTheStoreRecordsAlikeAreEachStoredAcrossABatchsEnd) {
  const auto boundary = vesk::KeptDictationReplay::batchSize;
  keptBefore(boundary - 1);
  {
    std::ofstream out(pendingFile, std::ios::app);
    for (const char* at : {"2026-02-01T00:00:00Z", "2026-02-02T00:00:00Z"}) {
      out << vesk::PendingDictations::line({"said alike", "said alike", "Editor", at, at, 1500}) << "\n"
          << vesk::PendingDictations::line({"said alike", std::nullopt, "Editor", at, at, 1500}) << "\n";
    }
  }
  start(false);
  ASSERT_TRUE(loop.runUntil([&] { return !pipeline->history().storing(); }));
  const auto stored = storedTexts();
  EXPECT_EQ(stored.size(), boundary + 3);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "said alike"), 4);
  EXPECT_TRUE(
      log.contains("stored " + std::to_string(boundary + 3) + " kept dictation(s) from " + pendingFile.string() + "."));
  EXPECT_FALSE(fs::exists(pendingFile));
}
