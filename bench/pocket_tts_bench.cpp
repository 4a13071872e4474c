// PocketTTS apart from its networks, on the stand-in models (six layers, as the English pack):
// a paragraph of several chunks through streaming synthesis (frames read as they come) and
// through batch synthesis (which also joins them and encodes the WAV), each against a bare
// loop of the same model calls (the chunk prefills, and per frame the flow-LM step, the flow
// decoder and the Mimi decoder) on arrays built once. `own_ms_per_audio_s` is the loop's time
// beyond the model calls (text preparation, caches built from the voice snapshot, noise, array
// building and reading, the stream) per second of audio.
// Run with --benchmark_repetitions for the median and spread.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsKVCache.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSynthesizer.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsTextPreparation.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsStandInStore.hpp"
#include "PairedTiming.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace corvane;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using ArrayPtr = std::shared_ptr<MLMultiArray>;
namespace synth = PocketTtsSynthesizer;

constexpr int layers = 6;
const std::string paragraph =
    "The harbour was quiet that morning. A few boats rocked against the pier, their ropes creaking softly. "
    "Somewhere a gull cried, and the fishermen, still half asleep, began to sort their nets. By noon the "
    "market would be loud again.";

ArrayPtr floats(const std::vector<std::int64_t>& shape, float value) {
  auto array = std::make_shared<MLMultiArray>(shape, platform::ml::MLMultiArrayDataType::float32);
  array->reset(value);
  return array;
}

// Per chunk: its text tokens and its frames, as the synthesis made them.
struct Workload {
  std::map<int, int> framesPerChunk;
  std::map<int, int> tokensPerChunk;
  double audioSeconds = 0;
};

Workload measure(const synth::StoreContents& store, const PocketTtsVoiceData& voice) {
  Workload workload;
  PocketTtsFrameStream stream =
      synth::synthesizeStreaming(store, paragraph, voice, 0.7f, 1, 50, PocketTtsLanguage::english);
  while (auto frame = stream.next()) {
    ++workload.framesPerChunk[frame->chunkIndex];
    workload.audioSeconds += static_cast<double>(frame->samples.size()) / 24000;
  }
  const auto chunks =
      synth::chunkTextWithMetadata(paragraph, store.constantsBundle->tokenizer, 50, PocketTtsLanguage::english);
  for (int chunk = 0; chunk < static_cast<int>(chunks.size()); ++chunk) {
    const auto normalized =
        synth::normalizeText(chunks[chunk].text, chunks[chunk].isMidSentence, PocketTtsLanguage::english);
    workload.tokensPerChunk[chunk] = static_cast<int>(store.constantsBundle->tokenizer.encode(normalized.text).size());
  }
  return workload;
}

// The same model calls as the synthesis on arrays built once.
struct BareLoop {
  const synth::StoreContents& store;
  const Workload& workload;
  KVCacheState cache = synth::emptyKVCacheState(layers, false);
  ArrayPtr conditioning = floats({1, 256, 1024}, 0), validLength = floats({1}, 1), sequence = floats({1, 1, 32}, 0),
           bos = floats({32}, 0), transformerOut = floats({1, 1024}, 0), noise = floats({1, 32}, 0),
           latent = floats({1, 32}, 0), offset = floats({1}, 0), convolution = floats({1, 4}, 0);

  void operator()() const {
    for (const auto& [chunk, frames] : workload.framesPerChunk) {
      for (int call = 0; call < (workload.tokensPerChunk.at(chunk) + 255) / 256; ++call) {
        MLDictionaryFeatureProvider prefill{{"conditioning", conditioning}, {"valid_len", validLength}};
        synth::addCacheInputs(prefill, cache, layers);
        benchmark::DoNotOptimize(store.condPrefillModel->prediction(prefill));
      }
      for (int frame = 0; frame < frames + 1; ++frame) {  // the step that ends a chunk makes no frame
        MLDictionaryFeatureProvider step{{"sequence", sequence}, {"bos_emb", bos}};
        synth::addCacheInputs(step, cache, layers);
        benchmark::DoNotOptimize(store.flowlmStepModel->prediction(step));
        if (frame == frames) break;
        benchmark::DoNotOptimize(store.flowDecoderModel->prediction(
            MLDictionaryFeatureProvider{{"transformer_out", transformerOut}, {"latent_init", noise}}));
        benchmark::DoNotOptimize(store.mimiDecoderModel->prediction(
            MLDictionaryFeatureProvider{{"latent", latent}, {"attn0_offset", offset}, {"conv0_prev", convolution}}));
      }
    }
  }
};

void BM_OwnCost(benchmark::State& state) {
  const bool batch = state.range(0) != 0;
  vesk::testing::TempDir dir;
  const synth::StoreContents store = standin::standInStore(dir.path(), PocketTtsModelPlacement::gpu, layers);
  const PocketTtsVoiceData voice = standin::standInSnapshotVoice(1, layers, 125);
  const Workload workload = measure(store, voice);
  const BareLoop bare{store, workload};
  const auto run = [&] {
    if (batch) {
      benchmark::DoNotOptimize(
          synth::synthesize(store, paragraph, voice, 0.7f, 1, false, 50, PocketTtsLanguage::english));
    } else {
      PocketTtsFrameStream stream =
          synth::synthesizeStreaming(store, paragraph, voice, 0.7f, 1, 50, PocketTtsLanguage::english);
      while (auto frame = stream.next()) benchmark::DoNotOptimize(frame->samples.data());
    }
  };
  const vesk::bench::PairedMeans means = vesk::bench::comparePaired(state, run, bare);
  state.counters["audio_s"] = workload.audioSeconds;
  state.counters["chunks"] = static_cast<double>(workload.framesPerChunk.size());
  state.counters["own_ms_per_audio_s"] =
      (means.candidate.wallSeconds - means.reference.wallSeconds) * 1000 / workload.audioSeconds;
}

BENCHMARK(BM_OwnCost)->Arg(0)->Arg(1)->ArgName("batch")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
