/*
 * Loads the streaming Sortformer model, from a local source or through the hub, and runs it one
 * step at a time. Both loaders check the model's description against a tensor contract built from
 * the configuration, and only then construct the object, which allocates the input arrays in that
 * same geometry. runMainModel() overwrites those arrays, predicts, and accepts alternative names
 * for each output. Tensor names and shapes therefore have to agree between the contract, the
 * constructor and the step.
 */
#include "Corvane/Diarizer/Sortformer/SortformerModels.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "Corvane/Diarizer/Sortformer/SortformerError.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerModelNames.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/system/ByteCountText.hpp"

namespace corvane {

using platform::ml::MLComputeUnits;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Built on first use and shared by the functions here, which avoids depending on the
// initialization order of other globals.
const AppLogger& sortformerModelsLogger() {
  static const AppLogger logger("SortformerModels");
  return logger;
}

std::shared_ptr<MLModel> loadWithUnits(const std::filesystem::path& compiled, MLComputeUnits units) {
  MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return MLModel::load(compiled, configuration);
}

// What one streaming step feeds the model and reads from it. The outputs' sizes are the
// exported model's own: the step reads them flattened.
ModelContract mainModelContract(const SortformerConfig& config) {
  constexpr MLMultiArrayDataType float32 = MLMultiArrayDataType::float32, int32 = MLMultiArrayDataType::int32;
  // Marks outputs as alternatives by giving them the same group name. Exported models differ in
  // whether names end in "_out", and runMainModel() tries both spellings.
  const auto either = [](TensorContract tensor, const char* group) {
    tensor.oneOf = group;
    return tensor;
  };
  // Each shape here repeats the one the constructor allocates, and each name is a key of the input
  // dictionary in runMainModel(). Change the three together. The outputs carry no shape.
  return {.inputs = {tensorContract("chunk", float32, "the chunk's log-mel frames with their left and right context",
                                    {{1, config.chunkMelFrames(), config.melFeatures}}),
                     tensorContract("chunk_lengths", int32, "valid mel frames of the chunk", {{1}}),
                     tensorContract("spkcache", float32, "speaker-cache rows of pre-encoder embeddings",
                                    {{1, config.spkcacheLen, config.preEncoderDims}}),
                     tensorContract("spkcache_lengths", int32, "valid speaker-cache rows", {{1}}),
                     tensorContract("fifo", float32, "FIFO rows of recent pre-encoder embeddings",
                                    {{1, config.fifoLen, config.preEncoderDims}}),
                     tensorContract("fifo_lengths", int32, "valid FIFO rows", {{1}})},
          .outputs = {
              either(tensorContract("speaker_preds_out", float32, "speaker activities, read flattened"), "predictions"),
              either(tensorContract("speaker_preds", float32, "speaker activities, read flattened"), "predictions"),
              either(tensorContract("chunk_pre_encoder_lengths_out", int32,
                                    "valid pre-encoder frames of the chunk (first element)"),
                     "lengths"),
              either(tensorContract("chunk_pre_encoder_lengths", int32,
                                    "valid pre-encoder frames of the chunk (first element)"),
                     "lengths"),
              either(tensorContract("chunk_pre_encoder_embs_out", float32,
                                    "the chunk's pre-encoder embeddings (also read as Float16)"),
                     "embeddings"),
              either(tensorContract("chunk_pre_encoder_embs", float32, "the chunk's pre-encoder embeddings"),
                     "embeddings")}};
}

// Decimal digits with an optional sign, nothing else, within 64 bits.
std::optional<std::int64_t> parseInteger(const std::string& text) {
  // Skips one sign. An empty text, or a sign alone such as "-", leaves no digits and is refused.
  std::size_t i = text.starts_with('+') || text.starts_with('-') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  // Checked before converting because strtoll would skip leading spaces and stop quietly at
  // trailing text, turning "12ab" into 12.
  for (std::size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // For example, "9223372036854775808" is one past the 64-bit maximum and is refused instead of
  // being clamped.
  if (errno == ERANGE) return std::nullopt;
  return value;
}

// The first output of `names` that is a float array, widened from float16 where
// `allowHalf`.
std::optional<std::vector<float>> floatOutput(const MLDictionaryFeatureProvider& outputs, const char* name,
                                              bool allowHalf) {
  const auto array = outputs.multiArray(name);
  if (!array) return std::nullopt;
  if (array->dataType() == MLMultiArrayDataType::float32 ||
      (allowHalf && array->dataType() == MLMultiArrayDataType::float16))
    return ANEMemoryUtils::floatValues(*array);
  // An output of another type counts as absent, which lets the caller go on to its next candidate
  // name.
  return std::nullopt;
}

// Reads only element 0. A missing output, a type other than int32 or an empty array gives nullopt,
// so the caller can try the other name.
std::optional<std::int64_t> firstInt(const MLDictionaryFeatureProvider& outputs, const char* name) {
  const auto array = outputs.multiArray(name);
  if (!array || array->dataType() != MLMultiArrayDataType::int32 || array->count() == 0) return std::nullopt;
  return static_cast<std::int64_t>(array->value(0));
}

}  // namespace

// Allocates the six inputs once. Their sizes come from the configuration and stay fixed, so a
// model for another geometry needs a new object. The model is not checked here: both loaders do
// that before calling this.
SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<MLModel> main,
                                   double compilationDuration)
    : mainModel_(std::move(main)),
      compilationDuration_(compilationDuration),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
  // chunkMelFrames() is also the chunk dimension in the contract, so the array fits a model that
  // passed the check.
  const std::int64_t chunkFrames = config.chunkMelFrames();
  chunkArray_ =
      memoryOptimizer_->createAlignedArray({1, chunkFrames, config.melFeatures}, MLMultiArrayDataType::float32);
  fifoArray_ =
      memoryOptimizer_->createAlignedArray({1, config.fifoLen, config.preEncoderDims}, MLMultiArrayDataType::float32);
  spkcacheArray_ = memoryOptimizer_->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims},
                                                        MLMultiArrayDataType::float32);
  chunkLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32);
  fifoLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32);
  spkcacheLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

// Describes the bundle without touching disk or network. The contract goes into the plan, so that
// loadFromHuggingFace() can check the loaded model against it.
ModelBundlePlan SortformerModels::bundlePlan(const SortformerConfig& config, MLComputeUnits computeUnits) {
  const std::optional<std::string> bundle = ModelNames::Sortformer::bundle(config);
  if (!bundle) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
  ModelBundlePlan plan{.repo = Repo::sortformer, .variant = *bundle, .logCategory = "SortformerModels"};
  // The same path serves as the variant text and as the file's path, because
  // RepositoryFiles::sortformer() treats a variant text as a bundle path.
  plan.files = {
      {.role = "Main model", .path = *bundle, .computeUnits = computeUnits, .contract = mainModelContract(config)}};
  return plan;
}

// Compiles first, since the model is loaded from the compiled result, then checks the contract
// before any input array is allocated. The reported duration covers compiling, loading and the
// check.
SortformerModels SortformerModels::load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
  const AppLogger& logger = sortformerModelsLogger();
  logger.info("Loading Sortformer models from local paths (combined pipeline mode)");
  const auto start = std::chrono::steady_clock::now();
  logger.info("Compiling main model...");
  const std::filesystem::path compiled = MLModel::compileModel(mainModelPath);
  // Units given by the caller win over the recommendation.
  const MLComputeUnits units = computeUnits.value_or(recommendedComputeUnits(config));
  auto model = loadWithUnits(compiled, units);
  // The contract depends on `config`, so a model exported for other cache or FIFO lengths is meant
  // to fail here and not at the first prediction.
  mainModelContract(config).check(model->modelDescription(), mainModelPath.filename().string());
  logger.info("Loaded main Sortformer model (computeUnits=" + std::to_string(static_cast<int>(units)) + ")");
  const double elapsed = secondsSince(start);
  logger.info("Models loaded in " + StringUtils::formatted("%.2f", elapsed) + "s");
  return SortformerModels(config, std::move(model), elapsed);
}

// Resolves the bundle, lets the hub fetch and load it, then checks the contract as load() does.
// The measured time starts before the hub is called, so the duration kept in the object includes
// any download.
SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<std::filesystem::path>& cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       const ProgressHandler& progressHandler) {
  const AppLogger& logger = sortformerModelsLogger();
  logger.info("Loading Sortformer models from HuggingFace...");
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path directory = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const std::optional<std::string> bundle = ModelNames::Sortformer::bundle(config);
  // bundlePlan() makes the same test, but the log line below already dereferences the path.
  if (!bundle) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
  logger.info("Downloading Sortformer models from HuggingFace from bundle: " + *bundle + "...");
  const ModelBundlePlan plan = bundlePlan(config, computeUnits.value_or(recommendedComputeUnits(config)));
  // The role text is the lookup key and must match the one set in bundlePlan().
  const BundleFile& main = plan.file("Main model");
  const ModelHub::LoadedModels models = ModelHub::loadModels(plan.repo, {main.path}, directory, main.computeUnits,
                                                             plan.variant, DownloadConfig::default_(), progressHandler);
  const auto found = models.find(main.path);
  // An absent entry and a null model are both treated as a failed load, so the dereferences below
  // have a model to work on.
  if (found == models.end() || !found->second)
    throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
  main.contract->check(found->second->modelDescription(), plan.repo.folderName() + "/" + main.path);
  const double elapsed = secondsSince(start);
  logger.info("Sortformer models loaded from HuggingFace in " + StringUtils::formatted("%.2f", elapsed) + "s");
  return SortformerModels(config, found->second, elapsed);
}

// Multiplies page count by page size to get physical memory. Both are converted to double first,
// so the product cannot overflow an integer: 2097152 pages of 4096 bytes give 8589934592, exactly
// 8 GiB.
MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
  return recommendedComputeUnits(
      config, static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE)));
}

// Takes the memory size as an argument, so the choice can be made for any machine, not just the
// current one. Only three conditions together lead to the CPU: a high-context variant, fp16
// precision and less than 8 GiB.
MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config, double physicalMemoryBytes) {
  using ModelNames::Sortformer::Variant;
  // Comparing an empty optional with a variant is false, so a configuration without a variant
  // falls through to all units.
  const bool largeHead =
      config.modelVariant == Variant::highContextV2 || config.modelVariant == Variant::highContextV2_1;
  if (!largeHead || config.precision != ModelNames::Sortformer::ModelPrecision::fp16) return MLComputeUnits::all;
  // The divisor is 2^30, so the limit is in binary units: 8000000000 bytes are about 7.45 GiB and
  // count as below 8, while 8589934592 bytes are exactly 8.0 and pass.
  const double gib = physicalMemoryBytes / 1073741824.0;
  if (gib >= 8.0) return MLComputeUnits::all;
  const char* name = config.modelVariant == Variant::highContextV2 ? "highContextV2" : "highContextV2_1";
  sortformerModelsLogger().warning(
      std::string("Loading large fp16 ") + name + " head on a " +
      platform::system::byteCountText(static_cast<std::uint64_t>(physicalMemoryBytes)) +
      " device with .cpuOnly to avoid the multi-minute ANE compile hang (issue #726). Use "
      "SortformerConfig.precision = .palettized for an ANE-friendly ~330 MB build, or pass computeUnits explicitly to "
      "override.");
  return MLComputeUnits::cpuOnly;
}

// Stands apart from the loaders here, which take their units from the caller or
// recommendedComputeUnits().
MLModelConfiguration SortformerModels::defaultConfiguration() {
  MLModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  // Only the presence of the variable counts: CI set to "0" or to an empty text also selects CPU
  // and Neural Engine.
  configuration.computeUnits = std::getenv("CI") ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
  return configuration;
}

// All or nothing: one missing key or one value that is not a plain integer gives nullopt, so a
// caller never sees a partly filled geometry. The values are returned as found, with no range
// check or comparison with the configuration.
std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
  const auto& creator = mainModel_->modelDescription().metadata.creatorDefined;
  if (!creator) return std::nullopt;
  std::int64_t values[5];
  // The order matters: values are stored by index and passed by position to EmbeddedConfig, so the
  // keys have to follow its field order.
  const char* keys[5] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"};
  for (int i = 0; i < 5; ++i) {
    const auto entry = creator->find(keys[i]);
    if (entry == creator->end()) return std::nullopt;
    const auto value = parseInteger(entry->second);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

// Though const, this rewrites the arrays behind the shared pointers, so each call replaces the
// previous step's inputs. The order is fill, predict, then extract; an exception leaves the inputs
// overwritten but returns no partial output.
SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 std::span<const float> fifo,
                                                                 std::int64_t fifoLength) const {
  // All three buffers are refilled at every step, even when the cache or FIFO is still short.
  // Padding clears rows a longer earlier step left behind, and the length inputs tell the model
  // how many rows are valid.
  memoryOptimizer_->optimizedCopy(chunk, *chunkArray_, 0, true);
  memoryOptimizer_->optimizedCopy(fifo, *fifoArray_, 0, true);
  memoryOptimizer_->optimizedCopy(spkcache, *spkcacheArray_, 0, true);
  // Each length is narrowed to the array's int32 type first, then widened because setValue() is
  // given a double; a double holds every int32 exactly.
  chunkLengthArray_->setValue(0, static_cast<double>(static_cast<std::int32_t>(chunkLength)));
  fifoLengthArray_->setValue(0, static_cast<double>(static_cast<std::int32_t>(fifoLength)));
  spkcacheLengthArray_->setValue(0, static_cast<double>(static_cast<std::int32_t>(spkcacheLength)));
  // The dictionary refers to the member arrays by pointer, so they must be filled before
  // prediction() and left alone while it runs.
  const MLDictionaryFeatureProvider input{{"chunk", chunkArray_},       {"chunk_lengths", chunkLengthArray_},
                                          {"spkcache", spkcacheArray_}, {"spkcache_lengths", spkcacheLengthArray_},
                                          {"fifo", fifoArray_},         {"fifo_lengths", fifoLengthArray_}};
  const MLDictionaryFeatureProvider outputs = mainModel_->prediction(input);

  MainModelOutput output;
  // The "_out" name is tried first and the plain one second. Half precision is not accepted for
  // predictions, so a float16 output ends in the error below.
  auto predictions = floatOutput(outputs, "speaker_preds_out", false);
  if (!predictions) predictions = floatOutput(outputs, "speaker_preds", false);
  if (!predictions) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
  // This count tells the caller how many rows of the flattened embeddings are valid; the vector
  // itself is not trimmed to it.
  auto length = firstInt(outputs, "chunk_pre_encoder_lengths_out");
  if (!length) length = firstInt(outputs, "chunk_pre_encoder_lengths");
  if (!length)
    throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
  // Both names are tried as float32 before a float16 array is widened. A model whose only
  // embeddings output is a float16 chunk_pre_encoder_embs_out fails the first two tries and is
  // picked up by the third.
  auto embeddings = floatOutput(outputs, "chunk_pre_encoder_embs_out", false);
  if (!embeddings) embeddings = floatOutput(outputs, "chunk_pre_encoder_embs", false);
  if (!embeddings) embeddings = floatOutput(outputs, "chunk_pre_encoder_embs_out", true);
  if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
  // Filled only after all three outputs were found; moving the vectors avoids copying them again.
  output.predictions = std::move(*predictions);
  output.chunkEmbeddings = std::move(*embeddings);
  output.chunkLength = *length;
  return output;
}

}  // namespace corvane
