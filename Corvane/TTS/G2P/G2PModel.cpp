/*
 * Converts a word to phoneme tokens with an encoder-decoder model, after loading the vocabulary
 * and both models on first need. `phonemize` maps the characters to ids, encodes them once, then
 * lets the decoder pick one id at a time until the end token or the step limit, and finally maps
 * the ids to phoneme strings. The public methods that load or predict hold `lock_` throughout,
 * since they share the vocabulary, the token ids and the models.
 */
#include "Corvane/TTS/G2P/G2PModel.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/G2P/G2PModelNames.hpp"
#include "Corvane/TTS/G2P/G2PModels.hpp"
#include "Corvane/TTS/G2P/GreedyDecoding.hpp"
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace {

// The most ids decoded after the start token. A word that reaches the limit is not an error: what
// was decoded so far is used.
constexpr int kEnglishMaxDecodeSteps = 64;

std::filesystem::path kokoroModelsFolder() { return TtsCacheDirectory::ensure() / "Models" / "kokoro"; }

}  // namespace

// The two prediction kinds have fixed texts and ignore `message`. The final return serves only a
// value outside the enumerators.
std::string describe(G2PModelErrorKind kind, const std::string& message) {
  switch (kind) {
    case G2PModelErrorKind::vocabLoadFailed:
      return "Failed to load G2P " + ModelNames::G2P::vocabularyFile + ": " + message;
    case G2PModelErrorKind::modelLoadFailed:
      return "Failed to load G2P CoreML model: " + message;
    case G2PModelErrorKind::encoderPredictionFailed:
      return "G2P encoder prediction failed.";
    case G2PModelErrorKind::decoderPredictionFailed:
      return "G2P decoder prediction failed.";
  }
  return message;
}

G2PModel& G2PModel::shared() {
  // Never destroyed: releasing its models from the exit handlers joins the model runtime's
  // worker threads while the process tears down, which can hang the exit.
  static G2PModel* const instance = new G2PModel;
  return *instance;
}

G2PModel::G2PModel() : logger_("com.corvane.tts", "G2PModel") {}
G2PModel::~G2PModel() = default;

void G2PModel::loadIfNeeded() {
  std::lock_guard guard(lock_);
  loadLocked(kokoroModelsFolder());
}

void G2PModel::loadIfNeeded(const std::filesystem::path& folder) {
  std::lock_guard guard(lock_);
  loadLocked(folder);
}

void G2PModel::ensureModelsAvailable() { loadIfNeeded(); }

// The caller must already hold `lock_`. The mutex is not recursive, so `phonemize` calls this
// directly; going through `loadIfNeeded` would lock it twice.
void G2PModel::loadLocked(const std::filesystem::path& folder) {
  // Once everything is loaded, `folder` is not looked at. After a partial load the vocabulary is
  // read again, since this test needs all three parts.
  if (graphemeToId_ && encoder_ && decoder_) return;
  const std::filesystem::path vocabularyPath = folder / ModelNames::G2P::vocabularyFile;
  if (!std::filesystem::exists(vocabularyPath)) {
    throw G2PModelError::vocabLoadFailed(ModelNames::G2P::vocabularyFile + " not found at " + vocabularyPath.string());
  }
  const nlohmann::json vocabulary =
      JsonFields::parseDocument(StringUtils::readWholeFile(vocabularyPath, platform::system::ReadLimit::vocabulary));
  const auto invalid = [] { return G2PModelError::vocabLoadFailed("invalid JSON structure"); };
  if (!vocabulary.is_object()) throw invalid();
  const auto graphemes = vocabulary.find("grapheme_to_id");
  const auto phonemes = vocabulary.find("id_to_phoneme");
  if (graphemes == vocabulary.end() || !graphemes->is_object() || phonemes == vocabulary.end() ||
      !phonemes->is_object()) {
    throw invalid();
  }
  std::unordered_map<std::string, std::int64_t> graphemeToId;
  for (const auto& [key, value] : graphemes->items()) {
    if (!value.is_number_integer()) throw invalid();
    // Longer keys are skipped because `phonemize` looks up one character at a time. Their values
    // are still type-checked above, so a non-integer under any key rejects the whole vocabulary.
    if (StringUtils::characters(key).size() == 1) graphemeToId.emplace(key, value.get<std::int64_t>());
  }
  std::unordered_map<std::int64_t, std::string> idToPhoneme;
  for (const auto& [key, value] : phonemes->items()) {
    if (!value.is_string()) throw invalid();
    std::size_t used = 0;
    try {
      const long long id = std::stoll(key, &used);
      // `stoll` stops at the first character it cannot use, so the whole key must have been
      // consumed. "12ab" parses as 12 with `used` 2 against a size of 4 and is skipped.
      if (used == key.size()) idToPhoneme.emplace(id, value.get<std::string>());
    } catch (const std::exception&) {
      // Keys that are not integers are ignored.
    }
  }
  // A missing or non-integer entry leaves the id at its present value.
  const auto optionalId = [&](const char* name, std::int64_t& into) {
    const auto found = vocabulary.find(name);
    if (found != vocabulary.end() && found->is_number_integer()) into = found->get<std::int64_t>();
  };
  // The members are assigned only after both maps have parsed completely, so a malformed
  // vocabulary leaves the earlier state untouched.
  graphemeToId_ = std::move(graphemeToId);
  idToPhoneme_ = std::move(idToPhoneme);
  optionalId("bos_token_id", bosTokenId_);
  optionalId("eos_token_id", eosTokenId_);
  optionalId("unk_token_id", unkTokenId_);
  logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
               std::to_string(idToPhoneme_->size()) + " phonemes)");

  // Both paths are tested before either model is loaded, so a missing decoder is reported without
  // first loading the encoder.
  for (const auto& name : {ModelNames::G2P::encoderFile, ModelNames::G2P::decoderFile}) {
    if (!std::filesystem::exists(folder / name)) {
      throw G2PModelError::modelLoadFailed(name + " not found at " + (folder / name).string());
    }
  }
  const ModelBundlePlan plan = G2PModels::englishPlan();
  // The null tests let a retry keep a model that loaded earlier and load just the other one.
  if (!encoder_) encoder_ = ModelBundle::loadFile(plan.file("Encoder"), folder);
  if (!decoder_) decoder_ = ModelBundle::loadFile(plan.file("Decoder"), folder);
  logger_.info("Loaded G2P CoreML models");
}

std::optional<std::vector<std::string>> G2PModel::phonemize(std::string_view word) {
  std::lock_guard guard(lock_);
  if (!graphemeToId_ || !encoder_ || !decoder_) loadLocked(kokoroModelsFolder());
  if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

  // The word is framed by the start and end tokens. With the default ids and "a" mapped to 4, "a"
  // followed by an unmapped character becomes 1, 4, 3, 2. Characters are looked up as given, with
  // no case folding.
  std::vector<std::int32_t> inputIds = {static_cast<std::int32_t>(bosTokenId_)};
  for (const std::string& character : StringUtils::characters(word)) {
    const auto found = graphemeToId_->find(character);
    inputIds.push_back(static_cast<std::int32_t>(found == graphemeToId_->end() ? unkTokenId_ : found->second));
  }
  inputIds.push_back(static_cast<std::int32_t>(eosTokenId_));

  std::shared_ptr<platform::ml::MLMultiArray> hiddenStates;
  // A throwing prediction and a missing output both leave `hiddenStates` null, so callers see one
  // kind of error for either.
  try {
    const auto output = encoder_->prediction(
        platform::ml::MLDictionaryFeatureProvider{{"input_ids", GreedyDecoding::int32Row(inputIds)}});
    hiddenStates = output.multiArray("encoder_hidden_states");
  } catch (const std::exception&) {
  }
  if (!hiddenStates) throw G2PModelError::encoderPredictionFailed();

  std::vector<std::int32_t> decoded = {static_cast<std::int32_t>(bosTokenId_)};
  // Each step runs the decoder over the whole sequence so far, so ids, positions and mask are
  // rebuilt one longer every time. The encoder's output is reused unchanged.
  for (int step = 0; step < kEnglishMaxDecodeSteps; ++step) {
    const auto length = static_cast<std::int64_t>(decoded.size());
    std::vector<std::int32_t> positions(decoded.size());
    // Positions count from 2, so three ids get 2, 3 and 4.
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::int32_t>(i + 2);
    auto mask = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{1, length, length},
                                                             platform::ml::MLMultiArrayDataType::float32);
    auto* maskValues = static_cast<float*>(mask->dataPointer());
    for (std::int64_t row = 0; row < length; ++row) {
      for (std::int64_t column = 0; column < length; ++column) {
        // Each position may attend to itself and earlier ones; the large negative value suppresses
        // later ones. For length 3 the middle row is 0, 0, -10000.
        maskValues[row * length + column] = column <= row ? 0.0f : -10000.0f;
      }
    }
    std::shared_ptr<platform::ml::MLMultiArray> logits;
    try {
      const auto output = decoder_->prediction(
          platform::ml::MLDictionaryFeatureProvider{{"decoder_input_ids", GreedyDecoding::int32Row(decoded)},
                                                    {"encoder_hidden_states", hiddenStates},
                                                    {"position_ids", GreedyDecoding::int32Row(positions)},
                                                    {"causal_mask", mask}});
      logits = output.multiArray("logits");
    } catch (const std::exception&) {
    }
    if (!logits) throw G2PModelError::decoderPredictionFailed();
    const std::int64_t next = GreedyDecoding::argmaxOfLastRow(*logits, length);
    // The end token stops the loop before it is stored.
    if (next == eosTokenId_) break;
    decoded.push_back(static_cast<std::int32_t>(next));
  }

  std::vector<std::string> tokens;
  // Starts at 1 to pass over the start token that seeded the sequence.
  for (std::size_t i = 1; i < decoded.size(); ++i) {
    const std::int64_t id = decoded[i];
    // Id 0 and the three special tokens are dropped even if the vocabulary names them, and ids
    // without an entry are skipped below. With the default ids and 4 mapped to "æ", a decoded 1,
    // 4, 3 yields just "æ".
    if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
    const auto found = idToPhoneme_->find(id);
    if (found != idToPhoneme_->end()) tokens.push_back(found->second);
  }
  if (tokens.empty()) return std::nullopt;
  return tokens;
}

}  // namespace corvane
