// Embedding throughput of the store's runtime on a random-weight model with BGE
// small English v1.5's exact shapes (made by make_bge_shaped_model.py on first run),
// loaded through the real hub-cache path, for chunks of 256 tokens; and the time to load
// that model (tokenizer and session, through the model's optimised copy) against a bare
// ONNX Runtime session made from the graph file as it is.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bench/Fixtures.hpp"
#include "bench/PairedTiming.hpp"
#include "platform/ml/OnnxEnvironment.hpp"
#include "vesk-core/src/knowledge/embedding/HubCache.hpp"
#include "vesk-core/src/knowledge/embedding/OnnxTextEmbedding.hpp"
#include "vesk-core/src/knowledge/embedding/Tokenizer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesk_core::knowledge::embedding;

const fs::path& model_cache() {
  static const fs::path dir = vesk::bench::bgeShapedModelCache(VESK_BENCH_DATA_DIR, VESK_SOURCE_DIR);
  return dir;
}

// Texts of 254 single-token words: 256 tokens with [CLS] and [SEP].
std::vector<std::string> chunk_texts(const fs::path& tokenizer_file, size_t count) {
  std::ifstream file(tokenizer_file);
  const auto json = nlohmann::json::parse(file);
  std::vector<std::string> words;
  for (const auto& [token, id] : json["model"]["vocab"].items()) {
    if (token.front() != '[') words.push_back(token);
  }
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    std::string text;
    for (size_t w = 0; w < 254; ++w) {
      if (!text.empty()) text += ' ';
      text += words[(i * 7919 + w * 104729) % words.size()];
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

void BM_EmbedChunks256Tokens(benchmark::State& state) {
  if (model_cache().empty()) return state.SkipWithError("could not build the BGE-shaped model");
  // The cache holds the model, so the factory never reaches for the hub.
  auto model = make_text_embedding_factory(bge_small_en_v15(), "http://127.0.0.1:9")(model_cache().string());
  if (!model) return state.SkipWithError(model.error().c_str());
  const auto snapshot = find_cached_snapshot(model_cache(), bge_small_en_v15()).value();
  const auto texts = chunk_texts(snapshot / "tokenizer.json", static_cast<size_t>(state.range(0)));
  if (Tokenizer::from_file(snapshot / "tokenizer.json")->encode(texts[0]).ids.size() != 256)
    return state.SkipWithError("chunk texts are not 256 tokens");
  (*model)->embed(std::span(texts).first(2)).value();  // first-run allocations
  for (auto _ : state) benchmark::DoNotOptimize((*model)->embed(texts).value());
  state.counters["chunks_per_s"] =
      benchmark::Counter(static_cast<double>(texts.size() * state.iterations()), benchmark::Counter::kIsRate);
}

// Reference: one bare ONNX Runtime run of the same model on a batch of the same
// shape (32 x 256 token ids), without tokenizing, pooling or normalising.
void BM_BareOnnxRun32x256(benchmark::State& state) {
  if (model_cache().empty()) return state.SkipWithError("could not build the BGE-shaped model");
  const auto snapshot = find_cached_snapshot(model_cache(), bge_small_en_v15()).value();
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  Ort::Session session(platform::ml::onnxEnvironment(), (snapshot / "onnx" / "model.onnx").c_str(), options);
  constexpr int64_t kBatch = 32, kTokens = 256;
  std::vector<int64_t> ids(kBatch * kTokens), mask(kBatch * kTokens, 1), types(kBatch * kTokens, 0);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = 1000 + static_cast<int64_t>(i * 7919 % 29000);
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 2> shape{kBatch, kTokens};
  std::vector<Ort::Value> inputs;
  for (auto* column : {&ids, &mask, &types})
    inputs.push_back(Ort::Value::CreateTensor<int64_t>(memory, column->data(), column->size(), shape.data(), 2));
  const char* input_names[] = {"input_ids", "attention_mask", "token_type_ids"};
  const char* output_names[] = {"last_hidden_state"};
  session.Run(Ort::RunOptions{nullptr}, input_names, inputs.data(), 3, output_names, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(session.Run(Ort::RunOptions{nullptr}, input_names, inputs.data(), 3, output_names, 1));
  }
  state.counters["chunks_per_s"] =
      benchmark::Counter(static_cast<double>(kBatch * state.iterations()), benchmark::Counter::kIsRate);
}

// The store's model loaded from the cache, once its optimised copy exists (the first
// load writes it), against a session of the graph file as the runtime opens it by
// default, with every optimisation. Target: "ratio" well below 1 (the load of a model
// must fit in the time a client leaves between the handshake and its first search).
void BM_LoadModel(benchmark::State& state) {
  if (model_cache().empty()) return state.SkipWithError("could not build the BGE-shaped model");
  const auto snapshot = find_cached_snapshot(model_cache(), bge_small_en_v15()).value();
  const auto factory = make_cached_text_embedding_factory(bge_small_en_v15());
  if (auto first = factory(model_cache().string()); !first) return state.SkipWithError(first.error().c_str());
  vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(factory(model_cache().string()).value()); },
      [&] {
        Ort::SessionOptions options;
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        Ort::Session session(platform::ml::onnxEnvironment(), (snapshot / "onnx" / "model.onnx").c_str(), options);
        benchmark::DoNotOptimize(session);
      });
}

}  // namespace

BENCHMARK(BM_LoadModel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);
BENCHMARK(BM_BareOnnxRun32x256)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmbedChunks256Tokens)->Arg(32)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
