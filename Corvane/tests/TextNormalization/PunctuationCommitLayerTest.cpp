#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Corvane/TextNormalization/PunctuationCommitLayer.hpp"

namespace {

using corvane::CommitLayerUpdate;
using corvane::CommitReason;
using corvane::PunctuationCommitLayer;
using namespace std::chrono_literals;

// Collects the updates the callback receives, from any thread.
class Updates {
 public:
  void attach(PunctuationCommitLayer& layer) {
    layer.setUpdateCallback([this](const CommitLayerUpdate& update) {
      std::lock_guard guard(lock_);
      updates_.push_back(update);
      arrived_.notify_all();
    });
  }
  // The first update with `reason`, waiting up to `timeout` for it.
  std::optional<CommitLayerUpdate> await(const CommitReason& reason, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock guard(lock_);
    std::optional<CommitLayerUpdate> found;
    arrived_.wait_for(guard, timeout, [&] {
      for (const auto& update : updates_) {
        if (update.lastCommitReason == reason) found = update;
      }
      return found.has_value();
    });
    return found;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<CommitLayerUpdate> updates_;
};

TEST(PunctuationCommitLayer, CommitsUpToTheLastMark) {
  struct Case {
    const char* partial;
    const char* committed;
    const char* ghost;
    const char* mark;
  };
  for (const Case& c : {Case{"Hello. How are", "Hello. ", "How are", "."}, Case{"Hello.World", "Hello. ", "World", "."},
                        Case{"Is it? Yes.", "Is it? Yes. ", "", "."}, Case{"Hello.   ", "Hello.   ", "", "."}}) {
    PunctuationCommitLayer layer(60, {".", "?"}, true);
    const auto update = layer.processPartialText(c.partial);
    EXPECT_EQ(update.committedText, c.committed) << c.partial;
    EXPECT_EQ(update.ghostText, c.ghost) << c.partial;
    EXPECT_EQ(update.lastCommitReason, CommitReason::punctuation(c.mark)) << c.partial;
  }
  PunctuationCommitLayer layer(60, {".", "?"}, true);
  EXPECT_EQ(layer.processPartialText("Hello. How are").totalText, "Hello. How are");
  const auto none = layer.processPartialText("still going");
  EXPECT_EQ(none.lastCommitReason, std::nullopt);
  EXPECT_EQ(none.totalText, "Hello. still going");
}

TEST(PunctuationCommitLayer, EndOfUtteranceAndManualCommits) {
  PunctuationCommitLayer layer(60, {"."}, true);
  const auto empty = layer.processEOU();
  EXPECT_EQ(empty.lastCommitReason, CommitReason::endOfUtterance());
  EXPECT_EQ(empty.totalText, "");
  layer.processPartialText("first part");
  const auto first = layer.manualCommit();
  EXPECT_EQ(first.lastCommitReason, CommitReason::manualCommit());
  EXPECT_EQ(first.committedText, "first part");
  layer.processPartialText("second");
  EXPECT_EQ(layer.processEOU().committedText, "first part second");
}

TEST(PunctuationCommitLayer, NeverGluesTwoWordsTogether) {
  // After an end-of-utterance commit the committed text ends in a word; neither the
  // next ghost text nor the next punctuation commit may run into it.
  PunctuationCommitLayer layer(60, {"."}, true);
  layer.processPartialText("Hello there");
  layer.processEOU();
  EXPECT_EQ(layer.processPartialText("How are").totalText, "Hello there How are");
  const auto update = layer.processPartialText("World. Next");
  EXPECT_EQ(update.committedText, "Hello there World. ");
  EXPECT_EQ(update.totalText, "Hello there World. Next");
}

TEST(PunctuationCommitLayer, DebounceCommitsTheGhostThroughTheCallbackOnly) {
  PunctuationCommitLayer layer(0.05, {"."}, true);
  Updates updates;
  updates.attach(layer);
  layer.processPartialText("Done.");
  layer.processPartialText("no mark");
  layer.processPartialText("no mark yet");  // restarts the timer
  const auto committed = updates.await(CommitReason::debounceTimeout());
  ASSERT_TRUE(committed);
  EXPECT_EQ(committed->committedText, "Done. no mark yet");
  EXPECT_EQ(committed->ghostText, "");
}

TEST(PunctuationCommitLayer, TimerDoesNothingWhenDisabledOrReset) {
  PunctuationCommitLayer disabled(0.01, {"."}, false);
  Updates fromDisabled;
  fromDisabled.attach(disabled);
  disabled.processPartialText("waiting");
  EXPECT_FALSE(fromDisabled.await(CommitReason::debounceTimeout(), 300ms));

  PunctuationCommitLayer layer(0.2, {"."}, true);
  Updates updates;
  updates.attach(layer);
  layer.processPartialText("about to reset");
  layer.reset();
  EXPECT_FALSE(updates.await(CommitReason::debounceTimeout(), 500ms));
  EXPECT_EQ(layer.processPartialText("fresh").committedText, "");
}

TEST(PunctuationCommitLayer, DestroyedWithATimerPending) {
  auto layer = std::make_unique<PunctuationCommitLayer>(10, std::set<std::string>{"."}, true);
  layer->processPartialText("pending");
  layer.reset();  // joins the timer without waiting for it
}

}  // namespace
