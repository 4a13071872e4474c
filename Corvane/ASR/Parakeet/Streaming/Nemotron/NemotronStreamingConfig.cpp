/*
 * Reads the metadata of an English streaming variant into a configuration record and checks that
 * record. fromMetadata() does not call validate(), so a caller has to do so before it sizes
 * tensors from the values.
 */
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.hpp"
#include "Corvane/Shared/ConfigCheck.hpp"

namespace corvane {

using NemotronMetadataFields::integerOr;
using NemotronMetadataFields::positiveDimensions;
using NemotronMetadataFields::shapeOr;

namespace {

ASRError invalidNemotronConfiguration(const std::string& problem) {
  return ASRError::processingFailed("Invalid Nemotron configuration: " + problem);
}

}  // namespace

NemotronStreamingConfig NemotronStreamingConfig::fromMetadata(const std::filesystem::path& metadataFile) {
  const nlohmann::json document = NemotronMetadataFields::readObject(metadataFile, "Invalid metadata.json format");
  NemotronStreamingConfig config;
  // The fallbacks are written out because the record's own defaults describe another model: its
  // chunk has 224 frames, the fallback 112. Each key falls back on its own; none is derived from
  // another.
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
  // 2147483647 / 160 gives 13421772 frames, so chunkSamples() can be narrowed to a 32-bit int.
  requireField(chunkMelFrames <= std::numeric_limits<int32_t>::max() / 160, "chunkMelFrames",
               "must keep a chunk within 2^31 samples", invalid);
  requireField(totalMelFrames >= 1, "totalMelFrames", "must be at least 1", invalid);
  // The difference of the two is the room for new frames in the encoder input, which must not be
  // negative.
  requireField(preEncodeCache >= 0 && preEncodeCache <= totalMelFrames, "preEncodeCache",
               "must lie between 0 and totalMelFrames", invalid);
  // Layers and width are two dimensions of the decoder's state arrays, so neither may be zero.
  requireField(decoderLayers >= 1, "decoderLayers", "must be at least 1", invalid);
  requireField(decoderHidden >= 1, "decoderHidden", "must be at least 1", invalid);
  requireField(blankIdx >= 0, "blankIdx", "must not be negative", invalid);
  requireField(positiveDimensions(cacheChannelShape), "cacheChannelShape", "needs dimensions of at least 1", invalid);
  requireField(positiveDimensions(cacheTimeShape), "cacheTimeShape", "needs dimensions of at least 1", invalid);
}

}  // namespace corvane
