#pragma once
#include <filesystem>
#include <memory>

#include "Corvane/ASR/Canary/CanaryPrecision.hpp"
#include "Corvane/ASR/Tokenizer.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

// The Canary recognizer's models: preprocessor (samples to features), encoder (features
// to encodings), decoder (token sequence and encodings to hidden states), projection
// (hidden state to vocabulary scores) and the vocabulary. Copies share everything.
struct CanaryModels {
  std::shared_ptr<platform::ml::MLModel> preprocessor;
  std::shared_ptr<platform::ml::MLModel> encoder;
  std::shared_ptr<platform::ml::MLModel> decoder;
  std::shared_ptr<platform::ml::MLModel> projection;
  std::shared_ptr<const Tokenizer> tokenizer;

  // The repository's files for a precision: "Preprocessor", "Encoder", "Decoder",
  // "Projection" (with the compute units they load with) and "Vocabulary"; the variant
  // is the precision's raw value. The registry's required sets come from it.
  static ModelBundlePlan bundlePlan(CanaryPrecision precision);

  // "<Application Support>/Corvane/Models/canary-1b-v2".
  static std::filesystem::path modelDirectory();
  // download, then load from the directory it returns.
  static CanaryModels downloadAndLoad(CanaryPrecision precision, const ProgressHandler& progressHandler = {});
  // Fetches the precision's files into the model directory unless they are all there
  // (`force` removes the directory first, ignoring a failure to). The hub's errors pass
  // through. Returns the directory.
  static std::filesystem::path download(CanaryPrecision precision, bool force = false,
                                        const ProgressHandler& progressHandler = {});
  // Loads the four models (a compiled bundle, else a package compiled for this load;
  // neither: ASRError::processingFailed "Canary model not found: <base name>"), checks
  // them against their contracts and reads "vocab.json".
  static CanaryModels load(const std::filesystem::path& directory, CanaryPrecision precision);
  // Every file of the precision lies in the directory; never throws.
  static bool modelsExist(const std::filesystem::path& directory, CanaryPrecision precision);
};

}  // namespace corvane
