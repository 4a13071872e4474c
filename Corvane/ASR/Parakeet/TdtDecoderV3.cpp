/*
 * Decodes one window of encoder frames greedily into tokens with frames, confidences and
 * durations. Each step joins one encoder frame with the decoder projection of the last token; the
 * joint answers with a token and a duration, which says how many frames to move on. Blanks only
 * move the frame index, while an emitted token is also fed to the decoder, which replaces the
 * projection. After the main loop the last window gets a short flush for trailing tokens. The
 * caller's TdtDecoderState links the passes: its arrays, last token, projection and time jump let
 * the next window carry on.
 */
#include "Corvane/ASR/Parakeet/TdtDecoderV3.hpp"

#include <algorithm>
#include <cmath>

#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/TokenLanguageFilter.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// The hypothesis holds a plain copy of the state, so its arrays are the caller's own until an
// update replaces them.
TdtHypothesis emptyHypothesis(const TdtDecoderState& state) {
  TdtHypothesis hypothesis;
  hypothesis.decState = state;
  return hypothesis;
}

// NaN and infinities count as zero confidence; clamping alone would let a NaN through into the
// summed score.
float clampedConfidence(float probability) {
  return std::isfinite(probability) ? std::clamp(probability, 0.0f, 1.0f) : 0.0f;
}

}  // namespace

TdtDecoderV3::TdtDecoderV3(ASRConfig config) : logger_("TDT"), config_(std::move(config)) {}

TdtDecoderV2::TdtDecoderV2(const ASRConfig& config)
    : config_(config.withDecoderShape(1024, config.encoderHiddenSize)) {}

// The shared arrays and predictorOutput change during the pass, but lastToken and timeJump are
// stored only at its end. A pass that throws can therefore leave the state half advanced, so a
// caller that may need the earlier state decodes on a copy().
TdtHypothesis TdtDecoderV3::decodeWithTimings(const Window& window, const platform::ml::MLModel& decoderModel,
                                              const platform::ml::MLModel& jointModel, TdtDecoderState& decoderState) {
  const TdtConfig& tdt = config_.tdtConfig;
  const int blankId = tdt.blankId;
  if (window.encoderSequenceLength < 2) return emptyHypothesis(decoderState);

  const EncoderFrameView frames(window.encoderOutput, window.encoderSequenceLength, config_.encoderHiddenSize);
  TdtHypothesis hypothesis = emptyHypothesis(decoderState);
  hypothesis.lastToken = decoderState.lastToken;

  // The start frame: an override wins; without a time jump, as for a fresh stream, the context
  // adjustment alone decides. A jump of 0 with no adjustment starts after the standard overlap.
  // Otherwise the two are added and kept at 0 or above: jump 3 with adjustment 2 starts at frame
  // 5, with adjustment -5 at frame 0.
  int t;
  if (window.initialTimeIndexOverride) {
    t = *window.initialTimeIndexOverride;
  } else if (!decoderState.timeJump) {
    t = window.contextFrameAdjustment;
  } else if (*decoderState.timeJump == 0 && window.contextFrameAdjustment == 0) {
    t = ASRConstants::standardOverlapFrames;
  } else {
    t = std::max(0, *decoderState.timeJump + window.contextFrameAdjustment);
  }
  // Frames past the actual audio are padding, so the main loop ends at whichever length is
  // shorter.
  const int effectiveLength = std::min(window.actualAudioFrames, window.encoderSequenceLength);
  const int lastFrame = effectiveLength - 1;
  if (t >= effectiveLength) return emptyHypothesis(decoderState);

  // Per-pass buffers: every joint call only refills them. They are 64-byte aligned
  // and dense: the graph runtime takes dense tensors, so a padded layout would cost
  // an element-by-element repacking on every joint call. Copies into them still go
  // through their own strides.
  auto encoderStep = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, config_.encoderHiddenSize, 1},
                                                    MLMultiArrayDataType::float32);
  auto decoderStep = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, ASRConstants::decoderHiddenSize, 1},
                                                    MLMultiArrayDataType::float32);
  const ReusableJointInputProvider provider(encoderStep, decoderStep);
  const int64_t encoderDestStride = encoderStep->strides()[1];
  float* encoderDestPtr = encoderStep->data<float>();
  const auto decoderInputs = TdtModelInference::makeDecoderInputs();
  const auto backings = TdtModelInference::makeJointBackings();
  const bool needsTopK = window.language.has_value();
  TdtDecoderState& working = *hypothesis.decState;  // shares the caller's arrays

  // A fresh state has no token to condition on, so the decoder is primed with the blank from
  // zeroed arrays and its projection is cached for the first joint call.
  if (decoderState.isFresh()) {
    decoderState.hiddenState->reset(0);
    decoderState.cellState->reset(0);
    decoderState.predictorOutput = modelInference_.runDecoder(decoderModel, blankId, working, decoderInputs);
    working.lastToken.reset();
    working.predictorOutput.reset();
  }

  // The caller's predictorOutput always holds the projection of the token last fed
  // to the decoder. When a pass must compute it (a carried state without one), the
  // result is kept, so that no token is ever fed to the recurrent state twice.
  // The projection now in the decoder step (held, so that its address cannot be
  // reused by a later projection): blank runs skip the normalisation.
  std::shared_ptr<MLMultiArray> preparedFrom;
  auto prepareDecoderStep = [&](int token) {
    if (!decoderState.predictorOutput) {
      decoderState.predictorOutput = modelInference_.runDecoder(decoderModel, token, working, decoderInputs);
    }
    // Compares array identity, not contents: the projection is normalised again only after feed()
    // or a new decoder run has replaced it.
    if (preparedFrom != decoderState.predictorOutput) {
      TdtModelInference::normalizeDecoderProjection(*decoderState.predictorOutput, decoderStep);
      preparedFrom = decoderState.predictorOutput;
    }
  };
  auto feed = [&](int token) {
    hypothesis.lastToken = token;
    decoderState.predictorOutput = modelInference_.runDecoder(decoderModel, token, working, decoderInputs);
  };
  // Tokens before the emission threshold are left out of the hypothesis, yet the caller still
  // feeds them, so the decoder keeps its context. With offset 100 and threshold 105, frame 4 is
  // dropped and frame 5 is kept.
  auto record = [&](int token, int frame, float confidence, int duration) {
    const int globalFrame = frame + window.globalFrameOffset;
    if (window.emitTokensAfterGlobalFrame && globalFrame < *window.emitTokensAfterGlobalFrame) return;
    hypothesis.ySequence.push_back(token);
    hypothesis.score += confidence;
    hypothesis.timestamps.push_back(globalFrame);
    hypothesis.tokenConfidences.push_back(confidence);
    hypothesis.tokenDurations.push_back(duration);
  };
  struct Choice {
    int token;
    float confidence;
    int duration;
  };
  auto choose = [&](const TdtJointDecision& decision, bool filtered) {
    Choice choice{decision.token, clampedConfidence(decision.probability), 0};
    if (filtered) {
      TokenLanguageFilter::tokenLanguageFilter(choice.token, choice.confidence, decision.topKIds, decision.topKLogits,
                                               window.language, window.vocabulary, blankId);
      if (window.language == Language::french && decision.topKIds && decision.topKLogits && window.vocabulary) {
        TokenLanguageFilter::applyEnglishBlocklist(choice.token, choice.confidence, *decision.topKIds,
                                                   *decision.topKLogits, *window.vocabulary, blankId);
      }
    }
    // The duration comes from the joint's own bin even when the language filter has changed the
    // token.
    choice.duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
    return choice;
  };
  auto joint = [&](int frame) {
    return modelInference_.runJointPrepared(frames, frame, jointModel, encoderDestPtr, encoderDestStride, provider,
                                            backings, needsTopK);
  };

  std::optional<int> passLastToken = decoderState.lastToken;
  int tokenCount = 0;
  int lastEmissionFrame = -1;
  int emissionsAtFrame = 0;
  int t2 = t;
  while (t < effectiveLength) {
    platform::net::checkCancellation();
    prepareDecoderStep(passLastToken.value_or(blankId));
    Choice choice = choose(joint(std::min(lastFrame, t)), true);
    if (choice.token != blankId) {
      // A first token of duration 0 may stay on its frame so that another can follow there; a
      // second one with duration 0 is moved on by 1. At frame 5, two such tokens give t2 = 5 and
      // then 6.
      if (choice.duration == 0 && t == lastEmissionFrame && emissionsAtFrame > 0) choice.duration = 1;
    } else if (choice.duration < 1) {
      choice.duration = 1;
    }
    t2 = t + choice.duration;
    // Runs through blanks without touching the decoder, since a blank leaves the projection as it
    // is. A blank of duration 3 at frame 4 moves the next joint call to frame 7; t ends on the
    // frame of the last decision and t2 after it.
    while (t2 < effectiveLength && choice.token == blankId) {
      t = t2;
      platform::net::checkCancellation();
      choice = choose(joint(std::min(lastFrame, t2)), true);
      if (choice.token == blankId && choice.duration < 1) choice.duration = 1;
      t2 = t + choice.duration;
    }
    // A token whose duration reaches the end of the window is neither recorded nor fed; t2 keeps
    // the overrun for timeJump or the flush.
    if (t2 >= effectiveLength || choice.token == blankId) {
      t = t2;
      continue;
    }
    // The cap ends a window that emits without end where the next window takes over;
    // after the last one nothing does, so it is never cut short (dense speech fills a
    // whole window past the cap): the limit per frame bounds its work all the same.
    if (!window.isLastChunk && ++tokenCount > tdt.maxTokensPerChunk) break;
    record(choice.token, t, choice.confidence, choice.duration);
    feed(choice.token);

    // Counts emissions on one frame. On reaching maxSymbolsPerStep the count starts over and one
    // extra frame is skipped, no further than lastFrame: with a limit of 2, a second token at
    // frame 5 with duration 1 goes on to frame 7.
    bool limitReached;
    if (t == lastEmissionFrame) {
      ++emissionsAtFrame;
      limitReached = emissionsAtFrame >= tdt.maxSymbolsPerStep;
    } else {
      limitReached = tdt.maxSymbolsPerStep <= 1;
      if (!limitReached) {
        emissionsAtFrame = 1;
        lastEmissionFrame = t;
      }
    }
    if (limitReached) {
      emissionsAtFrame = 0;
      lastEmissionFrame = -1;
      t2 = std::min(lastFrame, t2 + 1);
    }
    passLastToken = choice.token;
    t = t2;
  }

  // Probes for tokens still pending at the end of the audio, at most maxSymbolsPerStep times and
  // stopping early after enough blanks in a row. These choices skip the language filter.
  if (window.isLastChunk && tdt.maxSymbolsPerStep >= 1) {
    int flushToken = passLastToken.value_or(blankId);
    int tf = t2;
    int consecutiveBlanks = 0;
    const int count = static_cast<int>(frames.count());
    for (int step = 0; step < tdt.maxSymbolsPerStep; ++step) {
      if (consecutiveBlanks >= tdt.consecutiveBlankLimit) break;
      platform::net::checkCancellation();
      prepareDecoderStep(flushToken);
      // The probes rotate over three frames near the end, each kept inside the encoder output:
      // with 100 encoder frames, 90 of them audio, and tf = 90, they are 90, 89 and 88.
      const int candidates[3] = {std::min(count - 1, tf), std::min(count - 1, lastFrame),
                                 std::min(count - 1, std::max(effectiveLength - 2, 0))};
      Choice choice = choose(joint(candidates[step % 3]), false);
      if (choice.token == blankId) {
        ++consecutiveBlanks;
      } else {
        record(choice.token, std::min(lastFrame, tf), choice.confidence, choice.duration);
        feed(choice.token);
        consecutiveBlanks = 0;
        flushToken = choice.token;
        passLastToken = choice.token;
      }
      // Moves at least one frame even on duration 0, and stops at effectiveLength.
      tf = std::min(effectiveLength, tf + std::max(choice.duration, 1));
    }
  }

  // runDecoder works on the hypothesis's state, so its current arrays are handed back in case they
  // are no longer the caller's.
  decoderState.hiddenState = working.hiddenState;
  decoderState.cellState = working.cellState;
  decoderState.lastToken = passLastToken;
  // With t2 = 103 and 100 frames, the next window starts 3 frames in, before its context
  // adjustment. The value is negative when the token cap ended the loop early, and empty after the
  // last window, where nothing follows.
  decoderState.timeJump = window.isLastChunk ? std::nullopt : std::optional<int>(t2 - effectiveLength);
  return hypothesis;
}

}  // namespace corvane
