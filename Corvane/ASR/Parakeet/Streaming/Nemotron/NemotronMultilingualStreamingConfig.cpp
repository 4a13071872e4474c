/*
 * Turns the metadata of a multilingual streaming variant into a configuration record, checks it
 * and maps language codes to prompt ids. Reading and judging are separate steps: fromMetadata()
 * takes values as they stand, and a caller must run validate() before building tensors or
 * narrowing ids to 32 bits. Some fallbacks depend on values read just before, so the order of the
 * reads matters. promptId() then works on the finished record alone and falls back to the default
 * prompt instead of failing.
 */
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.hpp"
#include "Corvane/Shared/ConfigCheck.hpp"
#include "Corvane/Shared/IcuStrings.hpp"

namespace corvane {

using NemotronMetadataFields::integer;
using NemotronMetadataFields::integerOr;
using NemotronMetadataFields::integralValue;
using NemotronMetadataFields::positiveDimensions;
using NemotronMetadataFields::shapeOr;

namespace {

// Takes the dictionary whole or not at all: one value that is not integral discards all entries,
// so the caller keeps its default map. An empty object is accepted and replaces that default with
// an empty map.
std::optional<std::map<std::string, int64_t>> promptDictionaryOf(const nlohmann::json& document) {
  const auto found = document.find("prompt_dictionary");
  if (found == document.end() || !found->is_object()) return std::nullopt;
  std::map<std::string, int64_t> dictionary;
  for (const auto& [code, value] : found->items()) {
    const auto id = integralValue(value);
    if (!id) return std::nullopt;
    dictionary[code] = *id;
  }
  return dictionary;
}

// Both ends are included: 2147483647 passes and 2147483648 does not.
bool fitsInt32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

ASRError invalidMultilingualConfiguration(const std::string& problem) {
  return ASRError::processingFailed("Invalid multilingual configuration: " + problem);
}

}  // namespace

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromMetadata(
    const std::filesystem::path& metadataFile) {
  const nlohmann::json document =
      NemotronMetadataFields::readObject(metadataFile, "Invalid multilingual metadata.json format");
  NemotronMultilingualStreamingConfig config;
  config.sampleRate = integerOr(document, "sample_rate", config.sampleRate);
  config.melFeatures = integerOr(document, "mel_features", config.melFeatures);
  config.chunkMelFrames = integerOr(document, "chunk_mel_frames", config.chunkMelFrames);
  // The fallback uses the chunk length read one line earlier, so this must stay below it: 56
  // frames without "chunk_ms" give 560.
  config.chunkMs = integerOr(document, "chunk_ms", config.chunkMelFrames * 10);
  config.preEncodeCache = integerOr(document, "pre_encode_cache", config.preEncodeCache);
  // The encoder input holds the carried frames and the chunk, whatever the cache is.
  config.totalMelFrames = integerOr(document, "total_mel_frames", config.chunkMelFrames + config.preEncodeCache);
  // Kept as an optional because "blank_idx" must know whether the key was present: a vocabulary of
  // 500 without a blank id gives blank 500, while neither key gives 13087.
  const std::optional<int64_t> vocabSize = integer(document, "vocab_size");
  config.vocabSize = vocabSize.value_or(config.vocabSize);
  config.blankIdx = integerOr(document, "blank_idx", vocabSize.value_or(config.blankIdx));
  config.encoderDim = integerOr(document, "encoder_dim", config.encoderDim);
  config.decoderHidden = integerOr(document, "decoder_hidden", config.decoderHidden);
  config.decoderLayers = integerOr(document, "decoder_layers", config.decoderLayers);
  config.cacheChannelShape = shapeOr(document, "cache_channel_shape", config.cacheChannelShape);
  config.cacheTimeShape = shapeOr(document, "cache_time_shape", config.cacheTimeShape);
  config.numPrompts = integerOr(document, "num_prompts", config.numPrompts);
  config.defaultPromptId = integerOr(document, "default_prompt_id", config.defaultPromptId);
  if (auto dictionary = promptDictionaryOf(document)) config.promptDictionary = std::move(*dictionary);
  // A missing list gives an empty set, with which the tokenizer treats no id as a language tag;
  // duplicates collapse.
  const std::vector<int64_t> tags = shapeOr(document, "lang_tag_token_ids", {});
  config.langTagTokenIds = std::set<int64_t>(tags.begin(), tags.end());
  return config;
}

int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& forLanguage) const {
  // An empty dictionary could match nothing, so the steps below are skipped.
  if (!forLanguage || forLanguage->empty() || promptDictionary.empty()) return defaultPromptId;
  auto lookup = [this](const std::string& code) -> std::optional<int64_t> {
    const auto found = promptDictionary.find(code);
    if (found == promptDictionary.end()) return std::nullopt;
    return found->second;
  };
  // The exact spelling goes first, so a listed key wins over its normalized forms.
  if (auto id = lookup(*forLanguage)) return *id;
  std::string normalized = *forLanguage;
  std::replace(normalized.begin(), normalized.end(), '_', '-');
  if (auto id = lookup(normalized)) return *id;
  // One split at the first "-" after a non-empty part; empty parts are dropped.
  std::vector<std::string> parts;
  const std::size_t firstPart = normalized.find_first_not_of('-');
  if (firstPart != std::string::npos) {
    // Without a dash the substr count is clamped to the end of the string. "EN-" yields the single
    // part "EN", and "---" yields none.
    const std::size_t dash = normalized.find('-', firstPart);
    parts.push_back(normalized.substr(firstPart, dash - firstPart));
    if (dash != std::string::npos && dash + 1 < normalized.size()) parts.push_back(normalized.substr(dash + 1));
  }
  // For "en_us" the parts are "en" and "us", and the key tried is "en-US".
  if (parts.size() == 2) {
    if (auto id = lookup(IcuStrings::lowercased(parts[0]) + "-" + IcuStrings::uppercased(parts[1]))) return *id;
  }
  if (!parts.empty()) {
    if (auto id = lookup(IcuStrings::lowercased(parts[0]))) return *id;
  }
  return defaultPromptId;
}

void NemotronMultilingualStreamingConfig::validate() const {
  const auto invalid = invalidMultilingualConfiguration;
  requireField(melFeatures >= 1, "melFeatures", "must be at least 1", invalid);
  requireField(chunkMelFrames >= 1, "chunkMelFrames", "must be at least 1", invalid);
  // The quotient is 13421772; that many frames make 2147483520 samples, the last multiple of 160
  // that still fits a signed 32-bit count.
  requireField(chunkMelFrames <= std::numeric_limits<int32_t>::max() / 160, "chunkMelFrames",
               "must keep a chunk within 2^31 samples", invalid);
  requireField(totalMelFrames >= 1, "totalMelFrames", "must be at least 1", invalid);
  requireField(fitsInt32(totalMelFrames), "totalMelFrames", "must fit in 32 bits", invalid);
  // The encoder input has totalMelFrames minus preEncodeCache places for new frames, and this
  // keeps that number from going negative.
  requireField(preEncodeCache >= 0 && preEncodeCache <= totalMelFrames, "preEncodeCache",
               "must lie between 0 and totalMelFrames", invalid);
  requireField(encoderDim >= 1, "encoderDim", "must be at least 1", invalid);
  requireField(decoderLayers >= 1, "decoderLayers", "must be at least 1", invalid);
  requireField(decoderHidden >= 1, "decoderHidden", "must be at least 1", invalid);
  requireField(blankIdx >= 0 && fitsInt32(blankIdx), "blankIdx", "must lie between 0 and 2^31 - 1", invalid);
  requireField(fitsInt32(defaultPromptId), "defaultPromptId", "must fit in 32 bits", invalid);
  // Checked entry by entry so that the error can name the offending language code.
  for (const auto& [code, id] : promptDictionary) {
    requireField(fitsInt32(id), "promptDictionary", "must hold 32-bit prompt ids (\"" + code + "\" does not)", invalid);
  }
  requireField(positiveDimensions(cacheChannelShape), "cacheChannelShape", "needs dimensions of at least 1", invalid);
  requireField(positiveDimensions(cacheTimeShape), "cacheTimeShape", "needs dimensions of at least 1", invalid);
}

}  // namespace corvane
