/*
 * Loads the models, feature names and constants of one PocketTTS pack and hands them out under a
 * single lock. `loadIfNeeded` gets the files onto disk, builds a fresh `Contents` through one of
 * two loaders chosen by placement, and swaps it in only when complete. Preset voices need the pack
 * folder which that load records, while the Mimi encoder is loaded separately and kept outside
 * `Contents`. Cloning needs the encoder first and adds the speaker projection when its files can
 * be read. The accessors copy out of the loaded pieces and throw when one is absent.
 */
#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"

#include <chrono>
#include <cstring>

#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModelNames.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModels.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace fs = std::filesystem;
namespace PocketTTSNames = ModelNames::PocketTTS;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

namespace {

// Works for shared pointers and optionals alike, since both test as bool. It returns a reference
// to the stored piece, so callers must copy from it while they still hold the lock.
template <class Piece>
const Piece& loadedPocketTtsPiece(const Piece& piece, const char* missing) {
  if (!piece) throw PocketTTSError::modelNotFound(missing);
  return piece;
}

std::string precisionCaseName(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::fp16 ? "fp16" : "int8";
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement)
    : logger_("com.corvane.tts", "PocketTtsModelStore"),
      language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement) {
  // Lets `contents` report the right placement even before anything is loaded.
  loaded_.placement = placement;
}

// The role picks the file from the plan for this language, precision and placement. Only the state
// pipeline passes a function name, to open its prefill and generate roles.
std::shared_ptr<MLModel> PocketTtsModelStore::openModel(const fs::path& repository, const std::string& role,
                                                        std::optional<std::string> functionName) const {
  const ModelBundlePlan plan = PocketTtsModels::bundlePlan(language_, precision_, placement_);
  return ModelBundle::loadFile(plan.file(role), repository, std::move(functionName));
}

// Builds into a local `Contents` and is const, so an exception from any step leaves the store as
// it was.
PocketTtsModelStore::Contents PocketTtsModelStore::loadSeparateModels(const fs::path& repository) const {
  const auto start = std::chrono::steady_clock::now();
  const ModelBundlePlan plan = PocketTtsModels::bundlePlan(language_, precision_, placement_);
  Contents next;
  next.placement = placement_;
  for (const char* role : {"Conditioning", "Flow-LM step", "Flow decoder", "Mimi decoder"}) {
    auto model = openModel(repository, role);
    const BundleFile& file = plan.file(role);
    logger_.info("Loaded " + fs::path(file.path).filename().string() +
                 " (computeUnits=" + std::to_string(static_cast<int>(file.computeUnits)) + ")");
    // One conditioning model serves as both step and prefill, so the two fields share a single
    // instance. Each branch moves `model` away, so no more than one of them may match a role.
    if (file.role == "Conditioning") next.condStepModel = next.condPrefillModel = std::move(model);
    if (file.role == "Flow-LM step") next.flowlmStepModel = std::move(model);
    if (file.role == "Flow decoder") next.flowDecoderModel = std::move(model);
    if (file.role == "Mimi decoder") next.mimiDecoderModel = std::move(model);
  }
  const auto layers = static_cast<int>(language_.transformerLayers());
  using Kind = PocketTtsLayerKeys::ModelKind;
  // The fixed names are taken without looking at the models. For other placements `discover`
  // checks the outputs against the pack's layer count and throws if they do not fit.
  if (placement_ == PocketTtsModelPlacement::ane) {
    next.condLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::condPrefillKind);
    next.flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowlmStepKind);
  } else {
    next.condLayerKeys =
        PocketTtsLayerKeys::discover(*next.condStepModel, Kind::condPrefillKind, layers, "cond_prefill");
    next.flowlmLayerKeys =
        PocketTtsLayerKeys::discover(*next.flowlmStepModel, Kind::flowlmStepKind, layers, "flowlm_step");
  }
  // The prefill model is the step model, so its keys are the same too.
  next.condPrefillLayerKeys = next.condLayerKeys;
  next.mimiDecoderKeys = PocketTtsMimiKeys::discover(*next.mimiDecoderModel);
  logger_.info("All PocketTTS models loaded in " + StringUtils::formatted("%.2f", secondsSince(start)) + "s");
  return next;
}

// Fills only the state models and the Mimi decoder with its keys. With this placement `condStep`,
// `condPrefill`, `flowlmStep`, `flowDecoder` and the layer key accessors that throw therefore
// report a missing piece.
PocketTtsModelStore::Contents PocketTtsModelStore::loadStatePipeline(const fs::path& repository) const {
  const auto start = std::chrono::steady_clock::now();
  Contents next;
  next.placement = placement_;
  next.stateModels = PocketTtsStateModels{
      .prefill = openModel(repository, "State prefill", PocketTTSNames::StateFunction::prefill),
      .generate = openModel(repository, "State generate", PocketTTSNames::StateFunction::generate)};
  logger_.info("Loaded " + PocketTTSNames::pocketStateFile +
               " (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)");
  next.mimiDecoderModel = openModel(repository, "Mimi decoder");
  next.mimiDecoderKeys = PocketTtsMimiKeys::discover(*next.mimiDecoderModel);
  logger_.info("Loaded " + PocketTTSNames::mimiDecoderFile + " (computeUnits=cpuOnly)");
  logger_.info("PocketTTS state-pipeline models loaded in " + StringUtils::formatted("%.2f", secondsSince(start)) +
               "s");
  return next;
}

void PocketTtsModelStore::loadIfNeeded() {
  std::lock_guard guard(lock_);
  // Each loader sets just one of these two, so both must be tested to recognise a finished load
  // under either placement.
  if (loaded_.condStepModel || loaded_.stateModels) return;
  const fs::path languageRoot =
      PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_);
  // Stored before the models are opened, so that `voiceData`, `repoDir` and
  // `isMimiEncoderAvailable` can work even if the rest of the load fails. The test above does not
  // look at it, so a retry still happens.
  loaded_.languageRootDirectory = languageRoot;
  logger_.info("Loading PocketTTS CoreML models (language=" + std::string(language_.rawValue()) +
               ", precision=" + precisionCaseName(precision_) + ")...");
  // The stateful placement needs multifunction models and model state, which the model
  // runtime here always offers.
  const fs::path repository = PocketTtsResourceDownloader::repositoryFolder(directory_);
  Contents next =
      placement_ == PocketTtsModelPlacement::aneState ? loadStatePipeline(repository) : loadSeparateModels(repository);
  // Read after the models but before the swap, so a failure here discards the opened models as
  // well.
  next.constantsBundle = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(languageRoot));
  logger_.info("PocketTTS constants loaded");
  // The assignment below replaces every field, so the folder has to be set again or it would be
  // lost.
  next.languageRootDirectory = languageRoot;
  loaded_ = std::move(next);
}

PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& name) {
  std::lock_guard guard(lock_);
  // A copy of a cached voice shares its cache snapshot through the pointer, but duplicates the
  // prompt frames.
  if (const auto cached = voiceCache_.find(name); cached != voiceCache_.end()) return cached->second;
  const fs::path& languageRoot =
      *loadedPocketTtsPiece(loaded_.languageRootDirectory, "PocketTTS repository not loaded");
  PocketTtsVoiceData voice = PocketTtsResourceDownloader::ensureVoice(name, language_, languageRoot);
  // Reached only when `ensureVoice` succeeded; a failed voice is not remembered and the next call
  // tries again.
  voiceCache_.emplace(name, voice);
  return voice;
}

// Works from `directory_` and not from the loaded pack, so it may be called before or after
// `loadIfNeeded`. The encoder is no part of `Contents`, so a later pack load does not drop it.
void PocketTtsModelStore::loadMimiEncoderIfNeeded() {
  std::lock_guard guard(lock_);
  if (mimiEncoderModel_) return;
  const fs::path location = PocketTtsResourceDownloader::ensureMimiEncoder(directory_);
  logger_.info("Loading Mimi encoder for voice cloning...");
  const auto start = std::chrono::steady_clock::now();
  const BundleFile encoder = PocketTtsModels::bundlePlan(language_, precision_, placement_).file("Mimi encoder");
  mimiEncoderModel_ = ModelBundle::loadFile(encoder, location.parent_path());  // it lies at the repository's root
  logger_.info("Mimi encoder loaded in " + StringUtils::formatted("%.2f", secondsSince(start)) + "s");
}

bool PocketTtsModelStore::isMimiEncoderAvailable() const {
  std::lock_guard guard(lock_);
  if (!loaded_.languageRootDirectory) return false;
  std::error_code error;
  // The repository root is two levels above the language folder. With the error code overload, a
  // file system error reads as "not available" instead of throwing.
  return fs::exists(loaded_.languageRootDirectory->parent_path().parent_path() / PocketTTSNames::mimiEncoderFile,
                    error);
}

// Gives nullopt instead of throwing, because cloning can go on without a projection. An unreadable
// file is passed over quietly, while one of the wrong size is logged.
std::optional<std::vector<float>> PocketTtsModelStore::loadFloatBin(const fs::path& file,
                                                                    std::size_t expectedCount) const {
  std::string bytes;
  try {
    bytes = StringUtils::readWholeFile(file, platform::system::ReadLimit::modelData);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The copy below relies on this exact match: 32768 floats, for example, need 131072 bytes,
  // neither more nor less.
  if (bytes.size() != expectedCount * sizeof(float)) {
    logger_.warning("PocketTTS projection file " + file.filename().string() + " has " + std::to_string(bytes.size()) +
                    " bytes, expected " + std::to_string(expectedCount * sizeof(float)) + "; ignoring.");
    return std::nullopt;
  }
  std::vector<float> values(expectedCount);
  // Copies the bytes as they lie, so the file must hold floats in the machine's own byte order.
  std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

// Takes no lock itself: both `cloneVoice` overloads already hold `lock_`, and locking a std::mutex
// twice from one thread is undefined behaviour.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
  if (speakerProjectionCache_) return speakerProjectionCache_;
  // The encoder can be loaded without a pack. Cloning then runs without a projection, and without
  // a warning.
  if (!loaded_.languageRootDirectory) return std::nullopt;
  constexpr std::size_t values = PocketTtsConstants::embeddingDim * PocketTtsConstants::latentDim;
  const fs::path& languageRoot = *loaded_.languageRootDirectory;
  auto pinv = loadFloatBin(languageRoot.parent_path().parent_path() / PocketTTSNames::encoderRecoverPinvFile, values);
  std::optional<std::vector<float>> target;
  // The second matrix is of no use without the first, so it is not even read when that one is
  // missing.
  if (pinv)
    target =
        loadFloatBin(languageRoot / PocketTTSNames::constantsBinDir / PocketTTSNames::speakerProjWeightFile, values);
  if (pinv && target) {
    speakerProjectionCache_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
    return speakerProjectionCache_;
  }
  const std::string raw(language_.rawValue());
  // The layer count is tested first, so any 24-layer pack gets the message about missing files. Of
  // the rest, `english` returns without a warning and the others are told that cloning is not
  // supported.
  if (language_.transformerLayers() == 24)
    logger_.warning("PocketTTS speaker projection assets missing for " + raw +
                    " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
                    "Live voice cloning will not place the voice correctly until they are available (#793).");
  else if (language_ != PocketTtsLanguage::english)
    logger_.warning("PocketTTS live voice cloning is not supported for the " + raw +
                    " (6-layer) pack — the upstream model produces garbled/truncated output for cloned voices. Use "
                    "the 24-layer variant (" +
                    raw + "_24l) for voice cloning (#793).");
  return std::nullopt;
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audioFile) {
  std::lock_guard guard(lock_);
  const auto& encoder =
      loadedPocketTtsPiece(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
  // Fetched before the audio is read, so a projection warning can appear even when the recording
  // then fails to load.
  const auto projection = loadSpeakerProjection();
  return PocketTtsVoiceCloner::cloneVoice(PocketTtsVoiceCloner::loadAudio(audioFile), *encoder, projection);
}

// For samples already in memory. They skip `loadAudio`, so they must already be mono at 24 kHz.
PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) {
  std::lock_guard guard(lock_);
  const auto& encoder =
      loadedPocketTtsPiece(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
  return PocketTtsVoiceCloner::cloneVoice(samples, *encoder, loadSpeakerProjection());
}

// The returned pointer shares ownership, so the model stays alive for the caller whatever happens
// to the store.
std::shared_ptr<MLModel> PocketTtsModelStore::condStep() const {
  std::lock_guard guard(lock_);
  return loadedPocketTtsPiece(loaded_.condStepModel, "PocketTTS cond_step model not loaded");
}

// Gives the same instance as `condStep`.
std::shared_ptr<MLModel> PocketTtsModelStore::condPrefill() const {
  std::lock_guard guard(lock_);
  return loadedPocketTtsPiece(loaded_.condPrefillModel, "PocketTTS cond_prefill model not loaded");
}

std::shared_ptr<MLModel> PocketTtsModelStore::flowlmStep() const {
  std::lock_guard guard(lock_);
  return loadedPocketTtsPiece(loaded_.flowlmStepModel, "PocketTTS flowlm_step model not loaded");
}

std::shared_ptr<MLModel> PocketTtsModelStore::flowDecoder() const {
  std::lock_guard guard(lock_);
  return loadedPocketTtsPiece(loaded_.flowDecoderModel, "PocketTTS flow_decoder model not loaded");
}

// Filled by both loaders, so it is there after a load under any placement.
std::shared_ptr<MLModel> PocketTtsModelStore::mimiDecoder() const {
  std::lock_guard guard(lock_);
  return loadedPocketTtsPiece(loaded_.mimiDecoderModel, "PocketTTS mimi_decoder model not loaded");
}

// Depends on `loadMimiEncoderIfNeeded` alone; loading the pack does not provide it.
std::shared_ptr<MLModel> PocketTtsModelStore::mimiEncoder() const {
  std::lock_guard guard(lock_);
  return loadedPocketTtsPiece(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

// Present only under the `aneState` placement. The result is copied before the lock is released.
PocketTtsStateModels PocketTtsModelStore::stateModels() const {
  std::lock_guard guard(lock_);
  return *loadedPocketTtsPiece(loaded_.stateModels, "PocketTTS state models not loaded");
}

PocketTtsLayerKeys PocketTtsModelStore::condStepLayerKeys() const {
  std::lock_guard guard(lock_);
  return *loadedPocketTtsPiece(loaded_.condLayerKeys, "PocketTTS cond_step layer keys not discovered");
}

PocketTtsLayerKeys PocketTtsModelStore::flowLMStepLayerKeys() const {
  std::lock_guard guard(lock_);
  return *loadedPocketTtsPiece(loaded_.flowlmLayerKeys, "PocketTTS flowlm_step layer keys not discovered");
}

PocketTtsMimiKeys PocketTtsModelStore::mimiDecoderKeys() const {
  std::lock_guard guard(lock_);
  return *loadedPocketTtsPiece(loaded_.mimiDecoderKeys, "PocketTTS mimi_decoder keys not discovered");
}

// The bundle is const and shared, so callers can read it without the lock and without copying it.
std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
  std::lock_guard guard(lock_);
  return loadedPocketTtsPiece(loaded_.constantsBundle, "PocketTTS constants not loaded");
}

// Can succeed after a failed load, because the folder is recorded before the models are opened.
fs::path PocketTtsModelStore::repoDir() const {
  std::lock_guard guard(lock_);
  return *loadedPocketTtsPiece(loaded_.languageRootDirectory, "PocketTTS repository not loaded");
}

// Stays false under `aneState`, even after a successful load.
bool PocketTtsModelStore::hasCondPrefill() const {
  std::lock_guard guard(lock_);
  return loaded_.condPrefillModel != nullptr;
}

// Returns an empty optional where the other key accessors throw, so callers can ask without
// handling an error.
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillStepLayerKeys() const {
  std::lock_guard guard(lock_);
  return loaded_.condPrefillLayerKeys;
}

// One copy under one lock, so its pieces come from the same load, which separate accessor calls
// would not promise. It does not throw before a load; the pieces are simply empty. Models and
// constants are shared, the key names are copied.
PocketTtsModelStore::Contents PocketTtsModelStore::contents() const {
  std::lock_guard guard(lock_);
  return loaded_;
}

}  // namespace corvane
