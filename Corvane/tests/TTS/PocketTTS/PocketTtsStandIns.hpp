#pragma once
// Stand-ins for the PocketTTS models with the real feature names, shapes and element types,
// scripted so that the audio says what went in:
//
// - A conditioning vector is written into the cache slot at the layer's position (cond_step:
//   one, position + 1; cond_prefill: "valid_len" of them). Text embedding rows carry the token
//   id in value 0 and a text flag in value 1 (`standInEmbedTable`); voice rows carry the
//   voice's code in value 0.
// - flowlm_step writes a generated row (flag in value 2) at its position and reads the slot
//   position − (text rows): step k of a chunk reads the chunk's k-th token. Its transformer
//   output holds that row's value 0 (the token id, 0 once the text is spoken), the sum of value
//   0 over the voice rows, and a mark of the input sequence (−1 for NaN, else its value 0).
//   The end-of-speech logit is 0 once as many frames were generated as there are text rows,
//   −10 before.
// - The fused flow decoder: latent = transformer output[0 ..< 32] + noise / 1000.
// - The Mimi decoder keeps a frame counter ("attn0_offset") and a running sum
//   ("conv0_prev"); its frame holds latent / 4096 in samples 0 ..< 32, the counter / 4096 in
//   sample 32 and zeros after.
// - The stateful model ("prefill", "generate") does the same with its caches in a model state
//   of half-precision "k_cache<i>"/"v_cache<i>" buffers.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "Corvane/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "tests/support/OnnxBuilder.hpp"

namespace corvane::standin {

enum class PocketTtsCacheLayout { joint, split };
enum class PocketTtsCacheModel { condStep, condPrefill, flowlmStep };

vesk::testing::OnnxGraph pocketTtsCacheGraph(PocketTtsCacheModel model, PocketTtsCacheLayout layout, int layers);
// Output "latent_final" unless `outputName` says otherwise.
vesk::testing::OnnxGraph pocketTtsFlowDecoderGraph(const std::string& outputName = "latent_final");
vesk::testing::OnnxGraph pocketTtsMimiGraph();
// The stateful model's two functions; write with `writePocketTtsStateModel`.
std::filesystem::path writePocketTtsStateModel(const std::filesystem::path& folder, int layers);

// The feature names of the stand-ins (what discovery finds on them).
PocketTtsLayerKeys pocketTtsLayerKeys(PocketTtsCacheModel model, PocketTtsCacheLayout layout, int layers);
PocketTtsMimiKeys pocketTtsMimiKeys();

// Rows of 1024: row t holds t in value 0 and the text flag 1 in value 1.
std::vector<float> standInEmbedTable(int rows);
// The constants the stand-ins read: the BOS latent (value 0 = 0.5), the embedding table, the
// test packs' tokenizer (`pockettest::tokenizerModel`) and, unless left out, a
// bos-before-voice vector of zeros.
std::shared_ptr<PocketTtsConstantsBundle> standInConstants(int tableRows = 256, bool withBosBeforeVoice = true);
// A preset voice: `seqLen` cached positions whose rows hold `code` in value 0 (keys and values).
PocketTtsVoiceData standInSnapshotVoice(float code, int layers, int seqLen = 3);
// A cloned voice: `frames` prompt frames holding `code` in value 0.
PocketTtsVoiceData standInClonedVoice(float code, int frames = 2);

// What one frame says: the token it speaks, the voice sum, the sequence mark and the Mimi
// frame counter.
struct StandInFrame {
  int token = 0;
  float voice = 0;
  float sequenceMark = 0;
  int counter = 0;
};
StandInFrame readStandInFrame(const std::vector<float>& samples);

// The Mimi frame counter's first value, as `writeStandInMimiState` writes it.
inline constexpr int standInMimiCounterStart = 100;
// The Mimi initial state of the stand-in decoder under `root`/constants_bin/mimi_init_state.
void writeStandInMimiState(const std::filesystem::path& root);

}  // namespace corvane::standin
