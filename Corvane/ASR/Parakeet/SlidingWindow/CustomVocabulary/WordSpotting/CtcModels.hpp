#pragma once
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModelNames.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// The two Parakeet CTC keyword-spotting models of the hub.
enum class CtcModelVariant { ctc110m, ctc06b };

inline constexpr std::array<CtcModelVariant, 2> allCtcModelVariants{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};
// "ctc110m", "ctc06b".
std::string_view rawValue(CtcModelVariant variant);
std::optional<CtcModelVariant> ctcModelVariant(std::string_view rawValue);
// "Parakeet CTC 110M (hybrid)", "Parakeet CTC 0.6B (pure)".
std::string_view displayName(CtcModelVariant variant);
Repo repository(CtcModelVariant variant);

// A loaded CTC model pair: the mel-spectrogram stage, the encoder with its CTC head,
// the configuration both were loaded with, and the output vocabulary without the
// blank (ids 0 ..< count; the blank is id count). Copies share the models.
struct CtcModels {
  std::shared_ptr<platform::ml::MLModel> melSpectrogram;
  std::shared_ptr<platform::ml::MLModel> encoder;
  platform::ml::MLModelConfiguration configuration;
  AsrVocabulary vocabulary;
  CtcModelVariant variant = CtcModelVariant::ctc110m;

  struct Role {
    static constexpr std::string_view melSpectrogram = "MelSpectrogram", audioEncoder = "AudioEncoder",
                                      vocabulary = "Vocabulary", tokenizer = "Tokenizer";
  };
  // Both models required; "vocab.json" and "tokenizer.json" are companions, fetched
  // alone when a download leaves them out.
  static ModelBundlePlan bundlePlan(
      CtcModelVariant variant,
      platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine,
      ModelBundlePlan::HubCalls hubCalls = ModelBundlePlan::HubCalls::onePerModel);

  // Brings the variant's files into its repository folder beside `to` (default: the
  // variant's cache folder) and returns `to`; returns at once, without the network,
  // when they are all there. With `force` the repository folder is deleted first.
  static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                        CtcModelVariant variant = CtcModelVariant::ctc110m, bool force = false);
  // The models from the repository folder beside `from` (downloading what is missing,
  // under the hub's recovery policy) and the vocabulary from `from` itself.
  static CtcModels load(const std::filesystem::path& from, CtcModelVariant variant = CtcModelVariant::ctc110m);
  static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to = std::nullopt,
                                   CtcModelVariant variant = CtcModelVariant::ctc110m);
  // The two bundles and the vocabulary from `from`, without the hub; each model is
  // checked against its contract in `bundlePlan(variant)` (DownloadError::incompatibleModel
  // names the first misfit).
  static CtcModels loadDirect(const std::filesystem::path& from, CtcModelVariant variant = CtcModelVariant::ctc110m);
  static bool modelsExist(const std::filesystem::path& at);
  static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
  // CPU and Neural Engine, low-precision GPU accumulation allowed.
  static platform::ml::MLModelConfiguration defaultConfiguration();
  // "vocab.json" of `from`: an object from decimal ids to pieces whose ids are exactly
  // 0 ..< count (keys that are not integers are skipped). Throws
  // AsrModelsError::modelNotFound when it is missing, the reader's errors, and
  // AsrModelsError::loadingFailed for another shape, no ids or a gap in the ids.
  static AsrVocabulary loadVocabulary(const std::filesystem::path& from);
};

}  // namespace corvane
