#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Corvane/ASR/Paraformer/ParaformerModels.hpp"
#include "Corvane/ASR/Paraformer/ParaformerTimestamps.hpp"
#include "Corvane/ASR/Shared/AudioWindows.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Tensor.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// Transcribes 16 kHz mono audio with the Paraformer family, a non-autoregressive
// recognizer: preprocessor → encoder → CIF weights → integrate-and-fire → decoder, all
// tokens of a pass scored at once. One pass reads at most 512 feature frames (30.7 s) and
// scores at most 128 tokens; longer recordings run in overlapping windows whose tokens
// are joined where the windows meet, and a window that holds more than one pass can give
// is decoded again as halves, so no audio is dropped. Calls run one at a time.
class ParaformerManager {
 public:
  explicit ParaformerManager(ParaformerModels models);

  // Downloads and loads the bundle as ParaformerModels::downloadAndLoad does.
  static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                                 const ProgressHandler& progressHandler = {});

  // The text of a file, converted to 16 kHz mono first (conversion errors pass through).
  std::string transcribe(const std::filesystem::path& audioURL);
  // The text of 16 kHz mono samples (nominally within -1 … 1).
  std::string transcribe(std::span<const float> audio);
  std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL);
  // Characters and words in time order, in seconds from the start of the audio.
  std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio);

  const ParaformerModels& models() const { return models_; }

 private:
  // What one pass over a window gave.
  struct Pass {
    std::vector<int> tokenIds;        // the decoder's best id of each fired token
    std::vector<int64_t> fireFrames;  // where each of them fired
    std::vector<float> alphas;        // the weights of the valid frames
  };
  struct PlacedToken {
    int tokenId;
    int64_t sample;
  };

  // Nothing when the window holds more feature frames or fires more tokens than one pass
  // takes, unless it is the last resort (then the pass is cut to fit, with a warning).
  std::optional<Pass> runPass(std::span<const float> audio, bool lastResort) const;
  std::shared_ptr<platform::ml::MLMultiArray> runEncoder(const platform::ml::MLMultiArray& features, int64_t validLen,
                                                         int bucket) const;
  std::vector<float> runCifAlphas(const std::shared_ptr<platform::ml::MLMultiArray>& encOut, int64_t validLen) const;
  std::shared_ptr<platform::ml::MLMultiArray> runDecoder(MatrixView<const float> encRows,
                                                         MatrixView<const float> embeds, int64_t tokenCount) const;
  std::string decode(const std::vector<int>& tokenIds) const;
  std::vector<std::string> pieces(const std::vector<int>& tokenIds) const;
  static Matrix<float> rows(const platform::ml::MLMultiArray& encOut, int64_t count, int64_t dim);

  // Runs the windows of a recording and joins what `fromPass` makes of each window's pass
  // (entries placed in the recording by `position`, in samples).
  template <class Entry, class FromPass, class Position>
  std::vector<Entry> transcribeWindows(std::span<const float> audio, FromPass fromPass, Position position) const;

  const ParaformerModels models_;
  std::mutex mutex_;
};

}  // namespace corvane
