#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModelNames.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineModelShapes.hpp"
#include "Corvane/Diarizer/Offline/Utils/DiagnosticText.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

const AppLogger& offlineModelsLogger() {
  static const AppLogger instance("OfflineDiarizerModels");
  return instance;
}

// The parameters of a PLDA over 256-value embeddings: a few tensors, the largest 256 × 256
// values, under a megabyte in Base64. The file is read as a table of its kind (32 MB), and
// its JSON within what such a file holds: the path read nests three levels, with room for
// a tensor's own fields below it, and the values leave room for the largest tensor written
// out as numbers twice over. Its longest text is such a tensor in Base64 (350 kB of
// 32-bit values, 699 kB of 64-bit ones): 1 MiB leaves room for either. Reading stops past
// any of these, so that a file of a few bytes a value ("[],[],…") or of one endless
// number costs no more than that.
constexpr std::uint64_t pldaParametersBytes = platform::system::ReadLimit::vocabulary;
constexpr int pldaParametersDepth = 8;
constexpr std::size_t pldaParametersValues =
    2 * static_cast<std::size_t>(OfflineModelShapes::embeddingDimension * OfflineModelShapes::embeddingDimension);
constexpr std::size_t pldaParametersScalarBytes = std::size_t{1} << 20;

// ".cpuOnly", ".all", ...
std::string dottedUnitsName(MLComputeUnits units) { return "." + std::string(platform::ml::toString(units)); }

// Standard alphabet; characters outside it (line breaks, padding) are skipped.
// Nothing when a lone character is left over, which no encoder writes.
std::optional<std::string> decodeBase64(const std::string& text) {
  static const std::array<int, 256> values = [] {
    std::array<int, 256> table{};
    table.fill(-1);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
      table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
  }();
  std::string bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = values[static_cast<unsigned char>(c)];
    if (value < 0) continue;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;
  return bytes;
}

// What the offline pipeline's stages feed the four models and read from them. The
// extractor takes the shapes of "audio" and "weights" from the models themselves.
ModelContract offlineSegmentationContract() {
  return {.inputs = {{.name = "audio",
                      .shapes = {{"windows", 1, "window"}},
                      .meaning = "a batch of 16 kHz windows (window: 160000 samples, 10 s, by default)"}},
          .outputs = {{.name = "segments",
                       .shapes = {{"windows", "frames", "classes"}, {"frames", "classes"}},
                       .meaning = "powerset log-probabilities of 3 speakers, per window (rank 2: one window a call)",
                       .optional = true},
                      {.name = "log_prob",
                       .shapes = {{"windows", "frames", "classes"}, {"frames", "classes"}},
                       .meaning = "read when there is no segments output",
                       .optional = true}},
          .otherOutputs = "without either, its first multi-array output, read as segments"};
}

ModelContract offlineFbankContract() {
  return {.inputs = {{.name = "audio",
                      .meaning = "one window of audio; its declared shape is used, the last size "
                                 "the samples (at most the window)"}},
          .outputs = {{.name = "fbank_features", .meaning = "filter-bank features, handed to the embedding model"}}};
}

ModelContract offlineEmbeddingContract() {
  return {.inputs = {{.name = "fbank_features", .meaning = "the FBank model's output"},
                     {.name = "weights",
                      .meaning = "frame weights of one speaker; its declared shape is used, the last size the frames "
                                 "(" +
                                 std::to_string(OfflineModelShapes::defaultWeightFrames) +
                                 " when the model leaves it open)"}},
          .outputs = {{.name = "embedding",
                       .meaning = "the speaker embedding, " + std::to_string(OfflineModelShapes::embeddingDimension) +
                                  " values"}}};
}

ModelContract offlinePldaRhoContract() {
  return {.inputs = {{.name = "embeddings",
                      .shapes = {{"batch", OfflineModelShapes::embeddingDimension}},
                      .meaning = "up to " + std::to_string(OfflineModelShapes::pldaMaxBatchSize) + " embeddings"}},
          .outputs = {{.name = "rho",
                       .shapes = {{"batch", OfflineModelShapes::pldaRhoDimension}},
                       .meaning = "their PLDA projections"}}};
}

}  // namespace

ModelBundlePlan OfflineDiarizerModels::bundlePlan(MLComputeUnits computeUnits) {
  namespace names = ModelNames::OfflineDiarizer;
  ModelBundlePlan plan{.repo = Repo::diarizer, .variant = "offline", .logCategory = "OfflineDiarizerModels"};
  plan.files = {
      {.role = std::string(Role::segmentation),
       .path = names::segmentationFile,
       .computeUnits = computeUnits,
       .contract = offlineSegmentationContract()},
      {.role = std::string(Role::embedding),
       .path = names::embeddingFile,
       .computeUnits = computeUnits,
       .contract = offlineEmbeddingContract()},
      {.role = std::string(Role::pldaRho),
       .path = names::pldaRhoFile,
       .computeUnits = computeUnits,
       .contract = offlinePldaRhoContract()},
      {.role = std::string(Role::fbank),
       .path = names::fbankFile,
       .computeUnits = MLComputeUnits::cpuOnly,
       .contract = offlineFbankContract()},
      {.role = std::string(Role::pldaParameters), .path = names::pldaParameters, .kind = BundleFile::Kind::metadata},
  };
  plan.hubCalls = ModelBundlePlan::HubCalls::onePerModel;
  return plan;
}

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

OfflineDiarizerModels OfflineDiarizerModels::load(
    const std::optional<fs::path>& directory, const std::optional<platform::ml::MLModelConfiguration>& configuration,
    const ProgressHandler& progressHandler) {
  const fs::path root = directory.value_or(defaultModelsDirectory());
  offlineModelsLogger().info("Loading offline diarization models from " + root.string());
  const auto start = std::chrono::steady_clock::now();
  const MLComputeUnits computeUnits = configuration ? configuration->computeUnits : MLComputeUnits::all;
  const ModelBundle bundle = ModelBundle::load(bundlePlan(computeUnits), root, progressHandler);
  const auto model = [&](std::string_view role) {
    auto loaded = bundle.model(role);
    if (!loaded) throw OfflineDiarizationError::modelNotLoaded(std::string(role));
    return loaded;
  };
  OfflineDiarizerModels models;
  models.segmentationModel = model(Role::segmentation);
  models.embeddingModel = model(Role::embedding);
  models.pldaRhoModel = model(Role::pldaRho);
  models.fbankModel = model(Role::fbank);
  models.pldaPsi = loadPLDAPsi(root);
  models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  offlineModelsLogger().info(
      "Offline diarization models ready (compile: " + DiagnosticText::fixed(models.compilationDuration, 2) +
      "s, computeUnits: segmentation/embedding/plda=" + dottedUnitsName(computeUnits) +
      ", fbank=" + dottedUnitsName(MLComputeUnits::cpuOnly) + ")");
  return models;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& directory) {
  const std::string file = ModelNames::OfflineDiarizer::pldaParameters;
  const std::array<fs::path, 4> candidates = {directory / file, directory / "speaker-diarization" / file,
                                              directory / "speaker-diarization-coreml" / file,
                                              directory / "speaker-diarization-offline" / file};
  const fs::path* found = nullptr;
  for (const fs::path& candidate : candidates) {
    if (fs::exists(candidate)) {
      found = &candidate;
      break;
    }
  }
  if (!found)
    throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
  const std::string text = StringUtils::readWholeFile(*found, pldaParametersBytes);
  nlohmann::json json;
  try {
    json = JsonFields::parseDocument(text, pldaParametersValues, pldaParametersDepth, pldaParametersScalarBytes);
  } catch (const nlohmann::json::exception& error) {
    throw OfflineDiarizationError::processingFailed("PLDA parameters file " + found->string() +
                                                    " could not be read: " + error.what());
  }
  const auto failed = [] { return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters"); };
  if (!json.is_object()) throw failed();
  const auto tensors = json.find("tensors");
  if (tensors == json.end() || !tensors->is_object()) throw failed();
  const auto psi = tensors->find("psi");
  if (psi == tensors->end() || !psi->is_object()) throw failed();
  const auto data = psi->find("data_base64");
  if (data == psi->end() || !data->is_string()) throw failed();
  const std::optional<std::string> decoded = decodeBase64(data->get<std::string>());
  if (!decoded) throw failed();
  const std::string& bytes = *decoded;
  if (bytes.size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
  std::vector<double> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + 4 * i, 4);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    values[i] = static_cast<double>(std::bit_cast<float>(word));
  }
  return values;
}

}  // namespace corvane
