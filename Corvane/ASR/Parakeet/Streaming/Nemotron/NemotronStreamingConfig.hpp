#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace corvane {

// The geometry and model dimensions of one Nemotron English variant, as its
// "metadata.json" gives them. The default record describes the 2240 ms model; a
// metadata file that lacks a key falls back to the 1120 ms model's value instead.
struct NemotronStreamingConfig {
  int64_t sampleRate = 16000;
  int64_t melFeatures = 128;
  // Mel frames (10 ms) of new audio per chunk.
  int64_t chunkMelFrames = 224;
  // Used in log texts and the display name.
  int64_t chunkMs = 2240;
  // Mel frames carried over from the previous chunk into the next encoder input.
  int64_t preEncodeCache = 9;
  // Mel frames of the encoder input, cache included.
  int64_t totalMelFrames = 233;
  int64_t vocabSize = 1024;
  int64_t blankIdx = 1024;
  int64_t encoderDim = 1024;
  int64_t decoderHidden = 640;
  int64_t decoderLayers = 2;
  std::vector<int64_t> cacheChannelShape{1, 24, 70, 1024};
  std::vector<int64_t> cacheTimeShape{1, 24, 1024, 8};

  // Samples of one chunk: chunkMelFrames × 160.
  int64_t chunkSamples() const { return chunkMelFrames * 160; }

  // Reads a "metadata.json". Keys hold integral numbers (shapes: arrays of them); a key
  // that is absent or of another kind takes the 1120 ms model's value, unknown keys are
  // ignored. Throws the file's read error, the parser's error, and
  // ASRError::processingFailed("Invalid metadata.json format") when the top level is not
  // an object. Reads values as they are: validate() judges them.
  static NemotronStreamingConfig fromMetadata(const std::filesystem::path& metadataFile);

  // Throws ASRError::processingFailed naming the first key whose value the engine cannot
  // run with: a chunk, an encoder input or mel bands of no frames, a mel cache longer
  // than the encoder input, a decoder without layers or width, a cache shape without
  // dimensions or with one below 1, or a chunk beyond 2^31 samples.
  void validate() const;

  bool operator==(const NemotronStreamingConfig&) const = default;
};

}  // namespace corvane
