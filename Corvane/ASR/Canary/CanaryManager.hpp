#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Corvane/ASR/Canary/CanaryModels.hpp"
#include "Corvane/ASR/Canary/CanaryPrecision.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// Transcribes 16 kHz mono audio with the Canary encoder-decoder: per 15-second window the
// preprocessor and encoder give 188 frames of encodings, and the decoder and projection
// generate tokens greedily after the task prompt until the end token or the decoder's
// last position. Longer audio is cut into windows every 12 s (ASR/Shared/AudioWindows)
// whose token streams are joined on their common run (TokenStreamMerging). Plain text,
// no timings. Calls are serialised; the models and the prompt never change.
class CanaryManager {
 public:
  // Downloads the precision's models when missing, loads them, and builds a manager
  // with the English transcription prompt.
  static std::unique_ptr<CanaryManager> load(CanaryPrecision precision, const ProgressHandler& progressHandler = {});

  CanaryManager(CanaryModels models, std::vector<int32_t> prompt);

  // The whole file, converted to 16 kHz mono; conversion errors pass through.
  std::string transcribe(const std::filesystem::path& audioURL);
  // ASRError::processingFailed when a model leaves out an output or gives one of another
  // shape; the runtime's errors pass through. Nothing partial is returned.
  std::string transcribe(std::span<const float> audio);

  // `prefix` followed by `suffix` without the longest common run of at least `minMatch`
  // ids near the seam and what precedes it in `suffix`; the prefix stays whole (see
  // TokenStreamMerging::mergeTokenStreams). Long audio is joined knowing the stretch the
  // windows share, which goes further (the README lists how).
  static std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix,
                                            int windowTokens, int minMatch);

 private:
  struct Encoded {
    std::shared_ptr<platform::ml::MLMultiArray> encoder;
    int64_t validFrames = 0;
  };
  struct DecoderContext {
    std::shared_ptr<platform::ml::MLMultiArray> embeddings;
    std::shared_ptr<platform::ml::MLMultiArray> mask;
  };

  std::vector<int> transcribeWindow(std::span<const float> audio) const;
  std::pair<std::shared_ptr<platform::ml::MLMultiArray>, std::shared_ptr<platform::ml::MLMultiArray>> runPreprocessor(
      std::span<const float> audio) const;
  Encoded runEncoder(const std::shared_ptr<platform::ml::MLMultiArray>& mel,
                     const platform::ml::MLMultiArray& melLength) const;
  DecoderContext makeDecoderContext(const Encoded& encoded) const;
  std::vector<int> greedyDecode(const DecoderContext& context) const;
  // The decoder's sequence length: the last size it declares for "input_ids", else 128.
  int64_t decoderPositions() const;
  std::string detokenize(const std::vector<int>& ids) const;

  mutable std::mutex mutex_;
  const AppLogger logger_{"CanaryManager"};
  const CanaryModels models_;
  const std::vector<int32_t> prompt_;
};

}  // namespace corvane
