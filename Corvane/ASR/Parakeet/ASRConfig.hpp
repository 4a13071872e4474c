#pragma once
#include <cstdint>
#include <vector>

namespace corvane {

// Settings of the TDT greedy decoder.
struct TdtConfig {
  bool includeTokenDuration = true;
  int maxSymbolsPerStep = 10;
  std::vector<int> durationBins{0, 1, 2, 3, 4};
  int blankId = 8192;
  // Start positions (tokens, not frames) tried by the bounded duplicate search.
  int boundarySearchFrames = 20;
  // Tokens a window other than the last emits at most (the next window takes over).
  int maxTokensPerChunk = 150;
  int consecutiveBlankLimit = 5;

  static const TdtConfig& default_();
  bool operator==(const TdtConfig&) const = default;
};

// The recognizer configuration, immutable once made. Its constructor is the one
// place that corrects values: the pool size is stored as at least one worker and the
// seam-repair gap as at least half a second (NaN too), so readers never clamp again.
struct ASRConfig {
  const int sampleRate;
  const TdtConfig tdtConfig;
  const int encoderHiddenSize;
  const int parallelChunkConcurrency;
  const bool streamingEnabled;
  const int64_t streamingThreshold;
  const bool melChunkContext;
  const bool dualDecodeArbitration;
  const bool seamGapRepair;
  const double seamGapRepairMinGapSeconds;

  explicit ASRConfig(int sampleRate = 16000, TdtConfig tdtConfig = TdtConfig::default_(), int encoderHiddenSize = 1024,
                     int parallelChunkConcurrency = 4, bool streamingEnabled = true,
                     int64_t streamingThreshold = 480000, bool melChunkContext = true,
                     bool dualDecodeArbitration = false, bool seamGapRepair = true,
                     double seamGapRepairMinGapSeconds = 1.5);

  static const ASRConfig& default_();
  // A copy whose decoder uses another blank id and encoder frame width (a loaded
  // model version's own).
  ASRConfig withDecoderShape(int blankId, int encoderHiddenSize) const;
  bool operator==(const ASRConfig&) const = default;
};

}  // namespace corvane
