#pragma once
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// What a language's Parakeet bundle is made of: a type with these static members.
//
//   struct Japanese {
//     static constexpr int blankId = 3072;
//     static inline const Repo repo = Repo::parakeetJa;
//     static inline const std::string displayName = "Japanese", loggerCategory = "ParakeetJa";
//     static inline const std::string preprocessorFile = "Preprocessor.mlmodelc", encoderFile = ...,
//         decoderFile = ..., vocabularyFile = "vocab.json";
//     static inline const std::optional<std::string> jointFile = "Joint.mlmodelc", fp32EncoderFile = std::nullopt;
//     static constexpr bool hasEncoderVariants = false;
//   };
//   auto models = ParakeetLanguageModels<Japanese>::downloadAndLoad();
template <class Language>
concept ParakeetLanguageModelConfig = requires {
  { Language::blankId } -> std::convertible_to<int>;
  { Language::repo } -> std::convertible_to<Repo>;
  { Language::displayName } -> std::convertible_to<std::string>;
  { Language::loggerCategory } -> std::convertible_to<std::string>;
  { Language::preprocessorFile } -> std::convertible_to<std::string>;
  { Language::encoderFile } -> std::convertible_to<std::string>;
  { Language::decoderFile } -> std::convertible_to<std::string>;
  { Language::vocabularyFile } -> std::convertible_to<std::string>;
  { Language::jointFile } -> std::convertible_to<std::optional<std::string>>;
  { Language::hasEncoderVariants } -> std::convertible_to<bool>;
  { Language::fp32EncoderFile } -> std::convertible_to<std::optional<std::string>>;
};

// The values of a language type, for the code all languages share.
struct ParakeetLanguageDescription {
  int blankId = 0;
  Repo repo;
  std::string displayName, loggerCategory, preprocessorFile, encoderFile, decoderFile, vocabularyFile;
  std::optional<std::string> jointFile;
  bool hasEncoderVariants = false;
  std::optional<std::string> fp32EncoderFile;

  template <ParakeetLanguageModelConfig Language>
  static ParakeetLanguageDescription of() {
    return {Language::blankId,          Language::repo,
            Language::displayName,      Language::loggerCategory,
            Language::preprocessorFile, Language::encoderFile,
            Language::decoderFile,      Language::vocabularyFile,
            Language::jointFile,        Language::hasEncoderVariants,
            Language::fp32EncoderFile};
  }

  // The encoder a load uses: `encoderFile`, or with variants and `useInt8Encoder` false
  // the 32-bit float one when named.
  const std::string& chosenEncoder(bool useInt8Encoder) const;
  // The bundle: "Preprocessor", "Encoder", "Decoder", "Joint" when named (and, for a
  // download of both encoders, "Other encoder"), all in one hub call with `computeUnits`,
  // and the "Vocabulary".
  ModelBundlePlan bundlePlan(bool useInt8Encoder, bool bothEncoders, platform::ml::MLComputeUnits computeUnits) const;
};

// The parts of a loaded bundle, as the shared code returns them.
struct ParakeetLanguageParts {
  std::shared_ptr<platform::ml::MLModel> preprocessor, encoder, decoder, joint;
  std::unordered_map<int64_t, std::string> vocabulary;
};

// The shared code of every language's bundle (ParakeetLanguageBundle.cpp). A bundle
// directory must end with the repository's cache folder name: the models are found under
// the models root and the vocabulary in the directory itself, so a directory of another
// name would pair a vocabulary with models of another folder. Such a directory is refused
// (AsrModelsError::loadingFailed) by load and download, and is not a bundle for
// modelsExist.
namespace ParakeetLanguageBundle {

platform::ml::MLModelConfiguration defaultConfiguration();
std::filesystem::path defaultCacheDirectory(const ParakeetLanguageDescription& language);
bool modelsExist(const ParakeetLanguageDescription& language, const std::filesystem::path& directory);
std::filesystem::path download(const ParakeetLanguageDescription& language,
                               const std::optional<std::filesystem::path>& directory, bool useInt8Encoder,
                               bool downloadBothEncoders, bool force, const ProgressHandler& progressHandler);
ParakeetLanguageParts load(const ParakeetLanguageDescription& language, const std::filesystem::path& directory,
                           bool useInt8Encoder, const platform::ml::MLModelConfiguration& configuration,
                           const ProgressHandler& progressHandler);
// The directory's vocabulary file: a JSON array of pieces (ids are positions) or an object
// from decimal ids to pieces. AsrModelsError::modelNotFound when it is missing,
// loadingFailed when it is neither form; read errors pass through.
std::unordered_map<int64_t, std::string> loadVocabulary(const ParakeetLanguageDescription& language,
                                                        const std::filesystem::path& directory);

}  // namespace ParakeetLanguageBundle

// A Parakeet recognizer's models for one language, described by `Language`: preprocessor,
// encoder, decoder, the joint when the language has one, the configuration they were
// loaded with, the vocabulary and the blank id. Loads go through the model hub's recovery
// policy. An immutable value; copies share the models.
template <ParakeetLanguageModelConfig Language>
struct ParakeetLanguageModels {
  std::shared_ptr<platform::ml::MLModel> preprocessor;
  std::shared_ptr<platform::ml::MLModel> encoder;
  std::shared_ptr<platform::ml::MLModel> decoder;
  std::shared_ptr<platform::ml::MLModel> joint;  // null when the language has none
  platform::ml::MLModelConfiguration configuration;
  std::unordered_map<int64_t, std::string> vocabulary;
  int blankId = Language::blankId;

  // The CPU and Neural Engine, low-precision accumulation allowed.
  static platform::ml::MLModelConfiguration defaultConfiguration() {
    return ParakeetLanguageBundle::defaultConfiguration();
  }
  // "<Application Support>/Corvane/Models/<the repository's folder>".
  static std::filesystem::path defaultCacheDirectory() {
    return ParakeetLanguageBundle::defaultCacheDirectory(description());
  }
  static bool modelsExist(const std::filesystem::path& directory) {
    return ParakeetLanguageBundle::modelsExist(description(), directory);
  }
  // Fetches the language's files into the directory (the default one when none is
  // given) unless they are there; `force` removes the directory first. Returns it.
  static std::filesystem::path download(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                        bool useInt8Encoder = true, bool downloadBothEncoders = false,
                                        bool force = false, const ProgressHandler& progressHandler = {}) {
    return ParakeetLanguageBundle::download(description(), directory, useInt8Encoder, downloadBothEncoders, force,
                                            progressHandler);
  }
  static ParakeetLanguageModels load(
      const std::filesystem::path& directory, bool useInt8Encoder = true,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
      const ProgressHandler& progressHandler = {}) {
    const platform::ml::MLModelConfiguration chosen = configuration.value_or(defaultConfiguration());
    ParakeetLanguageParts parts =
        ParakeetLanguageBundle::load(description(), directory, useInt8Encoder, chosen, progressHandler);
    return {std::move(parts.preprocessor),
            std::move(parts.encoder),
            std::move(parts.decoder),
            std::move(parts.joint),
            chosen,
            std::move(parts.vocabulary),
            Language::blankId};
  }
  static ParakeetLanguageModels downloadAndLoad(
      const std::optional<std::filesystem::path>& directory = std::nullopt, bool useInt8Encoder = true,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
      const ProgressHandler& progressHandler = {}) {
    return load(download(directory, useInt8Encoder, false, false, progressHandler), useInt8Encoder, configuration,
                progressHandler);
  }

 private:
  static ParakeetLanguageDescription description() { return ParakeetLanguageDescription::of<Language>(); }
};

}  // namespace corvane
