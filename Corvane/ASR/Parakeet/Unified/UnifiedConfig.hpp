#pragma once
#include <cstdint>
#include <string>

namespace corvane {

// The geometry of a unified recognizer: a streaming window is `leftFrames` of context,
// `chunkFrames` decoded and `rightFrames` of look-ahead, in encoder frames of
// `frameSamples` samples. The decoder is an LSTM of `decoderLayers` × `decoderHidden`,
// and the greedy search emits at most `maxSymbolsPerFrame` tokens on one frame.
struct UnifiedConfig {
  int64_t leftFrames = 70;
  int64_t chunkFrames = 13;
  int64_t rightFrames = 13;
  int64_t sampleRate = 16000;
  int64_t frameSamples = 1280;
  int64_t melFeatures = 128;
  int64_t decoderLayers = 2;
  int64_t decoderHidden = 640;
  int64_t blankIdx = 1024;
  int64_t maxSymbolsPerFrame = 10;

  // "<left>_<chunk>_<right>", as the streaming encoder's file names carry it.
  std::string contextSuffix() const {
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
  }
  int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
  int64_t chunkSamples() const { return chunkFrames * frameSamples; }
  int64_t rightSamples() const { return rightFrames * frameSamples; }
  // What the chunk and its look-ahead add to the latency.
  int64_t latencyMs() const { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }

  // Throws ASRError::processingFailed naming the first field out of range: counts and
  // sizes positive (left and right context and the symbol limit may be 0) and small
  // enough that every derived size stays inside 64 bits; blankIdx a 32-bit token id.
  void validate() const;

  bool operator==(const UnifiedConfig&) const = default;
};

}  // namespace corvane
