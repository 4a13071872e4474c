#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Corvane/TextNormalization/PunctuationCommitLayer.hpp"
#include "tests/support/Patience.hpp"

namespace {

using corvane::CommitLayerUpdate;
using corvane::CommitReason;
using corvane::PunctuationCommitLayer;
using namespace std::chrono_literals;
using vesk::testing::patience;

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
  // The first update with `reason` (whose committed text ends with `ending`), waiting
  // up to `timeout` for it.
  std::optional<CommitLayerUpdate> await(const CommitReason& reason, std::chrono::milliseconds timeout = patience,
                                         std::string_view ending = "") {
    std::unique_lock guard(lock_);
    std::optional<CommitLayerUpdate> found;
    arrived_.wait_for(guard, timeout, [&] {
      for (const auto& update : updates_) {
        if (update.lastCommitReason == reason && update.committedText.ends_with(ending)) {
          found = update;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // How many updates with `reason` were published after `time`.
  std::size_t countAfter(const CommitReason& reason, std::chrono::system_clock::time_point time) {
    std::lock_guard guard(lock_);
    return std::count_if(updates_.begin(), updates_.end(), [&](const CommitLayerUpdate& update) {
      return update.lastCommitReason == reason && update.timestamp > time;
    });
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
  constexpr auto debounce = 50ms;
  PunctuationCommitLayer layer(std::chrono::duration<double>(debounce).count(), {"."}, true);
  Updates updates;
  updates.attach(layer);
  EXPECT_EQ(layer.processPartialText("Done.").lastCommitReason, CommitReason::punctuation("."));
  layer.processPartialText("no mark");
  // Each partial restarts the timer: the ghost is committed no sooner than the
  // debounce after the last one. A machine too slow to send both partials within the
  // debounce sees the first ghost committed on its own; the last one still comes last.
  const auto lastPartial = std::chrono::system_clock::now();
  EXPECT_EQ(layer.processPartialText("no mark yet").lastCommitReason, std::nullopt);
  const auto committed = updates.await(CommitReason::debounceTimeout(), patience, "no mark yet");
  ASSERT_TRUE(committed);
  EXPECT_TRUE(committed->committedText.starts_with("Done. no mark")) << committed->committedText;
  EXPECT_EQ(committed->ghostText, "");
  EXPECT_GE(committed->timestamp - lastPartial, debounce);
}

TEST(PunctuationCommitLayer, TimerDoesNothingWhenDisabledOrReset) {
  PunctuationCommitLayer disabled(0.01, {"."}, false);
  Updates fromDisabled;
  fromDisabled.attach(disabled);
  disabled.processPartialText("waiting");
  EXPECT_FALSE(fromDisabled.await(CommitReason::debounceTimeout(), 300ms));

  // A reset drops the pending commit: no commit of the old ghost comes after it, by the
  // time the next ghost is committed (the timer serves its deadlines in order). One that
  // fired before the reset, on a machine too slow to reset within the debounce, is fine.
  PunctuationCommitLayer layer(0.2, {"."}, true);
  Updates updates;
  updates.attach(layer);
  layer.processPartialText("about to reset");
  layer.reset();
  const auto afterReset = std::chrono::system_clock::now();
  EXPECT_EQ(layer.processPartialText("fresh").committedText, "");
  const auto fresh = updates.await(CommitReason::debounceTimeout(), patience, "fresh");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->committedText, "fresh");
  EXPECT_EQ(updates.countAfter(CommitReason::debounceTimeout(), afterReset), 1u);
}

TEST(PunctuationCommitLayer, DestroyedWithATimerPending) {
  auto layer = std::make_unique<PunctuationCommitLayer>(10, std::set<std::string>{"."}, true);
  layer->processPartialText("pending");
  layer.reset();  // joins the timer without waiting for it
}

}  // namespace
