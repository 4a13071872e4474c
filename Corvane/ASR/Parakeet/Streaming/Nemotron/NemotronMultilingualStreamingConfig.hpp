#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane {

// The geometry, model dimensions, language prompts and language-tag tokens of one
// multilingual Nemotron variant, as its "metadata.json" gives them. The record built
// without arguments holds the 1120 ms variant's values.
struct NemotronMultilingualStreamingConfig {
  int64_t sampleRate = 16000;
  int64_t melFeatures = 128;
  // Mel frames (10 ms) of new audio per chunk.
  int64_t chunkMelFrames = 112;
  // Used in log texts only.
  int64_t chunkMs = 1120;
  // Mel frames carried over from the previous chunk in front of the next one.
  int64_t preEncodeCache = 9;
  // Mel frames of one encoder input, carried frames included.
  int64_t totalMelFrames = 121;
  int64_t vocabSize = 13087;
  int64_t blankIdx = 13087;
  int64_t encoderDim = 1024;
  int64_t decoderHidden = 640;
  int64_t decoderLayers = 2;
  std::vector<int64_t> cacheChannelShape{1, 24, 56, 1024};
  std::vector<int64_t> cacheTimeShape{1, 24, 1024, 8};
  // Reported when the models load; nothing compares prompt ids with it.
  int64_t numPrompts = 128;
  // The prompt of an unset or unknown language.
  int64_t defaultPromptId = 101;
  std::map<std::string, int64_t> promptDictionary{{"auto", 101}};
  // Tokens whose pieces are language tags ("<de>").
  std::set<int64_t> langTagTokenIds;

  // Samples of one chunk: chunkMelFrames × 160 (the 10 ms hop at 16 kHz).
  int64_t chunkSamples() const { return chunkMelFrames * 160; }

  // Reads a "metadata.json". A key that is missing or holds another kind of value takes
  // its default silently; "chunk_ms" then follows "chunk_mel_frames" (× 10),
  // "total_mel_frames" follows the chunk and the carried frames (chunk + cache) and
  // "blank_idx" follows "vocab_size". Throws the read error, the parser's error and
  // ASRError::processingFailed("Invalid multilingual metadata.json format") for a top
  // level that is not an object.
  static NemotronMultilingualStreamingConfig fromMetadata(const std::filesystem::path& metadataFile);

  // The prompt id of a language code: the code as given, with "_" as "-", as
  // "language-REGION" ('zh_hant_tw' → 'zh-HANT-TW'), then the language part alone
  // ('EN-gb' → 'en'); the default for no code, an empty one or one not listed.
  int64_t promptId(const std::optional<std::string>& forLanguage) const;

  // Throws ASRError::processingFailed naming the first field the engine cannot run with:
  // a chunk, an encoder input, mel bands or a decoder of no size, a carried cache longer
  // than the encoder input, cache shapes with a dimension below 1, or a blank id or
  // prompt id outside the 32-bit range that the models take them in.
  void validate() const;

  bool operator==(const NemotronMultilingualStreamingConfig&) const = default;
};

}  // namespace corvane
