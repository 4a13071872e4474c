#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Corvane/ASR/Parakeet/AsrModelVersion.hpp"
#include "Corvane/ASR/Parakeet/ParakeetModelNames.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

namespace corvane {

// A loaded Parakeet TDT model bundle: the recognizer's models, the configuration
// they were loaded for, the token vocabulary and the version. Copies share the
// models. The static members find, download and load a version's files, all from
// the version's plan (`bundlePlan`).
struct AsrModels {
  std::shared_ptr<platform::ml::MLModel> encoder;  // null for the fused front end of tdtCtc110m
  std::shared_ptr<platform::ml::MLModel> preprocessor;
  std::shared_ptr<platform::ml::MLModel> decoder;
  std::shared_ptr<platform::ml::MLModel> joint;
  std::shared_ptr<platform::ml::MLModel> ctcHead;  // optional, tdtCtc110m only
  platform::ml::MLModelConfiguration configuration;
  AsrVocabulary vocabulary;
  AsrModelVersion version = AsrModelVersion::v3;

  bool usesSplitFrontend() const { return !hasFusedEncoder(version); }

  using ProgressHandler = std::function<void(const DownloadProgress&)>;

  // The roles of a version's files in its plan.
  struct Role {
    static constexpr std::string_view preprocessor = "Preprocessor", encoder = "Encoder", decoder = "Decoder",
                                      joint = "Joint", ctcHead = "CTC head", vocabulary = "Vocabulary";
  };
  // The files of a version: the preprocessor, the encoder (split front ends only),
  // decoder and joint, the optional CTC head of tdtCtc110m (fetched from the
  // parakeetCtc110m repository when the folder lacks it) and the vocabulary (outside
  // the hub's required set: fetched alone when a download leaves it out). A split
  // front end's preprocessor runs on the CPU, its encoder with `encoderComputeUnits`
  // when given; every other model runs with `computeUnits`. Only v3 reads the
  // precision, and hands it to the hub as the variant.
  static ModelBundlePlan bundlePlan(
      AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
      platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine,
      std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt);

  // Downloads what is missing of the version's files into its repository folder
  // (the parent of `to` plus the repository's folder name; `to` defaults to the
  // version's cache folder) and returns `to`. With `force`, `to` is deleted first.
  static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                        bool force = false, AsrModelVersion version = AsrModelVersion::v3,
                                        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                        const ProgressHandler& progressHandler = {});
  static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
  static bool modelsExist(const std::filesystem::path& at, AsrModelVersion version,
                          ParakeetEncoderPrecision encoderPrecision);
  static bool modelsExist(const std::filesystem::path& at);
  static bool isModelValid(AsrModelVersion version = AsrModelVersion::v3,
                           ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);
  static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                         const std::filesystem::path& targetDir);
  static platform::ml::MLModelConfiguration defaultConfiguration();
  static platform::ml::MLModelConfiguration optimizedConfiguration(bool enableFP16 = true);
  static platform::ml::MLPredictionOptions optimizedPredictionOptions();
  static const std::set<std::string>& requiredModelNames();
  static Repo repository(AsrModelVersion version);

  // Loads every model of the version from the repository folder next to `from`
  // (only its parent is used), then the vocabulary.
  static AsrModels load(const std::filesystem::path& from,
                        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                        AsrModelVersion version = AsrModelVersion::v3,
                        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                        std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                        const ProgressHandler& progressHandler = {});
  static AsrModels downloadAndLoad(
      const std::optional<std::filesystem::path>& to = std::nullopt,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
      AsrModelVersion version = AsrModelVersion::v3,
      ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
      std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
      const ProgressHandler& progressHandler = {});
  static AsrModels loadFromCache(const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                 AsrModelVersion version = AsrModelVersion::v3,
                                 std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                 const ProgressHandler& progressHandler = {});
  static AsrModels loadWithAutoRecovery(
      const std::optional<std::filesystem::path>& from = std::nullopt,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
      std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
      const ProgressHandler& progressHandler = {});

  // The vocabulary file of `from`'s version folder: an array of pieces or an object
  // from decimal ids to pieces.
  static AsrVocabulary loadVocabulary(const std::filesystem::path& from, AsrModelVersion version);

 private:
  // The "AsrModels" category.
  static const AppLogger& logger();
};

}  // namespace corvane
