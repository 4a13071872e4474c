#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace platform::audio {
class AudioPCMBuffer;
}  // namespace platform::audio

namespace platform::ml {
class MLMultiArray;
}  // namespace platform::ml

namespace corvane {

class AudioConverter;
class Tokenizer;

// The steps the cache-aware streaming engines take on their sample buffer and tokens.
// Stateless: each step changes only what the caller hands in.
struct StreamingAsrUtils {
  using ChunkProcessor = std::function<void(std::span<const float> chunk)>;
  // Runs once a processed chunk has left the buffer: an engine calls back from it, so
  // that a callback that throws cannot leave the chunk to be decoded again.
  using ChunkDone = std::function<void()>;

  // Converts the buffer to the converter's format and appends the samples; on a
  // conversion error the buffer is left as it was and the error is thrown.
  static void appendAudio(const platform::audio::AudioPCMBuffer& buffer, const AudioConverter& converter,
                          std::vector<float>& audioBuffer);
  // Empties the buffer and the token ids and sets the chunk counter to 0.
  static void resetSharedState(std::vector<float>& audioBuffer, std::vector<int64_t>& accumulatedTokenIds,
                               int64_t& processedChunks);
  // Decodes every complete chunk at the head of the buffer: chunks of `chunkSamples`
  // starting `shiftSamples` apart, each chunk's shift removed once it was processed (all
  // at once when the loop ends), then `afterChunk`. When the processor throws, the failed
  // chunk stays at the head and the error is thrown; when `afterChunk` throws, its chunk
  // is gone and the error is thrown.
  static void processCompleteChunks(std::vector<float>& audioBuffer, int chunkSamples, int shiftSamples,
                                    const ChunkProcessor& processChunk, const ChunkDone& afterChunk = {});
  // Decodes everything the buffer holds as back-to-back chunks of `chunkSamples`, the
  // last one padded with zeros; returns whether there was audio. A chunk is removed
  // once it was processed, then `afterChunk` runs. When the processor throws, the buffer
  // starts with the failed chunk's audio, without the padding, so that audio appended
  // later follows it directly.
  static bool processRemainingAudio(std::vector<float>& audioBuffer, int chunkSamples,
                                    const ChunkProcessor& processChunk, const ChunkDone& afterChunk = {});
  // Copies time step `timeIndex` of a [1, D, T] array (element (0, i, t), any layout and
  // float type) into a [1, D, 1] array. Throws std::out_of_range for a step outside T
  // or shapes that do not fit.
  static void copyTimeStep(const platform::ml::MLMultiArray& source, int64_t timeIndex,
                           platform::ml::MLMultiArray& destination);
  // The tokenizer's text of the ids.
  static std::string decodeTokens(const std::vector<int64_t>& ids, const Tokenizer& tokenizer);
};

}  // namespace corvane
