/*
 * Feeds one audio chunk to the segmentation model and decodes the best-scoring class of each frame
 * into speaker flags. getSegments builds the input and runs the prediction,
 * processSegmentsOptimized checks the output's layout and copies it into nested rows, and
 * powersetConversionOptimized decodes them. When its scratch array cannot be allocated, that last
 * step hands the same rows to powersetConversionFallback. Scores are only compared within a row,
 * so they need no normalising first.
 */
#include "Corvane/Diarizer/Segmentation/SegmentationProcessor.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "Corvane/Diarizer/Core/DiarizerError.hpp"
#include "Corvane/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// The local speakers of each powerset class; -1 ends a list.
constexpr std::array<std::array<int, 2>, SegmentationProcessor::powersetClassCount> classSpeakers = {{
    {-1, -1},  // nobody
    {0, -1},
    {1, -1},
    {2, -1},
    {0, 1},
    {0, 2},
    {1, 2},
}};

// Text for the error message: {1, 589, 7} becomes "[1, 589, 7]" and an empty shape "[]".
std::string describeShape(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace

SegmentationProcessor::SegmentationProcessor() : memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationProcessor::Result SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                 const platform::ml::MLModel& segmentationModel,
                                                                 int64_t chunkSize) const {
  auto input = memoryOptimizer_->createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
  // Clamping to 0 before the cast keeps a negative chunkSize from becoming a huge unsigned count.
  // With a chunkSize of 160000, 170000 samples are cut to 160000, while 100000 are copied whole.
  const auto copied =
      std::min<std::size_t>(audioChunk.size(), static_cast<std::size_t>(std::max<int64_t>(chunkSize, 0)));
  memoryOptimizer_->optimizedCopy(audioChunk.first(copied), *input, 0, true);

  const ZeroCopyDiarizerFeatureProvider provider({{"audio", input}});
  platform::ml::MLDictionaryFeatureProvider prediction = segmentationModel.prediction(provider);
  const std::shared_ptr<MLMultiArray> output = prediction.multiArray("segments");
  if (!output) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
  // Braced initialisers run left to right, so the segments are computed before the prediction is
  // moved into the result.
  return {processSegmentsOptimized(*output), std::move(prediction)};
}

SegmentationProcessor::Segments SegmentationProcessor::processSegmentsOptimized(const MLMultiArray& output) const {
  const std::vector<int64_t>& shape = output.shape();
  // The rank test comes first because the later terms index the shape and strides. The limit on
  // shape[2] keeps every winning class inside classSpeakers, and a last stride of 1 lets a row be
  // copied as one contiguous range.
  const bool readable = shape.size() == 3 && shape[0] >= 1 && shape[2] >= 1 && shape[2] <= powersetClassCount &&
                        output.dataType() == MLMultiArrayDataType::float32 && output.strides()[2] == 1;
  if (!readable) {
    throw DiarizerError::processingFailed("Unsupported segments output " + describeShape(shape) + " of " +
                                          std::string(platform::ml::toString(output.dataType())) +
                                          ": expected [1, F, 7] 32-bit floats");
  }
  const int64_t frames = shape[1], classes = shape[2];
  const float* storage = output.data<float>();
  Segments scores(1, std::vector<std::vector<float>>(static_cast<std::size_t>(frames)));
  for (int64_t f = 0; f < frames; ++f) {
    // Stepping by the stride instead of by `classes` allows for padding between rows. Only the
    // first batch is read.
    const float* row = storage + f * output.strides()[1];
    scores[0][static_cast<std::size_t>(f)].assign(row, row + classes);
  }
  return powersetConversionOptimized(scores);
}

// Marks the flags in one flat array, then copies them out as nested vectors. If class 5 wins frame
// 10 of batch 0, elements 30 and 32 are set and that frame becomes {1, 0, 1}. The frame count is
// taken from the first batch, so all batches must be equally long.
SegmentationProcessor::Segments SegmentationProcessor::powersetConversionOptimized(const Segments& scores) const {
  const auto batches = static_cast<int64_t>(scores.size());
  const auto frames = static_cast<int64_t>(scores.empty() ? 0 : scores[0].size());
  std::shared_ptr<MLMultiArray> scratch;
  try {
    scratch = memoryOptimizer_->createAlignedArray({batches, frames, speakerCount}, MLMultiArrayDataType::float32);
  } catch (const DiarizerError&) {
    // Only a DiarizerError leads here; other exceptions pass through to the caller.
    logger_.warning("Scratch array unavailable; converting powerset scores without it");
    return powersetConversionFallback(scores);
  }
  // Counted densely from the start of the (zero-filled) scratch storage.
  float* active = scratch->data<float>();
  for (int64_t b = 0; b < batches; ++b) {
    for (int64_t f = 0; f < frames; ++f) {
      const std::vector<float>& row = scores[static_cast<std::size_t>(b)][static_cast<std::size_t>(f)];
      // A row without scores has no maximum; its flags stay 0, the same as nobody speaking.
      if (row.empty()) continue;
      const std::size_t winner = platform::dsp::maximumWithIndex(row.data(), row.size()).second;
      for (int speaker : classSpeakers[winner]) {
        if (speaker >= 0) active[(b * frames + f) * speakerCount + speaker] = 1.0f;
      }
    }
  }
  Segments segments(static_cast<std::size_t>(batches));
  for (int64_t b = 0; b < batches; ++b) {
    for (int64_t f = 0; f < frames; ++f) {
      const float* frame = active + (b * frames + f) * speakerCount;
      segments[static_cast<std::size_t>(b)].emplace_back(frame, frame + speakerCount);
    }
  }
  return segments;
}

// Needs no scratch array, since each frame is written straight into the result.
SegmentationProcessor::Segments SegmentationProcessor::powersetConversionFallback(const Segments& scores) {
  Segments segments;
  for (const auto& batch : scores) {
    auto& converted = segments.emplace_back();
    for (const std::vector<float>& row : batch) {
      std::vector<float>& frame = converted.emplace_back(speakerCount, 0.0f);
      if (row.empty()) continue;
      std::size_t winner = 0;
      for (std::size_t c = 1; c < row.size(); ++c) {
        // The strict comparison keeps the earliest class on a tie: {0.2, 0.9, 0.9} gives class 1,
        // speaker 0 alone.
        if (row[c] > row[winner]) winner = c;
      }
      for (int speaker : classSpeakers[winner]) {
        if (speaker >= 0) frame[static_cast<std::size_t>(speaker)] = 1.0f;
      }
    }
  }
  return segments;
}

}  // namespace corvane
