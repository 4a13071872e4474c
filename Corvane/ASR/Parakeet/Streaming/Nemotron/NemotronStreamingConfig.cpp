#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/ConfigCheck.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/JsonDepth.hpp"

namespace corvane {

namespace {

// An integral JSON number that fits 64 bits (112 and 112.0 alike), else nothing.
std::optional<int64_t> integralValue(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && std::trunc(number) == number && std::abs(number) < 9.2e18) {
      return static_cast<int64_t>(number);
    }
  }
  return std::nullopt;
}

int64_t integerOr(const nlohmann::json& object, const char* key, int64_t fallback) {
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  return integralValue(*found).value_or(fallback);
}

std::vector<int64_t> shapeOr(const nlohmann::json& object, const char* key, std::vector<int64_t> fallback) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return fallback;
  std::vector<int64_t> shape;
  for (const auto& element : *found) {
    const auto dimension = integralValue(element);
    if (!dimension) return fallback;
    shape.push_back(*dimension);
  }
  return shape;
}

ASRError invalidNemotronConfiguration(const std::string& problem) {
  return ASRError::processingFailed("Invalid Nemotron configuration: " + problem);
}

bool positiveDimensions(const std::vector<int64_t>& shape) {
  return !shape.empty() && std::all_of(shape.begin(), shape.end(), [](int64_t dimension) { return dimension >= 1; });
}

}  // namespace

NemotronStreamingConfig NemotronStreamingConfig::fromMetadata(const std::filesystem::path& metadataFile) {
  const std::string text = StringUtils::readWholeFile(metadataFile);
  auto read = platform::system::readJsonWithinDepth<nlohmann::json>(text);
  if (read.outcome == platform::system::JsonReadOutcome::invalid) {
    // Parsing again throws the parser's own error.
    const nlohmann::json reparsed = nlohmann::json::parse(text);
    static_cast<void>(reparsed);
  }
  if (read.outcome == platform::system::JsonReadOutcome::tooDeep) {
    throw ASRError::processingFailed("Invalid metadata.json: " + platform::system::jsonTooDeepText());
  }
  const nlohmann::json& document = read.value;
  if (!document.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");
  NemotronStreamingConfig config;
  config.sampleRate = integerOr(document, "sample_rate", 16000);
  config.melFeatures = integerOr(document, "mel_features", 128);
  config.chunkMelFrames = integerOr(document, "chunk_mel_frames", 112);
  config.chunkMs = integerOr(document, "chunk_ms", 1120);
  config.preEncodeCache = integerOr(document, "pre_encode_cache", 9);
  config.totalMelFrames = integerOr(document, "total_mel_frames", 121);
  config.vocabSize = integerOr(document, "vocab_size", 1024);
  config.blankIdx = integerOr(document, "blank_idx", 1024);
  config.encoderDim = integerOr(document, "encoder_dim", 1024);
  config.decoderHidden = integerOr(document, "decoder_hidden", 640);
  config.decoderLayers = integerOr(document, "decoder_layers", 2);
  config.cacheChannelShape = shapeOr(document, "cache_channel_shape", {1, 24, 70, 1024});
  config.cacheTimeShape = shapeOr(document, "cache_time_shape", {1, 24, 1024, 8});
  return config;
}

void NemotronStreamingConfig::validate() const {
  const auto invalid = invalidNemotronConfiguration;
  requireField(melFeatures >= 1, "melFeatures", "must be at least 1", invalid);
  requireField(chunkMelFrames >= 1, "chunkMelFrames", "must be at least 1", invalid);
  requireField(chunkMelFrames <= std::numeric_limits<int32_t>::max() / 160, "chunkMelFrames",
               "must keep a chunk within 2^31 samples", invalid);
  requireField(totalMelFrames >= 1, "totalMelFrames", "must be at least 1", invalid);
  requireField(preEncodeCache >= 0 && preEncodeCache <= totalMelFrames, "preEncodeCache",
               "must lie between 0 and totalMelFrames", invalid);
  requireField(decoderLayers >= 1, "decoderLayers", "must be at least 1", invalid);
  requireField(decoderHidden >= 1, "decoderHidden", "must be at least 1", invalid);
  requireField(blankIdx >= 0, "blankIdx", "must not be negative", invalid);
  requireField(positiveDimensions(cacheChannelShape), "cacheChannelShape", "needs dimensions of at least 1", invalid);
  requireField(positiveDimensions(cacheTimeShape), "cacheTimeShape", "needs dimensions of at least 1", invalid);
}

}  // namespace corvane
