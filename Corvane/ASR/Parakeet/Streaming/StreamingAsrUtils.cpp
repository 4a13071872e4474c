/*
 * Moves samples through a buffer the caller owns, in fixed-size chunks, with small array and text
 * helpers beside it. Audio joins at the tail and is decoded from the head: one loop slides a
 * window while a whole chunk is there, the other drains the rest at the end of a stream. Both hand
 * the processor a view into the buffer itself, so the processor must not resize it.
 */
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

#include <algorithm>
#include <stdexcept>

#include "Corvane/ASR/Tokenizer.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

void StreamingAsrUtils::appendAudio(const platform::audio::AudioPCMBuffer& buffer, const AudioConverter& converter,
                                    std::vector<float>& audioBuffer) {
  const std::vector<float> samples = converter.resampleBuffer(buffer);
  audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

void StreamingAsrUtils::resetSharedState(std::vector<float>& audioBuffer, std::vector<int64_t>& accumulatedTokenIds,
                                         int64_t& processedChunks) {
  audioBuffer.clear();
  accumulatedTokenIds.clear();
  processedChunks = 0;
}

void StreamingAsrUtils::processCompleteChunks(std::vector<float>& audioBuffer, int chunkSamples, int shiftSamples,
                                              const ChunkProcessor& processChunk, const ChunkDone& afterChunk) {
  const auto chunk = static_cast<std::size_t>(chunkSamples);
  const auto shift = static_cast<std::size_t>(shiftSamples);
  std::size_t consumed = 0;
  // The destructor trims on a normal exit and on a throw alike, and reads `consumed` by reference
  // to get its final value. With 5120 samples, chunk 2560 and shift 1280, windows start at 0, 1280
  // and 2560; 3840 samples are then erased in one move and 1280 stay.
  struct Trim {
    std::vector<float>& buffer;
    const std::size_t& consumed;
    ~Trim() { buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed)); }
  } trim{audioBuffer, consumed};
  while (audioBuffer.size() - consumed >= chunk) {
    processChunk(std::span<const float>(audioBuffer.data() + consumed, chunk));
    // The min keeps `consumed` within the buffer when the shift exceeds what is left; otherwise
    // the unsigned subtraction in the loop condition would wrap.
    consumed += std::min(shift, audioBuffer.size() - consumed);
    if (afterChunk) afterChunk();
  }
}

bool StreamingAsrUtils::processRemainingAudio(std::vector<float>& audioBuffer, int chunkSamples,
                                              const ChunkProcessor& processChunk, const ChunkDone& afterChunk) {
  if (audioBuffer.empty()) return false;
  const auto chunk = static_cast<std::size_t>(chunkSamples);
  // Whole chunks followed by one padded to the full length.
  std::size_t heard = audioBuffer.size();
  // Rounds up to whole chunks: 5000 samples with a chunk of 2560 become 5120, the last 120 of them
  // zeros.
  audioBuffer.resize((heard + chunk - 1) / chunk * chunk, 0.0f);
  try {
    while (!audioBuffer.empty()) {
      processChunk(std::span<const float>(audioBuffer.data(), chunk));
      audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunk));
      // Counts real samples only and stops at 0, because the last chunk may hold fewer than
      // `chunk` of them.
      heard -= std::min(heard, chunk);
      if (afterChunk) afterChunk();
    }
  } catch (...) {
    // Only what was heard stays buffered: no padding between it and later audio.
    audioBuffer.resize(heard);
    throw;
  }
  return true;
}

void StreamingAsrUtils::copyTimeStep(const platform::ml::MLMultiArray& source, int64_t timeIndex,
                                     platform::ml::MLMultiArray& destination) {
  using platform::ml::MLMultiArray;
  const auto& shape = source.shape();
  // The rank is tested first because the later tests read shape[1] and shape[2].
  if (shape.size() != 3 || timeIndex < 0 || timeIndex >= shape[2] ||
      destination.shape() != std::vector<int64_t>{1, shape[1], 1}) {
    throw std::out_of_range("time step " + std::to_string(timeIndex) + " does not fit the arrays");
  }
  // A borrowed view of the step: the source's own strides, moved to the step.
  const auto& strides = source.strides();
  // Strides count elements, so the offset is scaled to bytes: step 3 with a last stride of 1 and
  // 4-byte floats starts 12 bytes in.
  auto* first = static_cast<char*>(source.dataPointer()) +
                timeIndex * strides[2] * static_cast<int64_t>(platform::ml::elementSize(source.dataType()));
  const MLMultiArray step(first, {1, shape[1], 1}, source.dataType(), strides);
  destination.copyFrom(step);
}

std::string StreamingAsrUtils::decodeTokens(const std::vector<int64_t>& ids, const Tokenizer& tokenizer) {
  return tokenizer.decode(ids);
}

}  // namespace corvane
