/*
 * Describes each Parakeet version as a plan of files with compute units and tensor contracts, and
 * checks for or downloads those files. The presence check, the load check, the download and the
 * vocabulary fetch each build the plan anew from the version and pass it to ModelBundle with the
 * models root. The repository chosen for a version supplies both the plan's source and the folder
 * name below that root, so the two stay in step.
 */
#include <algorithm>
#include <cstdlib>

#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/Shared/Download/CachePaths.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"

namespace corvane {

using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
namespace fs = std::filesystem;

const AppLogger& AsrModels::logger() {
  static const AppLogger instance("AsrModels");
  return instance;
}

// A value outside the enum gets v3, which is also what modelsExist assumes for a path that names
// no known repository.
Repo AsrModels::repository(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v2:
      return Repo::parakeetV2;
    case AsrModelVersion::v3:
      return Repo::parakeetV3;
    case AsrModelVersion::tdtCtc110m:
      return Repo::parakeetTdtCtc110m;
    case AsrModelVersion::tdtJa:
      return Repo::parakeetJa;
  }
  return Repo::parakeetV3;
}

namespace {

using platform::ml::MLMultiArrayDataType;

// What the recognizer feeds the front end and reads from the encoder; `hidden` is the
// encoder's width of the version.
TensorContract parakeetAudioSignal() {
  return {
      .name = "audio_signal", .shapes = {{1, "samples"}}, .meaning = "16 kHz mono audio, zero-padded to the window"};
}
// Counts the real samples only, so the front end can tell audio from padding: 10 seconds at 16 kHz
// in a 240,000-sample window gives 160000 here, while audio_signal holds all 240,000.
TensorContract parakeetAudioLength() {
  return {.name = "audio_length",
          .dataType = MLMultiArrayDataType::int32,
          .shapes = {{1}},
          .meaning = "audio samples before the padding"};
}
// Both axis orders are listed, so a reader of the output has to look at the shape before indexing
// it. For tdtCtc110m that is {1, 512, frames} or {1, frames, 512}. Names in a shape stand for
// sizes that are not fixed here.
std::vector<TensorContract> parakeetEncoderOutputs(int hidden) {
  return {{.name = "encoder", .shapes = {{1, hidden, "frames"}, {1, "frames", hidden}}, .meaning = "encoder frames"},
          {.name = "encoder_length",
           .dataType = MLMultiArrayDataType::int32,
           .shapes = {{1}},
           .meaning = "encoder frames that hold audio"}};
}

// The fused model hands over encoder frames directly, so its outputs are spelled out with the
// encoder's own contract entries. A split preprocessor's outputs go to the encoder by name, which
// is why they are described in words and not by shape.
ModelContract parakeetPreprocessorContract(AsrModelVersion version) {
  if (hasFusedEncoder(version))
    return {.inputs = {parakeetAudioSignal(), parakeetAudioLength()},
            .outputs = parakeetEncoderOutputs(encoderHiddenSize(version))};
  return {.inputs = {parakeetAudioSignal(), parakeetAudioLength()},
          .otherOutputs = "whatever the Encoder takes, by name (mel features and their length)"};
}

ModelContract parakeetEncoderContract(AsrModelVersion version) {
  return {.outputs = parakeetEncoderOutputs(encoderHiddenSize(version)),
          .otherInputs = "each by name from the Preprocessor's outputs, else audio_signal or audio_length"};
}

// The state tensors have one layer for tdtCtc110m and two for the other versions. h_out and c_out
// repeat the shapes of h_in and c_in because one step's state is fed back as the next step's
// input; change them together.
ModelContract parakeetDecoderContract(AsrModelVersion version) {
  const int layers = decoderLayers(version);
  constexpr int width = ASRConstants::decoderHiddenSize;
  return {
      .inputs =
          {{.name = "targets",
            .dataType = MLMultiArrayDataType::int32,
            .shapes = {{1, 1}},
            .meaning = "the last token emitted (the blank at the start)"},
           {.name = "target_length", .dataType = MLMultiArrayDataType::int32, .shapes = {{1}}, .meaning = "always 1"},
           {.name = "h_in", .shapes = {{layers, 1, width}}, .meaning = "LSTM hidden state"},
           {.name = "c_in", .shapes = {{layers, 1, width}}, .meaning = "LSTM cell state"}},
      .outputs = {{.name = "decoder", .shapes = {{1, width, 1}, {1, 1, width}}, .meaning = "prediction network output"},
                  {.name = "h_out", .shapes = {{layers, 1, width}}, .meaning = "next hidden state"},
                  {.name = "c_out", .shapes = {{layers, 1, width}}, .meaning = "next cell state"}}};
}

// The joint takes a single frame and a single decoder output, so its encoder_step width has to
// equal the encoder's hidden size for the same version. Each of its three basic outputs is one
// number in a {1, 1, 1} tensor, built by the `one` helper.
ModelContract parakeetJointContract(AsrModelVersion version) {
  constexpr int width = ASRConstants::decoderHiddenSize;
  const auto one = [](std::string name, MLMultiArrayDataType type, std::string meaning) {
    return TensorContract{
        .name = std::move(name), .dataType = type, .shapes = {{1, 1, 1}}, .meaning = std::move(meaning)};
  };
  ModelContract contract{
      .inputs = {{.name = "encoder_step",
                  .shapes = {{1, encoderHiddenSize(version), 1}},
                  .meaning = "one encoder frame"},
                 {.name = "decoder_step", .shapes = {{1, width, 1}}, .meaning = "the decoder's output"}},
      .outputs = {one("token_id", MLMultiArrayDataType::int32,
                      "best token; the blank id " + std::to_string(blankId(version)) + " for none"),
                  one("token_prob", MLMultiArrayDataType::float32, "its probability"),
                  one("duration", MLMultiArrayDataType::int32, "duration bin (frames 0, 1, 2, 3, 4)")}};
  // Only v3 filters tokens by a language hint, with the best k candidates.
  if (version == AsrModelVersion::v3) {
    // The ids and logits are a pair over the same k candidates, and both are marked optional.
    contract.outputs.push_back({.name = "top_k_ids",
                                .dataType = MLMultiArrayDataType::int32,
                                .shapes = {{1, "k"}},
                                .meaning = "best k token ids, read for a language hint",
                                .optional = true});
    contract.outputs.push_back(
        {.name = "top_k_logits", .shapes = {{1, "k"}}, .meaning = "their logits, with top_k_ids", .optional = true});
  }
  return contract;
}

}  // namespace

// Files enter the plan in the order of the calls below. With `encoderComputeUnits` set to cpuOnly
// and `computeUnits` left at its default, a v3 plan has the preprocessor and encoder on the CPU,
// and the decoder and joint on cpuAndNeuralEngine. For tdtCtc110m the encoder setting has no
// effect, since no separate encoder is added.
ModelBundlePlan AsrModels::bundlePlan(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                      MLComputeUnits computeUnits, std::optional<MLComputeUnits> encoderComputeUnits) {
  using namespace ModelNames;
  ModelBundlePlan plan{.repo = repository(version), .logCategory = "AsrModels"};
  // The role selects the contract, so a model added under a new role gets none until a line for it
  // is added here.
  const auto model = [&](std::string_view role, const std::string& file, MLComputeUnits units) {
    std::optional<ModelContract> contract;
    if (role == Role::preprocessor) contract = parakeetPreprocessorContract(version);
    if (role == Role::encoder) contract = parakeetEncoderContract(version);
    if (role == Role::decoder) contract = parakeetDecoderContract(version);
    if (role == Role::joint) contract = parakeetJointContract(version);
    plan.files.push_back({.role = std::string(role), .path = file, .computeUnits = units, .contract = contract});
  };
  // The vocabulary is not a model, so it gets neither a contract nor compute units.
  const auto vocabulary = [&](const std::string& file) {
    plan.files.push_back({.role = std::string(Role::vocabulary),
                          .path = file,
                          .kind = BundleFile::Kind::vocabulary,
                          .need = BundleFile::Need::companion});
  };
  const MLComputeUnits encoderUnits = encoderComputeUnits.value_or(computeUnits);
  switch (version) {
    case AsrModelVersion::v2:
      model(Role::preprocessor, ASR::preprocessorFile, MLComputeUnits::cpuOnly);
      model(Role::encoder, ASR::encoderFile, encoderUnits);
      model(Role::decoder, ASR::decoderFile, computeUnits);
      model(Role::joint, ASR::jointFile, computeUnits);
      vocabulary(ASR::vocabularyFile);
      break;
    case AsrModelVersion::v3:
      // The variant and the encoder file name below must come from the same precision, or the hub
      // would be asked for a different encoder than the plan lists.
      plan.variant = rawValue(encoderPrecision);
      model(Role::preprocessor, ASR::preprocessorFile, MLComputeUnits::cpuOnly);
      model(Role::encoder, encoderFileName(encoderPrecision), encoderUnits);
      model(Role::decoder, ASR::decoderFile, computeUnits);
      model(Role::joint, ASR::jointV3File, computeUnits);
      vocabulary(ASR::vocabularyFile);
      break;
    case AsrModelVersion::tdtCtc110m:
      // The preprocessor holds the encoder: the whole front end is one model.
      model(Role::preprocessor, ASR::preprocessorFile, computeUnits);
      model(Role::decoder, ASR::decoderFile, computeUnits);
      model(Role::joint, ASR::jointFile, computeUnits);
      // Added directly because the `model` helper sets neither a need nor a fallback repository,
      // both of which this entry has to carry.
      plan.files.push_back({.role = std::string(Role::ctcHead),
                            .path = ASR::ctcHeadFile,
                            .need = BundleFile::Need::optional,
                            .computeUnits = computeUnits,
                            .fallbackRepository = Repo::parakeetCtc110m,
                            .contract = ModelContract{.unused = "loaded when present; no recognizer runs it yet"}});
      vocabulary(ASR::vocabularyFile);
      break;
    case AsrModelVersion::tdtJa:
      model(Role::preprocessor, TDTJa::preprocessorFile, MLComputeUnits::cpuOnly);
      model(Role::encoder, TDTJa::encoderFile, encoderUnits);
      model(Role::decoder, TDTJa::decoderFile, computeUnits);
      model(Role::joint, TDTJa::jointFile, computeUnits);
      vocabulary(TDTJa::vocabularyFile);
      break;
  }
  return plan;
}

// This is the set that asrModelFiles::requiredSet gives for v2; the other versions have sets of
// their own.
const std::set<std::string>& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
  return MLModelConfigurationUtils::defaultModelsDirectory(repository(version));
}

MLModelConfiguration AsrModels::defaultConfiguration() {
  MLModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  return configuration;
}

// Only the presence of the CI variable counts, not its value, so CI=false also selects the CPU. It
// is read anew on each call.
MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
  MLModelConfiguration configuration;
  configuration.computeUnits =
      std::getenv("CI") != nullptr ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
  configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
  return configuration;
}

platform::ml::MLPredictionOptions AsrModels::optimizedPredictionOptions() { return {}; }

bool AsrModels::modelsExist(const fs::path& at, AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
  return ModelBundle::isComplete(bundlePlan(version, encoderPrecision), modelsRootOf(at));
}

// Works out the version from the path text, then checks for the int8 encoder. A v3 folder with
// another precision needs the overload that takes one.
bool AsrModels::modelsExist(const fs::path& at) {
  std::string path = at.string();
  // Taking the character as unsigned keeps bytes above 127 from reaching tolower as negative
  // values, for which its behavior is undefined.
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
  AsrModelVersion version = AsrModelVersion::v3;
  // The first match wins, so the order matters if one folder name contains another. The whole path
  // is searched, so a parent folder's name can match too.
  for (AsrModelVersion candidate :
       {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2, AsrModelVersion::v3, AsrModelVersion::tdtJa}) {
    if (path.find(repository(candidate).folderName()) != std::string::npos) {
      version = candidate;
      break;
    }
  }
  return modelsExist(at, version, ParakeetEncoderPrecision::int8);
}

// Looks only in the version's default cache folder; models downloaded to another place do not
// count.
bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
  return ModelBundle::isLoadable(bundlePlan(version, encoderPrecision), modelsRootOf(defaultCacheDirectory(version)));
}

// Without `force`, a complete set of files ends the call early. With it, the presence check is
// skipped and the old files are gone before the download starts, so a failed download does not
// leave them to fall back on. The returned path is the target as given, even when the files went
// into a repository folder of another name.
fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision, const ProgressHandler& progressHandler) {
  const fs::path target = to.value_or(defaultCacheDirectory(version));
  logger().info("Downloading ASR models to: " + target.string());
  const fs::path root = modelsRootOf(target);
  if (force) {
    // Only the repository folder this call fills is removed: a `to` that names some
    // other folder (the caller's) is never deleted.
    const fs::path repositoryFolder = root / repository(version).folderName();
    if (fs::exists(repositoryFolder)) fs::remove_all(repositoryFolder);
  } else if (modelsExist(target, version, encoderPrecision)) {
    logger().info("ASR models already present at: " + target.string());
    return target;
  }
  // Each model is loaded once after download with the compute units of a fresh
  // default configuration.
  ModelBundle::download(bundlePlan(version, encoderPrecision, defaultConfiguration().computeUnits), root,
                        progressHandler);
  // Reached only when the bundle download returns; an exception from it goes straight to the
  // caller.
  logger().info("Successfully downloaded ASR models");
  return target;
}

// The precision changes only the v3 encoder entry and the variant, not which vocabulary file is
// listed.
void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const fs::path& targetDir) {
  ModelBundle::fetchMissingSideFiles(bundlePlan(version, encoderPrecision), modelsRootOf(targetDir));
}

}  // namespace corvane
