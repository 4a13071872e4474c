// The model side of the keyword spotter: audio windows through the mel-spectrogram
// and encoder models into frame log-probabilities.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/dsp/Float16.hpp"

namespace corvane {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Wraps a length as a one-element tensor. The value is narrowed to 32 bits, which a sample count
// of at most 240000 fits easily.
std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value) {
  auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
  array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
  return array;
}

// Element (t, v) of a [1, T, V] or [1, V, 1, T] output, read through its strides.
class OutputReader {
 public:
  // The reader keeps a reference, so the array must outlive it. A rank other than 3 is treated as
  // 4, which is why makeLogProbs checks the rank before building one.
  explicit OutputReader(const MLMultiArray& array) : array_(array) {
    const auto& strides = array.strides();
    if (array.shape().size() == 3) {
      frameStride_ = strides[1];
      classStride_ = strides[2];
    } else {
      frameStride_ = strides[3];
      classStride_ = strides[1];
    }
  }
  float operator()(std::int64_t frame, std::int64_t index) const {
    // The same element sits at different places in the two layouts. For 4 frames and 5 classes
    // packed densely, frame 2 and class 3 lie at 2*5 + 3 = 13 in [1, 4, 5], but at 2*1 + 3*4 = 14
    // in [1, 5, 1, 4]. Taking the strides from the array also covers outputs whose rows are
    // padded.
    const std::int64_t offset = frame * frameStride_ + index * classStride_;
    switch (array_.dataType()) {
      case MLMultiArrayDataType::float32:
        return array_.data<float>()[offset];
      case MLMultiArrayDataType::float16:
        return static_cast<float>(array_.data<platform::dsp::Float16>()[offset]);
      case MLMultiArrayDataType::float64:
        return static_cast<float>(array_.data<double>()[offset]);
      case MLMultiArrayDataType::int32:
        return static_cast<float>(array_.data<std::int32_t>()[offset]);
    }
    return 0;
  }

 private:
  const MLMultiArray& array_;
  std::int64_t frameStride_ = 0;
  std::int64_t classStride_ = 0;
};

// One frame to log-probabilities (in place).
void logSoftmax(std::vector<float>& values, float temperature) {
  // max_element gives the end iterator for an empty frame, which must not be dereferenced.
  if (values.empty()) return;
  if (temperature != 1.0f) {
    for (float& value : values) value /= temperature;
  }
  // Subtracting the largest value first keeps every exponent at or below 0, so exp cannot overflow
  // and the sum is at least 1. For {2, 1, 0} the sum is 1 + 0.368 + 0.135 = 1.503, its logarithm
  // 0.408, and the frame becomes {-0.408, -1.408, -2.408}.
  const float largest = *std::max_element(values.begin(), values.end());
  // A frame of nothing but -inf comes out unchanged; subtracting -inf from -inf would turn it into
  // NaN.
  if (!std::isfinite(largest)) return;  // nothing to normalize against
  float sum = 0;
  for (float value : values) sum += std::exp(value - largest);
  const float logSum = std::log(sum);
  for (float& value : values) value = value - largest - logSum;
}

// A positive bias makes the blank less likely relative to the tokens. It is applied after the
// softmax, so a biased frame no longer sums to one in probability. The sign of blankId is tested
// before the cast, since a negative id would become a huge index.
void subtractBlankBias(std::vector<float>& values, int blankId, float blankBias) {
  if (blankBias != 0 && blankId >= 0 && static_cast<std::size_t>(blankId) < values.size()) {
    values[static_cast<std::size_t>(blankId)] -= blankBias;
  }
}

// The log of the mean of two probabilities, entry by entry over the shorter frame.
std::vector<float> averagedFrame(const std::vector<float>& a, const std::vector<float>& b) {
  constexpr float ln2 = 0.6931472f;
  std::vector<float> merged(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const float largest = std::max(a[i], b[i]);
    // Works relative to the larger entry, so that very negative logarithms do not both underflow
    // to 0. For probabilities 0.5 and 0.25 this is -0.693 + log(1 + 0.5) - 0.693 = -0.981, the
    // logarithm of 0.375. If both entries are -inf the differences would be NaN, hence the
    // separate case; if one is, the result is the other minus ln 2.
    merged[i] = std::isinf(largest) && largest < 0
                    ? largest
                    : largest + std::log(std::exp(a[i] - largest) + std::exp(b[i] - largest)) - ln2;
  }
  return merged;
}

}  // namespace

CtcFrames CtcKeywordSpotter::applyLogSoftmax(const CtcFrames& rawLogits, int blankId, float temperature,
                                             float blankBias) {
  // The logits are left untouched and the work is done on a copy. The two steps and their order
  // match makeLogProbs, which takes temperature and bias from the spotter instead of from
  // arguments.
  CtcFrames frames = rawLogits;
  for (std::vector<float>& frame : frames) {
    logSoftmax(frame, temperature);
    subtractBlankBias(frame, blankId, blankBias);
  }
  return frames;
}

// Builds the fixed-size audio tensor in the form the mel model declares. If the description has no
// constraint for "audio", it stays a one-dimensional Float32 array.
std::shared_ptr<MLMultiArray> CtcKeywordSpotter::prepareAudioArray(std::span<const float> samples) const {
  const auto& inputs = models_.melSpectrogram->modelDescription().inputDescriptionsByName;
  std::vector<std::int64_t> shape{maxModelSamples};
  MLMultiArrayDataType type = MLMultiArrayDataType::float32;
  if (auto found = inputs.find("audio"); found != inputs.end() && found->second.multiArrayConstraint) {
    // The declared rank alone decides the shape; the length is the window size whatever the model
    // declares.
    if (found->second.multiArrayConstraint->shape.size() == 2) shape = {1, maxModelSamples};
    if (found->second.multiArrayConstraint->dataType == MLMultiArrayDataType::float16) {
      type = MLMultiArrayDataType::float16;
    }
  }
  auto array = std::make_shared<MLMultiArray>(shape, type);
  // Bounds the copy by the array, so samples past one window are dropped here. Shorter audio fills
  // the front of the array.
  const std::size_t valid = std::min(samples.size(), static_cast<std::size_t>(maxModelSamples));
  if (type == MLMultiArrayDataType::float16) {
    platform::dsp::convertFloat32ToFloat16(samples.data(), array->data<platform::dsp::Float16>(), valid);
  } else {
    std::copy_n(samples.begin(), valid, array->data<float>());
  }
  return array;
}

// Turns the encoder output into one vector per frame, whichever of the two layouts it has, and
// normalizes each frame with the spotter's temperature and blank bias.
CtcFrames CtcKeywordSpotter::makeLogProbs(const MLMultiArray& output, bool probabilities) const {
  const auto& shape = output.shape();
  if (shape.size() != 3 && shape.size() != 4) {
    throw ASRError::processingFailed("Unexpected CTC output rank: " + StringUtils::shapeDescription(shape));
  }
  const std::int64_t frames = shape.size() == 3 ? shape[1] : shape[3];
  const std::int64_t classes = shape.size() == 3 ? shape[2] : shape[1];
  // An output without frames or classes is not an error: it gives no frames, and the callers pass
  // the empty result on.
  if (frames < 1 || classes < 1) return {};
  const OutputReader read(output);
  CtcFrames logProbs(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(classes)));
  for (std::int64_t t = 0; t < frames; ++t) {
    std::vector<float>& frame = logProbs[static_cast<std::size_t>(t)];
    for (std::int64_t v = 0; v < classes; ++v) frame[static_cast<std::size_t>(v)] = read(t, v);
    // Probabilities become their logarithms first: a log-softmax taken over them as if
    // they were logits would flatten every frame towards uniform.
    if (probabilities) {
      // At temperature 1 the softmax that follows leaves these nearly unchanged, because they
      // already sum to one: {0.7, 0.3} becomes {-0.357, -1.204} and stays so. A probability of 0
      // becomes -inf and remains -inf.
      for (float& value : frame) value = std::log(value);
    }
    logSoftmax(frame, temperature_);
    subtractBlankBias(frame, blankId_, blankBias_);
  }
  return logProbs;
}

CtcFrames CtcKeywordSpotter::trimLogProbs(CtcFrames logProbs, std::int64_t audioSampleCount) const {
  const auto totalFrames = static_cast<std::int64_t>(logProbs.size());
  // A full window has no padding to cut, and returning on 0 frames keeps the division below
  // defined.
  if (totalFrames == 0 || audioSampleCount >= maxModelSamples) return logProbs;
  // The model always hears a full window: the frames past the valid samples are padding.
  const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(totalFrames);
  // Rounding up keeps a frame that is partly filled with audio. With 188 frames a frame spans
  // 1276.6 samples, so 80000 samples reach 62.67 frames and 63 are kept.
  const auto validFrames =
      static_cast<std::int64_t>(std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame));
  // At least one frame survives, even for a sample count of 0, and rounding cannot ask for more
  // frames than there are.
  const std::int64_t kept = std::clamp<std::int64_t>(validFrames, 1, totalFrames);
  if (debugMode_) {
    logger_.debug("[DEBUG] Trimming CTC frames:");
    logger_.debug("[DEBUG]   totalFrames=" + std::to_string(totalFrames) + ", sampleCount=" +
                  std::to_string(audioSampleCount) + ", maxModelSamples=" + std::to_string(maxModelSamples));
    logger_.debug("[DEBUG]   samplesPerFrame=" + StringUtils::formatted("%.2f", samplesPerFrame) +
                  ", validFrames=" + std::to_string(validFrames) + ", clampedFrames=" + std::to_string(kept));
  }
  // Frames are cut from the end, so the indices of the remaining ones still count from the start
  // of the window.
  logProbs.resize(static_cast<std::size_t>(kept));
  return logProbs;
}

void CtcKeywordSpotter::logAudioInput(std::span<const float> samples, std::int64_t validSamples) const {
  // validSamples must not exceed the span, which first() requires; computeWithStagedModels passes
  // the smaller of the clip length and the window.
  const std::span<const float> valid = samples.first(static_cast<std::size_t>(validSamples));
  float largest = 0;
  double sum = 0;
  for (float sample : valid) {
    largest = std::max(largest, std::abs(sample));
    sum += sample;
  }
  const double mean = valid.empty() ? 0.0 : sum / static_cast<double>(valid.size());
  logger_.debug("  Audio input: count=" + std::to_string(validSamples) + "/" + std::to_string(maxModelSamples) +
                ", abs_max=" + StringUtils::formatted("%.4f", largest) +
                ", mean=" + StringUtils::formatted("%.6f", mean));
  std::string middle;
  // Takes up to five samples from the midpoint on. A clip of 3 samples starts at index 1 and
  // prints two.
  for (std::size_t i = valid.size() / 2; i < valid.size() && i < valid.size() / 2 + 5; ++i) {
    middle += (middle.empty() ? "" : ", ") + StringUtils::formatted("%.4f", valid[i]);
  }
  logger_.debug("  mid_5=[" + middle + "]");
}

// Feeds the padded audio to the mel model, its features to the encoder, and the encoder's output
// through makeLogProbs and trimLogProbs. Audio beyond one window is ignored here, so longer clips
// have to come through computeLogProbsChunked.
CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(std::span<const float> audioSamples) const {
  const auto valid = std::min(static_cast<std::int64_t>(audioSamples.size()), maxModelSamples);
  if (debugMode_) logAudioInput(audioSamples, valid);
  const MLDictionaryFeatureProvider melInput({{"audio", MLFeatureValue(prepareAudioArray(audioSamples))},
                                              {"audio_length", MLFeatureValue(int32Scalar(valid))}});
  const MLDictionaryFeatureProvider melOutput = models_.melSpectrogram->prediction(melInput);
  const auto features = melOutput.multiArray("melspectrogram_features");
  if (!features) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");

  std::optional<std::int64_t> melLength;
  // The model's own mel_length is preferred, because it can tell audio frames from padding; the
  // last size of the features stands in when it is absent.
  if (auto length = melOutput.multiArray("mel_length"); length && length->count() > 0) {
    melLength = static_cast<std::int64_t>(length->value(0));
  } else if (!features->shape().empty()) {
    melLength = features->shape().back();
  }
  // Features of rank 4 carry their frames in the third size, and that size replaces whatever was
  // found above, a reported mel_length included.
  if (features->shape().size() == 4) melLength = features->shape()[2];
  if (debugMode_) {
    logger_.debug("Mel features shape: " + StringUtils::shapeDescription(features->shape()) +
                  ", mel_length: " + (melLength ? std::to_string(*melLength) : std::string("nil")));
  }
  if (!melLength || *melLength < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");

  MLDictionaryFeatureProvider encoderInput(
      {{"melspectrogram_features", MLFeatureValue(features)}, {"mel_length", MLFeatureValue(int32Scalar(*melLength))}});
  auto one = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, 1}, MLMultiArrayDataType::float16);
  one->data<platform::dsp::Float16>()[0] = platform::dsp::Float16(1.0f);
  encoderInput.set("input_1", MLFeatureValue(one));
  const MLDictionaryFeatureProvider encoderOutput = models_.encoder->prediction(encoderInput);
  auto output = encoderOutput.multiArray("ctc_head_raw_output");
  // Must be taken before the fallback below fills output, since afterwards nothing tells logits
  // from probabilities and makeLogProbs would treat them alike.
  const bool probabilities = !output;
  const auto postSoftmax = encoderOutput.multiArray("ctc_head_output");
  if (!output) output = postSoftmax;
  if (debugMode_) {
    logger_.debug(std::string("CTC outputs available: ctc_head_raw_output=") + (probabilities ? "false" : "true") +
                  ", ctc_head_output=" + (postSoftmax ? "true" : "false"));
  }
  if (!output) {
    throw ASRError::processingFailed(
        "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
  }
  if (debugMode_) {
    logger_.debug("CTC raw output shape: " + StringUtils::shapeDescription(output->shape()));
    logger_.debug(std::string("Using output: ") +
                  (probabilities ? "ctc_head_output (post-softmax)" : "ctc_head_raw_output (raw logits)"));
  }

  CtcFrames untrimmed = makeLogProbs(*output, probabilities);
  const auto framesBeforeTrimming = untrimmed.size();
  CtcFrames logProbs = trimLogProbs(std::move(untrimmed), valid);
  const auto frames = static_cast<std::int64_t>(logProbs.size());
  if (debugMode_) {
    logger_.debug("Log-probs: " + std::to_string(frames) + " frames (total: " + std::to_string(framesBeforeTrimming) +
                  "), vocab size: " + std::to_string(logProbs.empty() ? 0 : logProbs.front().size()));
  }
  // Derived from the frames kept after trimming, so it varies a little with the clip: 240000
  // samples over 188 frames give 0.0798 s, 80000 over 63 give 0.0794 s.
  const double frameDuration =
      frames == 0 ? 0.0 : static_cast<double>(valid) / static_cast<double>(frames) / static_cast<double>(sampleRate);
  return {std::move(logProbs), frameDuration, frames, valid};
}

CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(std::span<const float> audioSamples) const {
  const auto total = static_cast<std::int64_t>(audioSamples.size());
  const std::int64_t stride = maxModelSamples - chunkOverlapSamples;
  std::vector<std::pair<std::int64_t, std::int64_t>> bounds;
  // Windows start 208000 samples apart. A clip of 320000 samples gives [0, 240000) and [208000,
  // 320000). The loop goes on only while the previous window ends before the clip does, so a
  // further window holds more than the 32000 samples it shares with its predecessor.
  for (std::int64_t start = 0;; start += stride) {
    bounds.emplace_back(start, std::min(start + maxModelSamples, total));
    if (bounds.back().second >= total) break;
  }
  if (debugMode_) {
    logger_.debug("=== Chunked CTC Processing ===");
    logger_.debug("Total samples: " + std::to_string(total) + " (" +
                  StringUtils::formatted("%.2f", static_cast<double>(total) / sampleRate) + "s)");
    logger_.debug("Chunk size: " + std::to_string(maxModelSamples) +
                  ", overlap: " + std::to_string(chunkOverlapSamples) + ", stride: " + std::to_string(stride));
    logger_.debug("Number of chunks: " + std::to_string(bounds.size()));
  }
  std::vector<CtcLogProbResult> chunks;
  for (const auto& [start, end] : bounds) {
    const std::string number = std::to_string(chunks.size() + 1) + "/" + std::to_string(bounds.size());
    if (debugMode_) {
      logger_.debug("  Chunk " + number + ": samples [" + std::to_string(start) + "-" + std::to_string(end) + "] = [" +
                    StringUtils::formatted("%.2f", static_cast<double>(start) / sampleRate) + "-" +
                    StringUtils::formatted("%.2f", static_cast<double>(end) / sampleRate) + "s]");
    }
    chunks.push_back(computeWithStagedModels(
        audioSamples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
    if (debugMode_) {
      logger_.debug("    -> " + std::to_string(chunks.back().totalFrames) +
                    " frames, frameDuration=" + StringUtils::formatted("%.4f", chunks.back().frameDuration) + "s");
    }
  }
  // If the first window gave no frames, its duration is 0 and the overlap cannot be expressed in
  // frames; the whole result is then empty.
  if (chunks.empty() || chunks.front().frameDuration <= 0) return {};
  // For a clip longer than one window the first one is full, so its duration is free of the
  // rounding that trimming brings into a short last window. It also serves as the duration of the
  // joined result.
  const double frameDuration = chunks.front().frameDuration;
  // The 2 s overlap at 0.0798 s per frame is 25.07 frames, truncated to 25.
  const auto overlapFrames = static_cast<std::int64_t>(
      (static_cast<double>(chunkOverlapSamples) / static_cast<double>(sampleRate)) / frameDuration);

  CtcFrames joined = std::move(chunks.front().logProbs);
  for (std::size_t c = 1; c < chunks.size(); ++c) {
    CtcFrames& frames = chunks[c].logProbs;
    if (frames.empty()) continue;
    // The overlap is limited by both sides, so a short window cannot push an index below the start
    // of joined or past the end of frames.
    const std::int64_t shared =
        std::min({overlapFrames, static_cast<std::int64_t>(joined.size()), static_cast<std::int64_t>(frames.size())});
    // The last shared frames of joined cover the same audio as the first ones of the incoming
    // window.
    const std::size_t firstShared = joined.size() - static_cast<std::size_t>(shared);
    for (std::int64_t k = 0; k < shared; ++k) {
      std::vector<float>& kept = joined[firstShared + static_cast<std::size_t>(k)];
      const std::vector<float>& incoming = frames[static_cast<std::size_t>(k)];
      if (!kept.empty() && !incoming.empty()) kept = averagedFrame(kept, incoming);
    }
    // Frames past the overlap are moved, not copied, and the chunk is not read again. Joining 188
    // and 88 frames with 25 shared gives 251 frames, about 20 s.
    joined.insert(joined.end(), std::make_move_iterator(frames.begin() + shared),
                  std::make_move_iterator(frames.end()));
  }
  const auto frameCount = static_cast<std::int64_t>(joined.size());
  if (debugMode_) {
    logger_.debug("Concatenated: " + std::to_string(frameCount) + " total frames");
    logger_.debug("Overlap frames averaged: " + std::to_string(overlapFrames) + " per boundary");
    logger_.debug(std::string(30, '='));
  }
  return {std::move(joined), frameDuration, frameCount, total};
}

}  // namespace corvane
