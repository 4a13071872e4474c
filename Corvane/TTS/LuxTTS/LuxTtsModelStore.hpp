#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsTokenizer.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace platform::ml {
class MLModel;
}

namespace corvane {

// Owns the loaded LuxTTS models of one variant and the tokenizer: the text encoder, the
// flow decoder and "tokens.txt" at once, each vocoder on first use. Calls may come from
// several threads; each runs alone on the store, and predictions run outside it on the
// models it hands out.
class LuxTtsModelStore {
 public:
  // `variant` names the folder of the text encoder and flow decoder as given ("gpu",
  // "ane"); `computeUnitsOverride` replaces the compute units of all four models.
  LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                   std::optional<platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt);

  // Fetches the variant's files when missing, then loads the text encoder, the flow decoder
  // and the tokenizer; keeps them only when all three loaded. Returns at once when loaded.
  // Throws the downloader's errors, LuxTtsError.modelFileNotFound, corruptedModel (a load
  // failure, or a model without the tensors the synthesizer feeds and reads) and the
  // tokenizer's tokenizerFailed.
  void loadIfNeeded(const ProgressHandler& progressHandler = {});
  // Throw LuxTtsError.notInitialized when not loaded.
  std::shared_ptr<platform::ml::MLModel> textEncoder() const;
  std::shared_ptr<platform::ml::MLModel> fmDecoder() const;
  std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;
  // The vocoder of 282 frames for bucket 282, of 555 for any other, loaded and kept on
  // first request. Throws notInitialized before a load found the repository folder, and
  // the load errors above.
  std::shared_ptr<platform::ml::MLModel> vocoder(int bucket);
  // Forgets the models and the tokenizer; the repository folder stays known.
  void unload();

 private:
  std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& repoDirectory,
                                                   const BundleFile& file) const;

  AppLogger logger_;
  const std::optional<std::filesystem::path> directory_;
  const std::string variant_;
  const ModelBundlePlan plan_;

  mutable std::mutex lock_;  // held for a whole call
  std::optional<std::filesystem::path> repoDirectory_;
  std::shared_ptr<platform::ml::MLModel> textEncoderModel_, fmDecoderModel_;
  std::map<int, std::shared_ptr<platform::ml::MLModel>> vocoderModels_;
  std::shared_ptr<const LuxTtsTokenizer> loadedTokenizer_;
};

}  // namespace corvane
