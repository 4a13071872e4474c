// The keyword spotter on stand-in CTC models whose log-probabilities the audio scripts.
#include <cmath>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Corvane/tests/Vocabulary/RescorerTestSupport.hpp"
#include "Corvane/tests/Vocabulary/VocabularyTestSupport.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/LogCapture.hpp"

using namespace corvane;
using corvane::testing::characterBlank;
using corvane::testing::term;
using corvane::testing::vocabularyOf;
using corvane::testing::VocabularyTest;
using standin::CtcStandInShape;

namespace {

// On a tie max_element gives the first maximum, so the lowest id wins.
int argmax(const std::vector<float>& frame) {
  return static_cast<int>(std::max_element(frame.begin(), frame.end()) - frame.begin());
}

// A result near 0 means that the probabilities sum to 1, which is how the tests tell
// log-probabilities from raw logits.
float logSumExp(const std::vector<float>& frame) {
  float sum = 0;
  for (float v : frame) sum += std::exp(v);
  return std::log(sum);
}

}  // namespace

TEST_F(VocabularyTest, SpotsAScriptedTermInOneWindow) {
  const CtcKeywordSpotter spotter(standin::loadCtcStandIn(dir / "m"), characterBlank);
  // A full window of 240,000 samples spreads over 188 frames, about 1276.6 samples each. 32,000
  // samples make 25.07 of them, rounded up to 26.
  std::vector<float> audio(32000, 0.0f);  // 2 s: 26 of the window's 188 frames are kept
  standin::writeCtcTokens(audio, 5, standin::characterIds("zorb"));
  const auto vocabulary = vocabularyOf({term("zorb"), term("corvane"), term("ab")});
  const SpotKeywordsResult result = spotter.spotKeywordsWithLogProbs(audio, vocabulary, std::nullopt);
  ASSERT_EQ(result.totalFrames, 26);
  // The duration comes from the audio length over the kept frames, 2 s / 26 or about 0.077 s, and
  // not from the nominal frame length.
  EXPECT_DOUBLE_EQ(result.frameDuration, 32000.0 / 26 / 16000);
  ASSERT_EQ(result.logProbs.size(), 26u);
  EXPECT_EQ(result.logProbs[0].size(), static_cast<size_t>(characterBlank + 1));
  EXPECT_EQ(argmax(result.logProbs[0]), characterBlank);
  // The word-start piece takes frame 5, so the first letter is heard at frame 6.
  EXPECT_EQ(argmax(result.logProbs[6]), 26);  // "z"
  EXPECT_NEAR(logSumExp(result.logProbs[6]), 0.0f, 1e-5f);
  // "ab" is shorter than the vocabulary's minimum length; "corvane" is not in the audio.
  ASSERT_EQ(result.detections.size(), 1u);
  const KeywordDetection& zorb = result.detections[0];
  EXPECT_EQ(zorb.term.text, "zorb");
  EXPECT_EQ(zorb.startFrame, 5);
  // The end is exclusive: the word-start piece and four letters fill frames 5 to 9.
  EXPECT_EQ(zorb.endFrame, 10);
  EXPECT_GT(zorb.score, -0.01f);
  EXPECT_DOUBLE_EQ(zorb.endTime, 10 * result.frameDuration);

  // The same loop over the log-probabilities without the model.
  const auto again = spotter.spotKeywordsFromLogProbs(result.logProbs, result.frameDuration, vocabulary, -12.0f);
  // An explicit minimum of -12 is far below the near-zero score of the term, so the result must
  // agree with the run through the models.
  EXPECT_EQ(again.detections.size(), 1u);
  EXPECT_TRUE(spotter.spotKeywordsFromLogProbs({}, 0.08, vocabulary, std::nullopt).detections.empty());
  // Empty audio is not an error; it yields no frames and a duration of 0.
  const auto nothing = spotter.spotKeywordsWithLogProbs(std::vector<float>{}, vocabulary, std::nullopt);
  EXPECT_TRUE(nothing.logProbs.empty());
  EXPECT_EQ(nothing.frameDuration, 0);
}

TEST_F(VocabularyTest, ThresholdsRelaxWithTheTokenCount) {
  const CtcKeywordSpotter spotter(standin::loadCtcStandIn(dir / "m"), characterBlank);
  // One frame per token at a mediocre probability: each token scores about -2.9.
  CtcFrames frames(12, std::vector<float>(static_cast<size_t>(characterBlank + 1), -9.0f));
  for (auto& frame : frames) frame[static_cast<size_t>(characterBlank)] = -0.001f;
  const std::vector<int> five = standin::characterIds("abcd");  // ▁ a b c d
  // The blank stays almost certain on these frames too, so an arg-max decoder would hear nothing.
  // The term is found because its alignment score is compared with a threshold.
  for (size_t i = 0; i < five.size(); ++i) frames[i + 2][static_cast<size_t>(five[i])] = -2.9f;
  const auto vocabulary = vocabularyOf({term("abcd")});
  // About -2.9 per token: five tokens relax a given minimum by 2.
  EXPECT_EQ(spotter.spotKeywordsFromLogProbs(frames, 0.08, vocabulary, std::nullopt).detections.size(), 1u);
  // The average of -2.9 passes the relaxed limit of -3, but fails the limit of -2 on the next
  // line.
  EXPECT_EQ(spotter.spotKeywordsFromLogProbs(frames, 0.08, vocabulary, -1.0f).detections.size(), 1u);  // -1 - 2
  EXPECT_TRUE(spotter.spotKeywordsFromLogProbs(frames, 0.08, vocabulary, 0.0f).detections.empty());    // 0 - 2
}

TEST_F(VocabularyTest, LongAudioIsCutIntoOverlappingWindows) {
  const CtcKeywordSpotter spotter(standin::loadCtcStandIn(dir / "m"), characterBlank);
  const std::vector<float> exactly(240000, 0.0f);
  // Exactly one full window needs no second one. The vocabulary is empty, yet the frames are still
  // computed.
  EXPECT_EQ(spotter.spotKeywordsWithLogProbs(exactly, {}, std::nullopt).totalFrames, 188);

  // 240,001 samples: windows [0, 240000) and [208000, 240001). The second window's
  // frame k lies half a frame after the first's frame 163 + k (208,000 samples are
  // 162.5 frames), and the two share 25 frames (2 s), which are averaged.
  std::vector<float> audio(240001, 0.0f);
  // This frame lies in the shared range, 163 to 187, so the averaging is tested on speech as well
  // as on silence.
  standin::writeCtcTokens(audio, 170, {4});  // "d" in the first window's frame 170
  // The offset equals 217,600, or 170 * 1280, so these samples match the first window's frame 170
  // while falling halfway into the second window's frame 7. Writing all the ids keeps "d" the sole
  // loud one.
  for (int v = 0; v <= characterBlank; ++v)
    audio[208000 + 7 * 1280 + 640 + static_cast<size_t>(v)] = v == 4 ? 40.0f : 0.0f;
  const CtcLogProbResult joined = spotter.computeLogProbsChunked(audio);
  // The first window computed alone serves as the reference for the joined result.
  const CtcLogProbResult first = spotter.computeWithStagedModels(std::span<const float>(audio.data(), 240000));
  // The joined result keeps the frame duration of the full first window. The short second window
  // has its own, 0.0769 s, which would shift the times of earlier frames.
  EXPECT_DOUBLE_EQ(joined.frameDuration, 15.0 / 188);
  // The second window holds 32,001 samples, hence 26 frames. 25 of them are merged into the first
  // window, so one new frame is added and the total is 189.
  EXPECT_EQ(joined.logProbs.size(), 188u + 26u - 25u);
  // Samples in the overlap are counted once.
  EXPECT_EQ(joined.audioSamplesUsed, 240001);
  // Before the overlap the first window stands; silence averaged with silence stays
  // the same; "d" heard in both stays certain.
  EXPECT_EQ(joined.logProbs[100], first.logProbs[100]);
  // Averaging goes through floating-point arithmetic, so the overlap is compared with a tolerance,
  // whereas frame 100 above must match exactly.
  for (size_t v = 0; v < joined.logProbs[165].size(); ++v) {
    EXPECT_NEAR(joined.logProbs[165][v], first.logProbs[165][v], 1e-5f);
  }
  EXPECT_EQ(argmax(joined.logProbs[170]), 4);
  EXPECT_NEAR(joined.logProbs[170][4], 0.0f, 1e-4f);
  // The last frame comes from the second window alone.
  EXPECT_EQ(argmax(joined.logProbs.back()), characterBlank);
}

TEST_F(VocabularyTest, DebugModeWritesWhatTheModelsWereFedAndGaveAndHowWindowsWereJoined) {
  const CtcKeywordSpotter quiet(standin::loadCtcStandIn(dir / "m"), characterBlank);
  vesk::testing::LogCapture log("CtcKeywordSpotter", vesk::testing::LogCapture::Debug::on);
  std::vector<float> audio(32000, 0.0f);
  standin::writeCtcTokens(audio, 5, standin::characterIds("zorb"));
  const auto vocabulary = vocabularyOf({term("zorb"), term("ab")});
  // Debug capture is already on here, so the silence shows that the spotter's own flag decides
  // whether these lines are written.
  quiet.spotKeywordsWithLogProbs(audio, vocabulary, std::nullopt);
  EXPECT_TRUE(log.lines().empty());

  const CtcKeywordSpotter spotter = quiet.withDebugMode(true);
  // These two samples sit at the middle of the 32,000, where the logged "mid_5" excerpt starts,
  // and away from the scripted frames.
  audio[16000] = 0.25f;
  audio[16001] = -0.5f;
  spotter.spotKeywordsWithLogProbs(audio, vocabulary, std::nullopt);
  // The comparison covers order and leading spaces. The mean is signed: five scripted values of 40
  // plus 0.25 minus 0.5 give 199.75, and over 32,000 samples that is 0.006242.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "  Audio input: count=32000/240000, abs_max=40.0000, mean=0.006242",
                             "  mid_5=[0.2500, -0.5000, 0.0000, 0.0000, 0.0000]",
                             "Mel features shape: [1, 1280, 188], mel_length: 188",
                             "CTC outputs available: ctc_head_raw_output=true, ctc_head_output=false",
                             "CTC raw output shape: [1, 188, 31]",
                             "Using output: ctc_head_raw_output (raw logits)",
                             "[DEBUG] Trimming CTC frames:",
                             "[DEBUG]   totalFrames=188, sampleCount=32000, maxModelSamples=240000",
                             "[DEBUG]   samplesPerFrame=1276.60, validFrames=26, clampedFrames=26",
                             "Log-probs: 26 frames (total: 188), vocab size: 31",
                             "  Skipping 'ab': too short (2 < 3 chars)",
                         }));

  // The earlier run also logged a trimming line, so without clearing, the count at the end would
  // be too high.
  log.clear();
  spotter.computeLogProbsChunked(std::vector<float>(240001, 0.0f));
  const auto lines = log.lines();
  // The trimming lines are left out of this list although they fall between its entries; they are
  // counted separately below.
  EXPECT_TRUE(corvane::testing::linesInOrder(lines, {
                                                        "=== Chunked CTC Processing ===",
                                                        "Total samples: 240001 (15.00s)",
                                                        "Chunk size: 240000, overlap: 32000, stride: 208000",
                                                        "Number of chunks: 2",
                                                        "  Chunk 1/2: samples [0-240000] = [0.00-15.00s]",
                                                        "    -> 188 frames, frameDuration=0.0798s",
                                                        "  Chunk 2/2: samples [208000-240001] = [13.00-15.00s]",
                                                        "    -> 26 frames, frameDuration=0.0769s",
                                                        "Concatenated: 189 total frames",
                                                        "Overlap frames averaged: 25 per boundary",
                                                        "==============================",
                                                    }));
  // The full first window is not trimmed; the short second one is.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[DEBUG] Trimming CTC frames:"), 1);
}

TEST_F(VocabularyTest, ModelShapesTheSpotterAccepts) {
  std::vector<float> audio(16000, 0.0f);
  standin::writeCtcTokens(audio, 3, standin::characterIds("abc"));
  const auto vocabulary = vocabularyOf({term("abc")});
  struct Case {
    const char* name;
    CtcStandInShape shape;
  };
  // Fields not named in a shape keep their defaults, so a case changes just what it lists.
  for (const Case& c : std::vector<Case>{{"rank 4 output", {.rank4Output = true}},
                                         {"probabilities only", {.postSoftmaxOnly = true}},
                                         {"probabilities in rank 4", {.rank4Output = true, .postSoftmaxOnly = true}},
                                         {"4-D mel with a wrong mel_length", {.melRank4 = true}},
                                         {"flat float16 audio", {.flatAudio = true, .float16Audio = true}}}) {
    SCOPED_TRACE(c.name);
    const CtcKeywordSpotter spotter(standin::loadCtcStandIn(dir / c.name, c.shape), characterBlank);
    const SpotKeywordsResult result = spotter.spotKeywordsWithLogProbs(audio, vocabulary, std::nullopt);
    // 16,000 samples are 12.5 frames of the full window, rounded up to 13.
    ASSERT_EQ(result.totalFrames, 13);
    EXPECT_NEAR(logSumExp(result.logProbs[4]), 0.0f, 1e-5f);  // log-probabilities, whatever the output
    // The term starts at frame 3 with the word-start piece, so its first letter is at frame 4.
    EXPECT_EQ(argmax(result.logProbs[4]), 1);                 // "a"
    EXPECT_GT(result.logProbs[4][1], -1e-4f);
    // In silence the letter must stay very unlikely, even when the log is taken from a
    // probability: e^-19 is about 6e-9.
    EXPECT_LT(result.logProbs[0][1], -19.0f);
    EXPECT_EQ(result.detections.size(), 1u);
  }
}

TEST_F(VocabularyTest, OutputsTheModelsDoNotGiveAreProcessingErrors) {
  using vesk::testing::OnnxGraph;
  using vesk::testing::OnnxTensor;
  using vesk::testing::TensorType;
  const CtcModels standIn = standin::loadCtcStandIn(dir / "m");
  const auto failure = [&](const std::string& stage, OnnxGraph graph) {
    CtcModels models = standIn;
    const auto folder = dir / (stage + ".mlmodelc");
    vesk::testing::writeCompiledModel(folder, graph);
    (stage == "mel" ? models.melSpectrogram : models.encoder) = platform::ml::MLModel::load(folder);
    try {
      // The vocabulary is empty, so nothing here depends on spotting: the models run first, and
      // their errors surface anyway.
      CtcKeywordSpotter(models, characterBlank)
          .spotKeywordsWithLogProbs(std::vector<float>(1600, 0.0f), {}, std::nullopt);
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
      return std::string(error.what());
    }
    // A missing exception becomes ordinary text, which then fails the comparison with the expected
    // message.
    return std::string("no error");
  };

  OnnxGraph noFeatures("mel");
  // The model runs, but its one output has a name the spotter does not look for.
  noFeatures.input("audio", TensorType::Float, {1, 240000}).output("other", TensorType::Float, {1, 240000});
  noFeatures.node("Identity", {"audio"}, {"other"});
  EXPECT_EQ(failure("mel", noFeatures),
            "ASR processing failed: Missing melspectrogram_features from CTC MelSpectrogram model");

  OnnxGraph noLength("mel");
  // The features are present under the right name, so the length of 0 is what gets rejected.
  noLength.input("audio", TensorType::Float, {1, 240000})
      .output("melspectrogram_features", TensorType::Float, {1, 240000})
      .output("mel_length", TensorType::Int32, {1})
      .initializer(OnnxTensor::int32s("zero", {1}, {0}));
  noLength.node("Identity", {"audio"}, {"melspectrogram_features"});
  noLength.node("Identity", {"zero"}, {"mel_length"});
  EXPECT_EQ(failure("mel", noLength), "ASR processing failed: Invalid mel_length for CTC encoder input");

  OnnxGraph rank2("encoder");
  // The reshape drops the batch dimension while keeping the 1280 * 188 elements, so the name is
  // right and the rank is wrong.
  rank2.input("melspectrogram_features", TensorType::Float, {1, 1280, 188})
      .output("ctc_head_raw_output", TensorType::Float, {1280, 188})
      .initializer(OnnxTensor::int64s("shape", {2}, {1280, 188}));
  rank2.node("Reshape", {"melspectrogram_features", "shape"}, {"ctc_head_raw_output"});
  EXPECT_EQ(failure("encoder", rank2), "ASR processing failed: Unexpected CTC output rank: [1280, 188]");

  OnnxGraph noHead("encoder");
  // Here the rank would fit, but the output has neither of the two accepted names.
  noHead.input("melspectrogram_features", TensorType::Float, {1, 1280, 188})
      .output("logits", TensorType::Float, {1, 1280, 188});
  noHead.node("Identity", {"melspectrogram_features"}, {"logits"});
  EXPECT_EQ(failure("encoder", noHead),
            "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
            "ctc_head_output)");
}

TEST_F(VocabularyTest, LogSoftmaxTemperatureAndBlankBias) {
  // The empty second frame must stay empty, with no softmax taken over nothing.
  const CtcFrames logits{{1, 2, 3}, {}};
  const CtcFrames plain = CtcKeywordSpotter::applyLogSoftmax(logits, 2, 1.0f, 0.0f);
  EXPECT_NEAR(logSumExp(plain[0]), 0.0f, 1e-6f);
  EXPECT_TRUE(plain[1].empty());
  const CtcFrames hot = CtcKeywordSpotter::applyLogSoftmax(logits, 2, 2.0f, 0.5f);
  EXPECT_NEAR(hot[0][1] - hot[0][0], 0.5f, 1e-6f);  // logits halved
  // The temperature turns the logits into 0.5, 1 and 1.5. The bias is subtracted from the blank
  // after normalization, giving about 1.5 - 2.18 - 0.5 = -1.18, so this frame no longer sums to 1.
  EXPECT_NEAR(hot[0][2], 1.5f - std::log(std::exp(0.5f) + std::exp(1.0f) + std::exp(1.5f)) - 0.5f, 1e-5f);
  EXPECT_EQ(CtcKeywordSpotter::applyLogSoftmax(logits, 7, 1.0f, 0.5f)[0], plain[0]);  // a blank outside the frame
}

TEST_F(VocabularyTest, ConstrainedSpottingInsideAWindow) {
  // The blank is id 2 here, matching the three-class frames below; the models loaded alongside it
  // are not run by the constrained search.
  const CtcKeywordSpotter spotter(standin::loadCtcStandIn(dir / "m"), 2);
  const CtcFrames frames{{-9, -9, 0}, {0, -9, -9}, {-9, 0, -9}, {-9, -9, 0}, {0, -9, -9}};
  const auto best = spotter.ctcWordSpotConstrained(frames, std::vector<int>{0, 1}, 0, 5);
  // Token 0 on frame 1 and token 1 on frame 2 each cost 0. The blanks around them do not widen the
  // match, so it covers frames 1 to 3, end exclusive.
  EXPECT_EQ(best.score, 0.0f);
  EXPECT_EQ(best.startFrame, 1);
  EXPECT_EQ(best.endFrame, 3);
  // Clamped to the frames; a window shorter than the tokens or empty gives -inf at its start.
  const auto shifted = spotter.ctcWordSpotConstrained(frames, std::vector<int>{0}, 3, 99);
  // The end of 99 is cut to 5. The start is counted from the beginning of the frames, so it is 4
  // and not 1, its position within the window.
  EXPECT_EQ(shifted.startFrame, 4);
  // The windows hold one frame for two tokens, no frame, and no frame after a negative start; the
  // last reports 0, since the start is clamped as well.
  for (auto [start, end] : std::vector<std::pair<int64_t, int64_t>>{{2, 3}, {4, 4}, {-5, 0}}) {
    const auto none = spotter.ctcWordSpotConstrained(frames, std::vector<int>{0, 1}, start, end);
    EXPECT_TRUE(std::isinf(none.score) && none.score < 0);
    EXPECT_EQ(none.startFrame, std::max<int64_t>(0, start));
  }
}
