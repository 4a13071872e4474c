#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Corvane/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Corvane/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// Transcribes 16 kHz mono audio with SenseVoice small, a CTC recognizer conditioned on a
// language id and a text-normalisation id: preprocessor → encoder → greedy CTC (best id
// per position, repeats merged, blanks dropped), the "<|…|>" tags it emits removed. One
// pass reads at most 1,800 feature frames (108 s); longer recordings run in overlapping
// windows joined where they meet, so no audio is dropped. Calls run one at a time.
class SenseVoiceManager {
 public:
  SenseVoiceManager(SenseVoiceModels models, int32_t language = SenseVoiceConfig::defaultLanguage,
                    int32_t textNorm = SenseVoiceConfig::defaultTextNorm);

  // Downloads and loads the bundle as SenseVoiceModels::downloadAndLoad does; language 0,
  // text normalisation 15.
  static std::unique_ptr<SenseVoiceManager> load(
      SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
      const ProgressHandler& progressHandler = {});

  // The text of a file, converted to 16 kHz mono first (conversion errors pass through).
  std::string transcribe(const std::filesystem::path& audioURL);
  std::string transcribe(std::span<const float> audio);

  const SenseVoiceModels& models() const { return models_; }
  int32_t language() const { return language_; }
  int32_t textNorm() const { return textNorm_; }

 private:
  struct PlacedToken {
    int tokenId;
    int64_t sample;
  };

  // The collapsed ids of one window, each at the sample of its frame; nothing when the
  // window holds more frames than one pass reads, unless it is the last resort (then its
  // first 1,800 frames are read, with a warning).
  std::optional<std::vector<PlacedToken>> decodeWindow(std::span<const float> audio, int64_t firstSample,
                                                       bool lastResort) const;
  std::shared_ptr<platform::ml::MLMultiArray> runEncoder(const platform::ml::MLMultiArray& features,
                                                         int64_t frames) const;
  std::string decode(const std::vector<int>& tokenIds) const;

  const SenseVoiceModels models_;
  const int32_t language_;
  const int32_t textNorm_;
  std::mutex mutex_;
};

}  // namespace corvane
