#include <gtest/gtest.h>

#include <cmath>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/TdtDecoderV3.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "platform/net/Cancellation.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Features per encoder frame. Four marker values plus a top-K of two (two ids, two logits) fill
// all eight, so a larger top-K needs a larger size here.
constexpr int hidden = 8;
constexpr int blank = 8192;

struct FrameScript {
  int frame;
  int token;
  int durationClass = 1;
  float probability = 0.9f;
  std::vector<float> extra = {};  // features from index 4 on (top-K ids and logits)
};

// Encoder output [1, hidden, frames] (or [1, frames, hidden]) holding the markers.
std::shared_ptr<MLMultiArray> encoderOutput(int frames, const std::vector<FrameScript>& script, bool timeMajor = false,
                                            int hiddenSize = hidden) {
  std::vector<int64_t> shape =
      timeMajor ? std::vector<int64_t>{1, frames, hiddenSize} : std::vector<int64_t>{1, hiddenSize, frames};
  auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
  for (const FrameScript& f : script) {
    // The token is stored plus one so that token 0 stays distinct from the zero of an unscripted
    // frame, which reads as blank. Token 5 is written as 6.
    std::vector<float> features{static_cast<float>(f.token + 1), static_cast<float>(f.durationClass), f.probability, 0};
    features.insert(features.end(), f.extra.begin(), f.extra.end());
    // The feature index is not checked against hiddenSize, so a script with extra values needs an
    // array wide enough for them.
    for (size_t k = 0; k < features.size(); ++k) {
      if (timeMajor) {
        array->setValue({0, f.frame, static_cast<int64_t>(k)}, features[k]);
      } else {
        array->setValue({0, static_cast<int64_t>(k), f.frame}, features[k]);
      }
    }
  }
  return array;
}

class TdtDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    decoder = MLModel::load(vesk::testing::writeCompiledModel(dir / "Decoder.mlmodelc", standin::decoderGraph(2)));
    joint =
        MLModel::load(vesk::testing::writeCompiledModel(dir / "Joint.mlmodelc", standin::jointGraph(hidden, blank)));
  }

  ASRConfig config(TdtConfig tdt = {}) const { return ASRConfig(16000, std::move(tdt), hidden); }

  TdtHypothesis decode(TdtDecoderV3::Window window, TdtDecoderState& state, TdtConfig tdt = {},
                       const MLModel* jointModel = nullptr) {
    // A new decoder object is built for each call, so anything that carries over from one window
    // to the next has to travel in state.
    TdtDecoderV3 decoderV3(config(std::move(tdt)));
    return decoderV3.decodeWithTimings(window, *decoder, jointModel ? *jointModel : *joint, state);
  }

  static TdtDecoderV3::Window window(std::shared_ptr<MLMultiArray> output, int frames, bool last = true) {
    TdtDecoderV3::Window w;
    w.encoderOutput = std::move(output);
    // Both lengths start out equal, meaning no padding; a test lowers actualAudioFrames afterwards
    // to mark the tail as padding. The default for last also turns on the final flush, so tests of
    // the main loop alone pass false.
    w.encoderSequenceLength = frames;
    w.actualAudioFrames = frames;
    w.isLastChunk = last;
    return w;
  }

  // Decoder calls since the state was zeroed (the stand-in adds 1 per call).
  static int decoderCalls(const TdtDecoderState& state) { return static_cast<int>(state.hiddenState->value(0)); }
  static int lastFedToken(const TdtDecoderState& state) { return static_cast<int>(state.cellState->value(0)); }

  // Declared before the models because members are destroyed in reverse order: the fixture lets go
  // of both models before the directory object goes.
  vesk::testing::TempDir dir;
  std::shared_ptr<MLModel> decoder;
  std::shared_ptr<MLModel> joint;
};

}  // namespace

TEST_F(TdtDecoderTest, KnownTokensDecodeWithFramesDurationsAndConfidences) {
  TdtDecoderState state(2);
  // The probabilities cover a normal value, one above 1 and a NaN. Confidences are clamped to 0.9,
  // 1.0 and 0.0, and the score is their sum, 1.9, so a NaN cannot spread into it.
  auto w = window(encoderOutput(12, {{0, 5, 2, 0.9f}, {2, 6, 1, 1.5f}, {5, 7, 3, NAN}}), 12, false);
  w.globalFrameOffset = 100;
  TdtHypothesis hypothesis = decode(w, state);
  EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{100, 102, 105}));
  EXPECT_EQ(hypothesis.tokenDurations, (std::vector<int>{2, 1, 3}));
  EXPECT_EQ(hypothesis.tokenConfidences, (std::vector<float>{0.9f, 1.0f, 0.0f}));
  EXPECT_FLOAT_EQ(hypothesis.score, 1.9f);
  EXPECT_EQ(hypothesis.lastToken, 7);
  // Priming plus one call per emitted token; blanks then step to frame 12, the end.
  EXPECT_EQ(decoderCalls(state), 4);
  EXPECT_EQ(state.lastToken, 7);
  // The jump is the final frame index minus the window length, here 12 - 12.
  EXPECT_EQ(state.timeJump, 0);
  ASSERT_TRUE(state.predictorOutput);
  EXPECT_EQ(state.predictorOutput->value(0), 7);
}

TEST_F(TdtDecoderTest, ZeroDurationStaysOnceThenAdvances) {
  TdtDecoderState state(2);
  // Token 5 with duration 0 at a new frame does not advance; the joint then answers the
  // blank at the same frame and decoding moves on to token 6.
  TdtHypothesis hypothesis = decode(window(encoderOutput(6, {{1, 5, 0}, {2, 6, 1}}), 6, false), state);
  EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{5, 6}));
  EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{1, 2}));
  // The zero duration is reported as it is, although decoding still had to move on by a frame.
  EXPECT_EQ(hypothesis.tokenDurations, (std::vector<int>{0, 1}));
}

TEST_F(TdtDecoderTest, SymbolLimitAndTokenCap) {
  auto output = encoderOutput(8, {{2, 5}, {3, 6}, {4, 7}});
  TdtDecoderState state(2);
  EXPECT_EQ(decode(window(output, 8, false), state).ySequence, (std::vector<int>{5, 6, 7}));

  TdtConfig oneSymbol;
  // Token 5 at frame 2 advances to frame 3, then reaching the limit of one symbol forces one more
  // step to frame 4, where token 7 is read.
  oneSymbol.maxSymbolsPerStep = 1;
  // Without the reset, the jump of 0 left by the first pass would start this one at frame 25 (see
  // StartFrameRules), past the 8 frames, and nothing would be decoded.
  state.reset();
  TdtHypothesis limited = decode(window(output, 8, false), state, oneSymbol);
  EXPECT_EQ(limited.ySequence, (std::vector<int>{5, 7}));  // frame 3 is jumped over
  EXPECT_EQ(limited.timestamps, (std::vector<int>{2, 4}));

  TdtConfig capped;
  // The pass stops once two tokens are held. Token 7 has been read at frame 4 and would move on to
  // frame 5, which gives the jump of -3, but it is neither recorded nor fed to the decoder:
  // priming plus two tokens makes three calls.
  capped.maxTokensPerChunk = 2;
  state.reset();
  TdtHypothesis cut = decode(window(output, 8, false), state, capped);
  EXPECT_EQ(cut.ySequence, (std::vector<int>{5, 6}));
  EXPECT_EQ(state.timeJump, 5 - 8);  // the third token's advance, not taken
  EXPECT_EQ(decoderCalls(state), 3);
}

TEST_F(TdtDecoderTest, FlushOfLastChunkRereadsFinalFrames) {
  // Token 9 at frame 8 advances past the end, so the main loop drops it; the flush of
  // a last chunk reads frames 9, 9, 8 in turn and finds it at the last real frame.
  auto output = encoderOutput(10, {{8, 9, 4, 0.6f}});
  TdtDecoderState state(2);
  EXPECT_TRUE(decode(window(output, 10, false), state).ySequence.empty());
  state.reset();
  TdtHypothesis flushed = decode(window(output, 10, true), state);
  EXPECT_EQ(flushed.ySequence, (std::vector<int>{9}));
  EXPECT_EQ(flushed.timestamps, (std::vector<int>{9}));
  EXPECT_EQ(flushed.tokenDurations, (std::vector<int>{4}));
  // A last chunk clears the jump, since no later window continues from it.
  EXPECT_FALSE(state.timeJump.has_value());
}

TEST_F(TdtDecoderTest, StartFrameRules) {
  std::vector<FrameScript> everyFrame;
  // With a token of duration 1 on every frame, the first timestamp is the start frame itself.
  // Forty frames keep the latest expected start, 25, inside the window.
  for (int f = 0; f < 40; ++f) everyFrame.push_back({f, 100 + f});
  auto output = encoderOutput(40, everyFrame);
  struct Case {
    std::optional<int> timeJump;
    int context;
    std::optional<int> override;
    int firstFrame;
  };
  // In order: without a jump the context alone counts (3); a jump is added to it (2 + 3 = 5); a
  // zero jump with zero context starts at 25, not 0; a negative sum is clamped (-4 + 1 gives 0);
  // and an override wins over the jump, even when it is 0.
  const Case cases[] = {{std::nullopt, 3, std::nullopt, 3},
                        {2, 3, std::nullopt, 5},
                        {0, 0, std::nullopt, 25},
                        {-4, 1, std::nullopt, 0},
                        {7, 0, 0, 0}};
  for (const Case& c : cases) {
    TdtDecoderState state(2);
    state.timeJump = c.timeJump;
    auto w = window(output, 40, false);
    w.contextFrameAdjustment = c.context;
    w.initialTimeIndexOverride = c.override;
    TdtHypothesis hypothesis = decode(w, state);
    ASSERT_FALSE(hypothesis.timestamps.empty());
    EXPECT_EQ(hypothesis.timestamps.front(), c.firstFrame)
        << "jump " << c.timeJump.value_or(-99) << " ctx " << c.context;
  }
}

TEST_F(TdtDecoderTest, EarlyExitsLeaveTheStateAlone) {
  auto output = encoderOutput(10, {{1, 5}});
  TdtDecoderState state(2);
  // With no context adjustment the start is frame 20, past the 10 frames. The pass returns before
  // priming the decoder and keeps the jump as it was.
  state.timeJump = 20;
  TdtHypothesis past = decode(window(output, 10, false), state);  // starts at frame 20
  EXPECT_TRUE(past.ySequence.empty());
  EXPECT_EQ(state.timeJump, 20);
  EXPECT_EQ(decoderCalls(state), 0);

  TdtDecoderState fresh(2);
  // A single frame is too short to decode, and being the last chunk does not change that: the
  // flush is skipped as well.
  auto tooShort = window(output, 1, true);
  EXPECT_TRUE(decode(tooShort, fresh).ySequence.empty());
  EXPECT_EQ(decoderCalls(fresh), 0);
  EXPECT_FALSE(fresh.lastToken.has_value());
}

TEST_F(TdtDecoderTest, ActualFramesLimitDecodingAndEmissionBoundFiltersRecording) {
  auto output = encoderOutput(12, {{1, 5}, {4, 6}, {8, 7}});
  TdtDecoderState state(2);
  auto limited = window(output, 12, false);
  // Token 7 sits at frame 8, inside the array but beyond the 6 real frames, so it is not read.
  limited.actualAudioFrames = 6;
  EXPECT_EQ(decode(limited, state).ySequence, (std::vector<int>{5, 6}));

  state.reset();
  auto bounded = window(output, 12, false);
  bounded.globalFrameOffset = 50;
  // The bound is inclusive and compares global frames: token 5 at 50 + 1 = 51 is left out, while
  // token 6 at exactly 54 is kept.
  bounded.emitTokensAfterGlobalFrame = 54;
  TdtHypothesis hypothesis = decode(bounded, state);
  EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{6, 7}));
  EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{54, 58}));
  // Token 5 was decoded all the same: it reached the decoder.
  EXPECT_EQ(decoderCalls(state), 4);
}

TEST_F(TdtDecoderTest, CarriedStateFeedsEachTokenOnce) {
  // Two windows of one stream. Every emitted token must reach the recurrent state
  // exactly once: the second window starts from the projection the first one left,
  // without running the decoder on the first window's last token again. This holds
  // for a punctuation token too.
  TdtDecoderState state(2);
  decode(window(encoderOutput(10, {{1, 5}, {3, 7883}}), 10, false), state);
  EXPECT_EQ(decoderCalls(state), 3);
  EXPECT_EQ(state.lastToken, 7883);

  auto next = window(encoderOutput(10, {{2, 6}, {4, 8}}), 10, false);
  // The first window ends with a jump of 0, which together with zero context would start at frame
  // 25, outside this 10-frame window. The override makes it begin at frame 0.
  next.initialTimeIndexOverride = 0;
  TdtHypothesis second = decode(next, state);
  EXPECT_EQ(second.ySequence, (std::vector<int>{6, 8}));
  // Three calls from the first window plus one for each of the two new tokens; a second priming
  // would make it six.
  EXPECT_EQ(decoderCalls(state), 5);
  EXPECT_EQ(lastFedToken(state), 8);

  // A carried state without a projection (made by hand) gets its last token fed once,
  // not once per flush step.
  TdtDecoderState handMade(2);
  handMade.lastToken = 3;
  decode(window(encoderOutput(6, {}), 6, true), handMade);
  EXPECT_EQ(decoderCalls(handMade), 1);
}

TEST_F(TdtDecoderTest, ScriptFilterUsesTopKOnlyWithALanguage) {
  auto topKJoint = MLModel::load(
      vesk::testing::writeCompiledModel(dir / "JointTopK.mlmodelc", standin::jointGraph(hidden, blank, 2)));
  // Frame 1 says token 5 (Latin "the"); its top-K holds 5 and the Cyrillic 9 with equal logits.
  auto output = encoderOutput(6, {{1, 5, 1, 0.9f, {5, 9, 2.0f, 2.0f}}});
  // The window only takes the address of this map, so it has to outlive the decode calls below.
  AsrVocabulary vocabulary{{5, "\u2581the"}, {9, "\u2581\u044d\u0442\u043e"}};
  TdtDecoderState state(2);
  auto russian = window(output, 6, false);
  russian.language = Language::russian;
  russian.vocabulary = &vocabulary;
  TdtHypothesis filtered = decode(russian, state, {}, topKJoint.get());
  EXPECT_EQ(filtered.ySequence, (std::vector<int>{9}));
  // The confidence comes from a softmax over the top-K logits, not from the scripted 0.9: two
  // equal logits of 2.0 give 0.5 each.
  EXPECT_FLOAT_EQ(filtered.tokenConfidences[0], 0.5f);

  state.reset();
  auto noHint = window(output, 6, false);
  // The vocabulary is set and the model offers a top-K, but without a language the joint's own
  // choice stands.
  noHint.vocabulary = &vocabulary;
  EXPECT_EQ(decode(noHint, state, {}, topKJoint.get()).ySequence, (std::vector<int>{5}));
}

TEST_F(TdtDecoderTest, ErrorsEndThePass) {
  TdtDecoderState state(2);
  try {
    decode(window(encoderOutput(6, {{1, 5, 7}}), 6, false), state);
    FAIL() << "an out-of-range duration class must fail";
  } catch (const ASRError& error) {
    EXPECT_STREQ(error.what(), "ASR processing failed: Duration bin index out of range: 7");
  }
  state.reset();
  try {
    // Neither 4 nor 6 equals the expected 8, so the shape fits in neither layout and the mismatch
    // cannot pass as a transposed array.
    decode(window(encoderOutput(6, {}, false, 4), 6, false), state);
    FAIL() << "a hidden size mismatch must fail";
  } catch (const ASRError& error) {
    EXPECT_STREQ(error.what(), "ASR processing failed: Encoder hidden size mismatch: [1, 4, 6], expected 8");
  }
  platform::net::CancellationToken token;
  token.cancel();
  // The token is not passed to decode; the pass finds it through this scope. The scope lasts to
  // the end of the test, so any decode added below it would be cancelled too.
  platform::net::CancellationScope scope(token);
  state.reset();
  EXPECT_THROW(decode(window(encoderOutput(6, {{1, 5}}), 6, false), state), platform::net::CancellationError);
}

TEST_F(TdtDecoderTest, LayoutsOfEncoderOutputAndProjectionAgree) {
  std::vector<FrameScript> script{{0, 5, 2}, {3, 6, 1}};
  TdtDecoderState first(2);
  TdtDecoderState second(2);
  auto hiddenMajor = decode(window(encoderOutput(10, script), 10, false), first);
  auto timeMajor = decode(window(encoderOutput(10, script, true), 10, false), second);
  EXPECT_EQ(hiddenMajor.ySequence, timeMajor.ySequence);
  EXPECT_EQ(hiddenMajor.timestamps, timeMajor.timestamps);

  // A decoder that answers [1, 1, 640] instead of [1, 640, 1].
  auto hiddenLast = MLModel::load(
      vesk::testing::writeCompiledModel(dir / "DecoderHiddenLast.mlmodelc", standin::decoderGraph(2, true)));
  TdtDecoderState third(2);
  // Called directly because the decode helper always uses the fixture's decoder model.
  TdtDecoderV3 decoderV3(config());
  // Eight frames match the hidden size, so the shape [1, 8, 8] does not tell the two axes apart
  // and has to be read as hidden before time. Both scripted frames, 0 and 3, still fit in the
  // shorter window, so the tokens equal those of the 10-frame pass.
  EXPECT_EQ(
      decoderV3.decodeWithTimings(window(encoderOutput(8, script), 8, false), *hiddenLast, *joint, third).ySequence,
      hiddenMajor.ySequence);
}
