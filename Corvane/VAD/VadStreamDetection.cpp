/*
 * Moves a speech stream forward by one scored chunk and reports at most one boundary event. The
 * input state is copied and only the copy is changed, so the caller must pass the returned state
 * into the next call. The model state and sample count advance on each call, while the speech and
 * silence fields stay as they are for a probability between the two thresholds.
 */
#include "Corvane/VAD/VadStreamDetection.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::VadStreamDetection {

namespace {

VadStreamEvent makeEvent(VadStreamEvent::Kind kind, int64_t sampleIndex, bool returnSeconds, int timeResolution) {
  VadStreamEvent event{kind, sampleIndex, std::nullopt};
  if (returnSeconds) {
    const double scale = std::pow(10.0, timeResolution);
    // With `timeResolution` 1, sample 5000 is 0.3125 s, scaled to 3.125, rounded to 3 and returned
    // as 0.3.
    event.time = std::round(static_cast<double>(sampleIndex) / VadSamples::sampleRate * scale) / scale;
  }
  return event;
}

}  // namespace

VadStreamResult advance(const VadStreamState& state, const VadResult& scored, int64_t chunkLength,
                        const VadSegmentationConfig& config, VadThresholds thresholds, bool returnSeconds,
                        int timeResolution) {
  const int64_t padding = VadSamples::duration(config.speechPadding, VadSamples::sampleRate);
  const int64_t minSilence = VadSamples::duration(config.minSilenceDuration, VadSamples::sampleRate);
  const float p = scored.probability;
  const int64_t total = state.processedSamples + chunkLength;

  VadStreamResult result{state, std::nullopt, p};
  VadStreamState& next = result.state;
  next.modelState = scored.outputState;
  next.processedSamples = total;

  if (p >= thresholds.positive) {
    next.tempEndSample.reset();
    next.tempSilenceStartSample.reset();
    if (!next.triggered) {
      next.triggered = true;
      result.event = makeEvent(VadStreamEvent::Kind::speechStart,
                               std::max<int64_t>(state.processedSamples - padding, 0), returnSeconds, timeResolution);
    }
  } else if (p < thresholds.negative && next.triggered) {
    // Only the first quiet chunk sets these marks, and the wait counts from its end. With
    // 4096-sample chunks and a minimum of 12000, the third chunk after it gives 12288 and can end
    // speech. Chunks between the thresholds keep the marks and count as elapsed time.
    if (!next.tempEndSample) {
      next.tempEndSample = total;
      next.tempSilenceStartSample = state.processedSamples;
    }
    if (total - *next.tempEndSample >= minSilence) {
      // A state from a caller that keeps only the silence's end sample assumes chunks of
      // equal length.
      const int64_t silenceStart = next.tempSilenceStartSample.value_or(*next.tempEndSample - chunkLength);
      result.event = makeEvent(VadStreamEvent::Kind::speechEnd, std::max<int64_t>(silenceStart + padding, 0),
                               returnSeconds, timeResolution);
      next.tempEndSample.reset();
      next.tempSilenceStartSample.reset();
      next.triggered = false;
    }
  }
  return result;
}

}  // namespace corvane::VadStreamDetection
