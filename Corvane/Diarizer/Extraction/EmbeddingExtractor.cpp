/*
 * Runs the embedding model once for each sufficiently active mask, all against the same audio. The
 * waveform input is filled once, then the mask input is rewritten before each prediction, so the
 * masks have to be handled one after the other. Audio and masks that fall short of their row are
 * repeated by the same tiling, and skipped masks still take a place in the result, which keeps
 * results and masks aligned by index.
 */
#include "Corvane/Diarizer/Extraction/EmbeddingExtractor.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "Corvane/Diarizer/Core/DiarizerError.hpp"
#include "Corvane/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Repeats the first `filled` values of `values` until `length` values are filled.
void repeatToFill(float* values, std::size_t filled, std::size_t length) {
  // The filled part doubles each round: 3 of 10 values become 6, then 10. `count` never exceeds
  // `filled`, so source and destination don't overlap, as memcpy requires. With nothing filled the
  // loop would never advance, hence the first test.
  while (filled > 0 && filled < length) {
    const std::size_t count = std::min(filled, length - filled);
    std::memcpy(values + filled, values, count * sizeof(float));
    filled += count;
  }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)) {
  logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) const {
  std::vector<std::vector<float>> embeddings;
  if (masks.empty()) return embeddings;
  // The first mask sets the width of the mask input; longer masks are cut to it.
  const auto frames = static_cast<int64_t>(masks.front().size());
  auto waveform = memoryOptimizer_.createAlignedArray({3, waveformSamples}, MLMultiArrayDataType::float32);
  auto maskArray = memoryOptimizer_.createAlignedArray({3, frames}, MLMultiArrayDataType::float32);
  fillWaveformBuffer(audio, *waveform);

  // The mask frames that cover real audio, to the nearest frame with halves up.
  const auto audioLength = static_cast<int64_t>(audio.size());
  // With 100 mask frames, 40,800 samples cover 25.5 frames, which gives 26. Audio longer than a
  // row is capped at `frames`. Fewer than 800 samples give 0, and the mask row then stays all
  // zeros.
  const int64_t framesToCopy = std::min((frames * audioLength + waveformSamples / 2) / waveformSamples, frames);

  for (const std::vector<float>& mask : masks) {
    // The sum takes in the whole mask, including frames beyond the real audio.
    const float activity = platform::dsp::sum(mask.data(), mask.size());
    if (activity < minActivityThreshold) {
      embeddings.emplace_back(embeddingSize, 0.0f);
      continue;
    }
    // Row 0 of the mask input; rows 1 and 2 stay zero.
    std::vector<float> row(std::min<std::size_t>(mask.size(), static_cast<std::size_t>(frames)), 0.0f);
    const std::size_t copied = std::min(row.size(), static_cast<std::size_t>(framesToCopy));
    std::copy_n(mask.begin(), copied, row.begin());
    // The waveform is repeated in the same way, so the repeated audio meets the mask values of the
    // audio it was copied from.
    repeatToFill(row.data(), copied, row.size());
    memoryOptimizer_.optimizedCopy(row, *maskArray, 0, true);

    const ZeroCopyDiarizerFeatureProvider provider({{"waveform", waveform}, {"mask", maskArray}});
    const platform::ml::MLDictionaryFeatureProvider prediction = wespeakerModel_->prediction(provider);
    const std::shared_ptr<MLMultiArray> output = prediction.multiArray("embedding");
    // Index 0 matches the row that was filled with this mask.
    embeddings.push_back(output ? extractEmbeddingOptimized(output, 0) : std::vector<float>(embeddingSize, 0.0f));
  }
  return embeddings;
}

void EmbeddingExtractor::fillWaveformBuffer(std::span<const float> audio, MLMultiArray& buffer) const {
  // The tiling below writes through a float pointer, which fits no other element type.
  if (buffer.dataType() != MLMultiArrayDataType::float32) return;
  // Audio past one row runs on into rows 1 and 2, which no embedding reads.
  memoryOptimizer_.optimizedCopy(audio, buffer, 0, false);
  // Tiling stops at the end of row 0. Empty audio has nothing to repeat.
  if (!audio.empty() && static_cast<int64_t>(audio.size()) < waveformSamples) {
    repeatToFill(buffer.data<float>(), audio.size(), static_cast<std::size_t>(waveformSamples));
  }
}

std::vector<float> EmbeddingExtractor::extractEmbeddingOptimized(const std::shared_ptr<MLMultiArray>& from,
                                                                 int64_t speakerIndex) const {
  const int64_t offset = speakerIndex * embeddingSize;
  // Checked before either way of reading, since both start at `offset` and take 256 values: index
  // 0 needs 256 values in the output, index 1 needs 512.
  if (from->count() < offset + embeddingSize) {
    throw DiarizerError::processingFailed("Embedding output holds " + std::to_string(from->count()) +
                                          " values, fewer than " + std::to_string(offset + embeddingSize));
  }
  std::vector<float> embedding(static_cast<std::size_t>(embeddingSize));
  // A failure here is not passed on; the loop in the handler writes the embedding again from its
  // first element.
  try {
    const auto view = memoryOptimizer_.createZeroCopyView(from, {embeddingSize}, offset);
    platform::dsp::copy(view->data<float>(), embedding.data(), embedding.size());
  } catch (const std::exception&) {
    // A layout or data type the view cannot take: element by element.
    for (int64_t i = 0; i < embeddingSize; ++i)
      embedding[static_cast<std::size_t>(i)] = static_cast<float>(from->value(offset + i));
  }
  return embedding;
}

}  // namespace corvane
