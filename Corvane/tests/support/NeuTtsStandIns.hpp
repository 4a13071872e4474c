#pragma once
// Stand-ins for the NeuTTS engine's files: a small "tokenizer.json" and the three models
// with the engine's file names, feature names and element types, on a small cache geometry,
// scripted so that the audio says what went in:
//
// - prefill: "kv_k" holds the prompt ids (layer 0, head 0, channel 0 of each position),
//   "kv_v" holds the prompt length (first value of layer 1).
// - decode (script `speaksPrompt`): reads the prompt and its length from its state and,
//   for the token at position p, gives the next token base + prompt[p − length + 2]:
//   the model speaks the prompt back from its second id as codes, and ends (one-hot
//   logits on the end token) at the first reference code or past the prompt. The prefill's
//   logits start the same way with prompt[1]. Other scripts: `neverEnds` (code = position
//   mod 997) and `endsAtOnce` (always the end token).
// - codec: each code c is 480 samples of two tones with 1 + c mod 100 and 120 + c / 100
//   whole cycles at amplitude 0.3 each; `decodeNeuTtsAudio` reads the codes back.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Corvane/TTS/NeuTts/NeuTtsConstants.hpp"

namespace corvane::standin {

// Ids of the stand-in tokenizer: the 256 byte characters are 0-255, merges 256 and up,
// the markers 300-303, the emotions 304-310 (in NeuTtsConstants::emotions order) and the
// speech tokens from 400.
namespace NeuTtsIds {
inline constexpr std::int64_t textPromptStart = 300, textPromptEnd = 301, speechGenerationStart = 302,
                              speechGenerationEnd = 303, firstEmotion = 304, speechBase = 400;
inline constexpr std::int64_t vocabularySize = speechBase + NeuTtsConstants::codebookSize;
}  // namespace NeuTtsIds

// The merges of "hello" and of " the" among the stand-in's few.
void writeNeuTtsTokenizer(const std::filesystem::path& file);

// A byte vocabulary (byte value = id) whose merges join runs of `character` two by two:
// the run of 2^k characters is id 255 + k, for k = 1 … `doublings`.
void writeNeuTtsRunTokenizer(const std::filesystem::path& file, char character, int doublings);

// Runs the independent byte-level BPE of neutts_bpe_reference.py (Debian's python3): it
// learns `merges` merges from `strings` and writes `dir`/"tokenizer.json" and `dir`/"ids.json"
// (each string's ids as it encodes them).
void runNeuTtsBpeReference(const std::vector<std::string>& strings, const std::filesystem::path& dir, int merges);

enum class NeuTtsScript { speaksPrompt, neverEnds, endsAtOnce };

struct NeuTtsStandInOptions {
  NeuTtsScript script = NeuTtsScript::speaksPrompt;
  // Element type of the prefill's "logits_last" and the decode's "logits": 1 float32,
  // 10 float16, 11 float64 (ONNX's codes).
  int logitsType = 1;
  int audioType = 1;
};

// The small geometry of the stand-ins: two layers, one head, two channels.
NeuTtsCacheShape neuTtsStandInShape();

// The three bundles into `folder`. Returns `folder`.
std::filesystem::path writeNeuTtsModels(const std::filesystem::path& folder, const NeuTtsStandInOptions& options = {});
// The bundles, the tokenizer and one reference per speaker (codes {7, 8}, transcript "Hi.").
std::filesystem::path writeNeuTtsAssets(const std::filesystem::path& folder, const NeuTtsStandInOptions& options = {});

void writeNeuTtsReference(const std::filesystem::path& file, const std::vector<std::int64_t>& codes,
                          const std::string& text);

std::vector<std::int64_t> decodeNeuTtsAudio(const std::vector<float>& samples);

}  // namespace corvane::standin
