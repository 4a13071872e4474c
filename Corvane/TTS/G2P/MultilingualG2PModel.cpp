/*
 * Turns a word into pronunciation characters with a byte-level encoder and decoder, and maps
 * language codes and voice names to the languages they know. phonemize loads the models if needed,
 * runs the encoder once over the prefixed word, then runs the decoder once per output id, feeding
 * back all ids so far. Both public calls that touch the models take the lock first, and loadLocked
 * relies on that.
 */
#include "Corvane/TTS/G2P/MultilingualG2PModel.hpp"

#include <array>
#include <filesystem>

#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/G2P/G2PModelNames.hpp"
#include "Corvane/TTS/G2P/G2PModels.hpp"
#include "Corvane/TTS/G2P/GreedyDecoding.hpp"
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

namespace {

struct LanguageRow {
  MultilingualG2PLanguage::Case value;
  std::string_view code;
  std::string_view voicePrefixes[2];
};

using LanguageCase = MultilingualG2PLanguage::Case;

// charsiuCode indexes this table by enum value, so the rows must follow the order of Case and
// cover all its values: hindi is 4 and finds the fifth row.
constexpr std::array<LanguageRow, 9> kLanguages = {{
    {LanguageCase::americanEnglish, "eng-us", {"af", "am"}},
    {LanguageCase::britishEnglish, "eng-uk", {"bf", "bm"}},
    {LanguageCase::spanish, "spa", {"ef", "em"}},
    {LanguageCase::french, "fra", {"ff", "fm"}},
    {LanguageCase::hindi, "hin", {"hf", "hm"}},
    {LanguageCase::italian, "ita", {"if", "im"}},
    {LanguageCase::japanese, "jpn", {"jf", "jm"}},
    {LanguageCase::brazilianPortuguese, "por-bz", {"pf", "pm"}},
    {LanguageCase::mandarinChinese, "cmn", {"zf", "zm"}},
}};

// Bytes occupy the ids 3 to 258, so the start and end ids can never be mistaken for text: "a" is
// byte 97 and id 100.
constexpr std::int32_t kStartTokenId = 0, kEndTokenId = 1, kByteOffset = 3;
// Ends the loop when the model does not pick the end id; the bytes decoded until then are still
// used.
constexpr int kMultilingualMaxDecodeSteps = 128;

}  // namespace

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromRawValue(std::string_view code) {
  for (const auto& row : kLanguages) {
    if (row.code == code) return MultilingualG2PLanguage(row.value);
  }
  return std::nullopt;
}

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromKokoroVoice(std::string_view voice) {
  // Counts characters, not bytes, so a name that opens with multi-byte letters is not cut inside
  // one. The match is case-sensitive: "af_x" gives American English, "AF_x" nothing.
  const auto characters = StringUtils::characters(voice);
  if (characters.size() < 2) return std::nullopt;
  const std::string head = characters[0] + characters[1];
  for (const auto& row : kLanguages) {
    if (row.voicePrefixes[0] == head || row.voicePrefixes[1] == head) return MultilingualG2PLanguage(row.value);
  }
  return std::nullopt;
}

const std::vector<MultilingualG2PLanguage>& MultilingualG2PLanguage::allCases() {
  static const std::vector<MultilingualG2PLanguage> cases = [] {
    std::vector<MultilingualG2PLanguage> made;
    for (const auto& row : kLanguages) made.emplace_back(row.value);
    return made;
  }();
  return cases;
}

std::string_view MultilingualG2PLanguage::charsiuCode() const {
  return kLanguages[static_cast<std::size_t>(value_)].code;
}

std::string MultilingualG2PLanguage::prefix() const { return "<" + std::string(charsiuCode()) + ">: "; }

std::string describe(MultilingualG2PErrorKind kind, const std::string& message) {
  switch (kind) {
    case MultilingualG2PErrorKind::modelLoadFailed:
      return "Failed to load multilingual G2P CoreML model: " + message;
    case MultilingualG2PErrorKind::encoderPredictionFailed:
      return "Multilingual G2P encoder prediction failed.";
    case MultilingualG2PErrorKind::decoderPredictionFailed:
      return "Multilingual G2P decoder prediction failed.";
  }
  // No listed kind gets here. Leaving out a default case lets the compiler warn when a new kind
  // has no text.
  return message;
}

MultilingualG2PModel& MultilingualG2PModel::shared() {
  static MultilingualG2PModel instance;
  return instance;
}

MultilingualG2PModel::MultilingualG2PModel() : logger_("com.corvane.tts", "MultilingualG2PModel") {}
MultilingualG2PModel::~MultilingualG2PModel() = default;

void MultilingualG2PModel::ensureModelsAvailable() {
  std::lock_guard guard(lock_);
  loadLocked();
}

// The caller must hold lock_; std::mutex is not recursive, so locking again here would be an
// error.
void MultilingualG2PModel::loadLocked() {
  if (encoder_ && decoder_) return;
  const std::filesystem::path folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
  // Both files are looked for before either is loaded, so a folder lacking one fails early with
  // the missing file's name.
  for (const auto& name : {ModelNames::MultilingualG2P::encoderFile, ModelNames::MultilingualG2P::decoderFile}) {
    if (!std::filesystem::exists(folder / name)) {
      throw MultilingualG2PError::modelLoadFailed(name + " not found at " + (folder / name).string());
    }
  }
  const ModelBundlePlan plan = G2PModels::multilingualPlan();
  // Each model is tested on its own: if the decoder's load throws, the encoder stays and the next
  // call loads just the decoder.
  if (!encoder_) encoder_ = ModelBundle::loadFile(plan.file("Encoder"), folder);
  if (!decoder_) decoder_ = ModelBundle::loadFile(plan.file("Decoder"), folder);
  logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(std::string_view word,
                                                                        MultilingualG2PLanguage language) {
  std::lock_guard guard(lock_);
  loadLocked();
  const std::string text = language.prefix() + std::string(word);
  std::vector<std::int32_t> inputIds;
  // The cast matters where char is signed: byte 0xC3 would otherwise count as -61 and give id -58
  // instead of 198.
  for (const char byte : text) inputIds.push_back(static_cast<unsigned char>(byte) + kByteOffset);
  const auto ids = GreedyDecoding::int32Row(inputIds);
  // One word is fed at a time without padding, so each position counts. The decoder takes the same
  // mask.
  const auto mask = GreedyDecoding::int32Row(std::vector<std::int32_t>(inputIds.size(), 1));

  std::shared_ptr<platform::ml::MLMultiArray> hiddenState;
  try {
    hiddenState =
        encoder_->prediction(platform::ml::MLDictionaryFeatureProvider{{"input_ids", ids}, {"attention_mask", mask}})
            .multiArray("last_hidden_state");
  } catch (const std::exception&) {
  }
  // An exception from the prediction is swallowed above and leaves the pointer null, so it
  // surfaces here as the encoder error without its own message.
  if (!hiddenState) throw MultilingualG2PError::encoderPredictionFailed();

  std::vector<std::int32_t> decoded = {kStartTokenId};
  for (int step = 0; step < kMultilingualMaxDecodeSteps; ++step) {
    std::shared_ptr<platform::ml::MLMultiArray> logits;
    try {
      logits = decoder_
                   ->prediction(platform::ml::MLDictionaryFeatureProvider{
                       {"decoder_input_ids", GreedyDecoding::int32Row(decoded)},
                       {"encoder_hidden_states", hiddenState},
                       {"encoder_attention_mask", mask}})
                   .multiArray("logits");
    } catch (const std::exception&) {
    }
    if (!logits) throw MultilingualG2PError::decoderPredictionFailed();
    // The whole sequence goes in again at each step, so the scores for the next id lie in the row
    // of the last decoded one.
    const std::int64_t next = GreedyDecoding::argmaxOfLastRow(*logits, static_cast<std::int64_t>(decoded.size()));
    if (next == kEndTokenId) break;
    decoded.push_back(static_cast<std::int32_t>(next));
  }

  std::string bytes;
  // Starts at 1 to skip the start id. Ids outside 3 to 258 stand for no byte and are dropped: 100
  // gives "a", 300 gives nothing.
  for (std::size_t i = 1; i < decoded.size(); ++i) {
    if (decoded[i] >= kByteOffset && decoded[i] <= 255 + kByteOffset)
      bytes += static_cast<char>(decoded[i] - kByteOffset);
  }
  // The step limit can cut a multi-byte character short; the validity check then discards the
  // whole result. Output made of blanks alone passes and returns an empty list, not nullopt.
  if (bytes.empty() || !StringUtils::isValidUtf8(bytes)) return std::nullopt;
  std::vector<std::string> phonemes;
  for (std::string& character : StringUtils::characters(bytes)) {
    if (!StringUtils::trimmedSpacesAndTabs(character).empty()) phonemes.push_back(std::move(character));
  }
  return phonemes;
}

}  // namespace corvane
