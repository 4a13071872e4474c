/*
 * Builds small ONNX graphs that play the stages of a speech pipeline, and writes the folder of
 * models, JSON settings, index table and voice styles that a loader reads. The graphs pass exact
 * arithmetic along: a text id travels through channel 0 of the latent to become the pitch of a
 * tone, and the voice's number travels through channel 1 to become the offset of the wave. The
 * decoder at the end measures both from the samples, so the scales in the graphs and in the
 * decoder have to change together.
 */
#include "Corvane/tests/TTS/Supertonic3/Supertonic3StandIns.hpp"

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "tests/support/CompiledModel.hpp"

namespace corvane::standin {

using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

constexpr int F = supertonic3SamplesPerFrame;
constexpr int C = supertonic3Channels;

OnnxGraph durationPredictor() {
  OnnxGraph graph("duration_predictor");
  graph.input("text_ids", TensorType::Int32, {1, "N"})
      .input("text_mask", TensorType::Float, {1, 1, "N"})
      .input("style_dp", TensorType::Float, {1, 8, 16})
      .output("duration", TensorType::Float, {1})
      .initializer(OnnxTensor::floats("frameSeconds", {}, {static_cast<float>(F) / supertonic3SampleRate}))
      .initializer(OnnxTensor::int64s("first", {3}, {0, 0, 0}))
      .initializer(OnnxTensor::int64s("second", {3}, {1, 1, 1}))
      .initializer(OnnxTensor::int64s("one", {1}, {1}));
  graph.node("ReduceSum", {"text_mask", "one"}, {"ones"}).attr("keepdims", int64_t{0});  // [1, N] → sums over axis 1
  // Without axes this sums all that is left into a scalar. Padding positions are 0 in the mask and
  // add nothing: 11 ones give 11 × 0.016 = 0.176 s at pace 1.
  graph.node("ReduceSum", {"ones"}, {"count"}).attr("keepdims", int64_t{0});
  // Slice without axes cuts the leading ones, so 0 to 1 on all three keeps just cell [0, 0, 0].
  // Reshaping it to {1} also gives the product the declared output shape.
  graph.node("Slice", {"style_dp", "first", "second"}, {"paceCell"});
  graph.node("Reshape", {"paceCell", "one"}, {"pace"});
  graph.node("Mul", {"count", "frameSeconds"}, {"seconds"});
  graph.node("Mul", {"seconds", "pace"}, {"duration"});
  return graph;
}

OnnxGraph textEncoder() {
  OnnxGraph graph("text_encoder");
  graph.input("text_ids", TensorType::Int32, {1, "N"})
      .input("text_mask", TensorType::Float, {1, 1, "N"})
      .input("style_ttl", TensorType::Float, {1, 50, 256})
      .output("text_emb", TensorType::Float, {1, 1, "N"})
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}));
  // The ids arrive as Int32 and the mask as Float, and ONNX Mul needs one type on both sides.
  graph.node("Cast", {"text_ids"}, {"ids"}).attr("to", static_cast<int64_t>(TensorType::Float));
  graph.node("Unsqueeze", {"ids", "axis1"}, {"idRow"});
  graph.node("Mul", {"idRow", "text_mask"}, {"text_emb"});
  return graph;
}

OnnxGraph vectorEstimator() {
  // One-hot columns: a row [1, 1, P] times one of them lands in that channel and leaves the others
  // 0.
  std::vector<float> channel0(C, 0.0f), channel1(C, 0.0f);
  channel0[0] = 1;
  channel1[1] = 1;
  OnnxGraph graph("vector_estimator");
  graph.input("noisy_latent", TensorType::Float, {1, C, "P"})
      .input("text_emb", TensorType::Float, {1, 1, "N"})
      .input("style_ttl", TensorType::Float, {1, 50, 256})
      .input("latent_mask", TensorType::Float, {1, 1, "P"})
      .input("text_mask", TensorType::Float, {1, 1, "N"})
      .input("current_step", TensorType::Float, {1})
      .input("total_step", TensorType::Float, {1})
      .output("denoised_latent", TensorType::Float, {1, C, "P"})
      .initializer(OnnxTensor::floats("channel0", {1, C, 1}, channel0))
      .initializer(OnnxTensor::floats("channel1", {1, C, 1}, channel1))
      .initializer(OnnxTensor::floats("perFrame", {}, {1.0f / 4096}))
      .initializer(OnnxTensor::floats("nothing", {}, {0.0f}))
      .initializer(OnnxTensor::int64s("zero", {1}, {0}))
      .initializer(OnnxTensor::int64s("axis2", {1}, {2}))
      .initializer(OnnxTensor::int64s("first", {3}, {0, 0, 0}))
      .initializer(OnnxTensor::int64s("second", {3}, {1, 1, 1}))
      .initializer(OnnxTensor::int64s("scalar", {1}, {1}));
  // The text row padded with zeros (or cut) to the latent's P frames.
  graph.node("Mul", {"latent_mask", "nothing"}, {"zeros"});
  // Appending P zeros before the cut guarantees at least P columns whatever N is. With N = 65 and
  // P = 130 the row is 195 long and is cut to 130, the last 65 of them 0.
  graph.node("Concat", {"text_emb", "zeros"}, {"longRow"}).attr("axis", int64_t{2});
  graph.node("Shape", {"latent_mask"}, {"maskShape"});
  // Here axis2 is the index to look up, the mask's third dimension. The result stays
  // one-dimensional, as Slice requires of its ends.
  graph.node("Gather", {"maskShape", "axis2"}, {"frames"}).attr("axis", int64_t{0});
  graph.node("Slice", {"longRow", "zero", "frames", "axis2"}, {"idFrames"});
  graph.node("Slice", {"style_ttl", "first", "second"}, {"voiceCell"});
  graph.node("Reshape", {"voiceCell", "scalar"}, {"voice"});
  // Only unmasked frames count: 130 valid frames in a latent padded to 256 add 130 / 4096 ≈ 0.032.
  // Voice codes lie 1/8 apart, so fewer than 512 frames cannot reach the next voice's code.
  graph.node("ReduceSum", {"latent_mask"}, {"validFrames"}).attr("keepdims", int64_t{0});
  graph.node("Mul", {"validFrames", "perFrame"}, {"maskTrace"});
  graph.node("Add", {"voice", "maskTrace"}, {"level"});
  graph.node("Mul", {"idFrames", "channel0"}, {"idPart"});
  graph.node("Mul", {"level", "channel1"}, {"levelColumn"});
  graph.node("Add", {"idPart", "levelColumn"}, {"unmasked"});
  // The level was spread over all P frames, so the mask has to follow the sum to bring padding
  // frames back to 0.
  graph.node("Mul", {"unmasked", "latent_mask"}, {"target"});
  graph.node("Sub", {"target", "noisy_latent"}, {"gap"});
  // Relies on current_step running from 0 to total_step − 1. With 2 steps the remainders are 2 and
  // 1, so half the gap closes and then all of it; a current_step equal to total_step would divide
  // by zero.
  graph.node("Sub", {"total_step", "current_step"}, {"remaining"});
  graph.node("Div", {"gap", "remaining"}, {"move"});
  graph.node("Add", {"noisy_latent", "move"}, {"denoised_latent"});
  return graph;
}

OnnxGraph vocoder() {
  // The phase of one cycle over one frame. Multiplied by n it runs through n whole cycles, so the
  // sine averages to 0 and leaves the frame's mean to the level.
  std::vector<float> steps(F);
  for (int k = 0; k < F; ++k) steps[k] = static_cast<float>(2 * std::numbers::pi * k / F);
  OnnxGraph graph("vocoder");
  graph.input("latent", TensorType::Float, {1, C, "L"})
      .output("wav", TensorType::Float, {1, "S"})
      .initializer(OnnxTensor::floats("steps", {1, 1, F}, steps))
      .initializer(OnnxTensor::floats("one", {}, {1.0f}))
      .initializer(OnnxTensor::floats("half", {}, {0.5f}))
      .initializer(OnnxTensor::floats("quarter", {}, {0.25f}))
      .initializer(OnnxTensor::int64s("c0", {1}, {0}))
      .initializer(OnnxTensor::int64s("c1", {1}, {1}))
      .initializer(OnnxTensor::int64s("c2", {1}, {2}))
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}))
      .initializer(OnnxTensor::int64s("axis2", {1}, {2}))
      .initializer(OnnxTensor::int64s("row", {2}, {1, -1}));
  graph.node("Slice", {"latent", "c0", "c1", "axis1"}, {"ids"});     // [1, 1, L]
  graph.node("Slice", {"latent", "c1", "c2", "axis1"}, {"levels"});  // [1, 1, L]
  graph.node("Squeeze", {"ids", "axis1"}, {"idRow"});                // [1, L]
  graph.node("Squeeze", {"levels", "axis1"}, {"levelRow"});
  // The added cycle gives id 0 a tone of its own instead of a flat line. The decoder looks at 1 to
  // 63 cycles, so ids must stay within 0 to 62.
  graph.node("Add", {"idRow", "one"}, {"cycles"});
  graph.node("Unsqueeze", {"cycles", "axis2"}, {"cycleColumn"});  // [1, L, 1]
  graph.node("Mul", {"cycleColumn", "steps"}, {"phase"});         // [1, L, F]
  graph.node("Sin", {"phase"}, {"wave"});
  graph.node("Mul", {"wave", "half"}, {"tone"});
  // The quarter keeps the wave within ±1: code 1.375 plus 512 / 4096 is 1.5, which becomes 0.375,
  // and the tone's 0.5 brings the peak to 0.875.
  graph.node("Mul", {"levelRow", "quarter"}, {"level"});
  graph.node("Unsqueeze", {"level", "axis2"}, {"levelColumn"});
  graph.node("Add", {"tone", "levelColumn"}, {"frames"});
  // Row-major order keeps the F samples of a frame together, so flattening gives the frames in
  // time order.
  graph.node("Reshape", {"frames", "row"}, {"wav"});
  return graph;
}

// Uses the same "latent" and "wav" names as the full vocoder, so it can be written in its place.
OnnxGraph shortVocoder() {
  OnnxGraph graph("short_vocoder");
  graph.input("latent", TensorType::Float, {1, C, "L"})
      .output("wav", TensorType::Float, {1, "L"})
      .initializer(OnnxTensor::int64s("c0", {1}, {0}))
      .initializer(OnnxTensor::int64s("c1", {1}, {1}))
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}));
  graph.node("Slice", {"latent", "c0", "c1", "axis1"}, {"ids"});  // [1, 1, L]
  graph.node("Squeeze", {"ids", "axis1"}, {"wav"});
  return graph;
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  // Callers name files in subfolders such as voice_styles that do not exist yet.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

std::string supertonic3ConfigJson() {
  // The numbers multiply out to the shared constants: 64 × 2 = 128 samples per frame and 4 × 2 = 8
  // channels. Change them together.
  return R"({"ae": {"sample_rate": 8000, "base_chunk_size": 64}, "ttl": {"chunk_compress_factor": 2, "latent_dim": 4}})";
}

OnnxGraph supertonic3StageGraph(Supertonic3Stage stage) {
  switch (stage) {
    case Supertonic3Stage::durationPredictor:
      return durationPredictor();
    case Supertonic3Stage::textEncoder:
      return textEncoder();
    case Supertonic3Stage::vectorEstimator:
      return vectorEstimator();
    case Supertonic3Stage::vocoder:
      return vocoder();
    case Supertonic3Stage::shortVocoder:
      return shortVocoder();
  }
  // Reached only by a value outside the enumeration, since the named stages return above.
  throw std::invalid_argument("no Supertonic-3 stage");
}

std::filesystem::path writeSupertonic3Repository(const std::filesystem::path& folder,
                                                 const std::optional<std::string>& veVariant,
                                                 const std::vector<std::int64_t>& indexer,
                                                 const std::vector<std::string>& voices) {
  using vesk::testing::writeCompiledModel;
  writeCompiledModel(folder / "TextEncoder.mlmodelc", supertonic3StageGraph(Supertonic3Stage::textEncoder));
  writeCompiledModel(folder / "DurationPredictor.mlmodelc", supertonic3StageGraph(Supertonic3Stage::durationPredictor));
  writeCompiledModel(folder / "Vocoder.mlmodelc", supertonic3StageGraph(Supertonic3Stage::vocoder));
  const OnnxGraph estimator = supertonic3StageGraph(Supertonic3Stage::vectorEstimator);
  // The four-character prefix picks the layout and the rest names the file: "dyn-int8" gives
  // VectorEstimator_int8.mlmodelc.
  if (veVariant && veVariant->starts_with("dyn-")) {
    writeCompiledModel(folder / "VectorEstimatorVariants" / ("VectorEstimator_" + veVariant->substr(4) + ".mlmodelc"),
                       estimator);
  } else if (veVariant && veVariant->starts_with("ane-")) {
    // "ane-int4" gives VectorEstimator_L128_int4.mlmodelc and likewise L256 and L512. They hold
    // the same graph, whose frame axis is free, so the graph itself does not enforce a bucket's
    // length.
    for (const int bucket : {128, 256, 512})
      writeCompiledModel(folder / "VectorEstimatorVariants" /
                             ("VectorEstimator_L" + std::to_string(bucket) + "_" + veVariant->substr(4) + ".mlmodelc"),
                         estimator);
  } else {
    // A variant with neither prefix ends here too, just like none at all.
    writeCompiledModel(folder / "VectorEstimator.mlmodelc", estimator);
  }
  writeText(folder / "tts.json", supertonic3ConfigJson());
  std::string indexerText = "[";
  for (std::size_t v = 0; v < indexer.size(); ++v) indexerText += (v ? "," : "") + std::to_string(indexer[v]);
  writeText(folder / "unicode_indexer.json", indexerText + "]");
  for (const std::string& voice : voices)
    writeText(folder / "voice_styles" / (voice + ".json"), supertonic3StyleJson(supertonic3VoiceCode(voice)));
  return folder;
}

std::string supertonic3StyleJson(float code, float pace, const std::vector<int>& ttlDims,
                                 const std::vector<int>& dpDims) {
  // Both shapes need at least three entries, since rows and columns are read with at(1) and at(2),
  // which throw otherwise.
  const auto dims = [](const std::vector<int>& shape) {
    std::string text;
    for (const int dim : shape) text += (text.empty() ? "" : ", ") + std::to_string(dim);
    return "[" + text + "]";
  };
  const auto component = [&](int rows, int columns, bool paced) {
    std::string data = "[[";
    for (int t = 0; t < rows; ++t) {
      data += t ? ", [" : "[";
      for (int c = 0; c < columns; ++c) {
        // Only style_dp is built with paced set, so style_ttl keeps the code in its first cell.
        // With code 0.875, cell (2, 3) is 2.878.
        const float value = paced && t == 0 && c == 0 ? pace : code + t + c / 1000.0f;
        data += (c ? ", " : "") + std::to_string(value);
      }
      data += "]";
    }
    return data + "]]";
  };
  return R"({"style_ttl": {"data": )" + component(ttlDims.at(1), ttlDims.at(2), false) + R"(, "dims": )" +
         dims(ttlDims) + R"(, "type": "float32"}, "style_dp": {"data": )" +
         component(dpDims.at(1), dpDims.at(2), true) + R"(, "dims": )" + dims(dpDims) + R"(, "type": "float32"}})";
}

float supertonic3VoiceCode(const std::string& voice) {
  // F1 to F5 are 0 to 4 and M1 to M5 are 5 to 9, so F2 gives 0.375 and M1 gives 0.875. The lowest
  // code, 0.25, stays well clear of silence, which decodes to level 0.
  const int index = (voice.at(0) == 'F' ? 0 : 5) + (voice.at(1) - '1');
  return 0.25f + static_cast<float>(index) / 8.0f;
}

std::vector<std::int64_t> supertonic3TestIndexer() {
  // Covers the Hangul jamo around U+1100 but not whole syllables, which start at U+AC00, so Korean
  // text has to be decomposed before lookup.
  std::vector<std::int64_t> indexer(0x3000);
  // Ids run from 1 to 59: 0 is left to mean a frame without text, and 60 cycles stay below the
  // decoder's limit of 64.
  for (std::size_t v = 0; v < indexer.size(); ++v) indexer[v] = 1 + static_cast<std::int64_t>(v % 59);
  return indexer;
}

std::vector<Supertonic3Frame> decodeSupertonic3Audio(const std::vector<float>& samples) {
  std::vector<Supertonic3Frame> frames;
  // A last piece needs more than 64 samples to count: 65 are decoded, 64 are dropped.
  for (std::size_t start = 0; start + F / 2 < samples.size(); start += F) {
    std::vector<double> frame(F, 0.0);
    for (int k = 0; k < F && start + k < samples.size(); ++k) frame[k] = samples[start + k];
    // Averaging over the samples really there keeps the zero fill from pulling down the level of a
    // short last frame.
    const int present = static_cast<int>(std::min<std::size_t>(F, samples.size() - start));
    double mean = 0;
    for (int k = 0; k < present; ++k) mean += frame[k];
    mean /= present;
    int bestBin = 0;
    // Below any magnitude, so bin 1 wins even when the frame is silent and the id comes out as 0,
    // not −1.
    double bestMagnitude = -1;
    for (int bin = 1; bin < F / 2; ++bin) {
      double re = 0, im = 0;
      for (int k = 0; k < present; ++k) {
        re += (frame[k] - mean) * std::cos(2 * std::numbers::pi * bin * k / F);
        im -= (frame[k] - mean) * std::sin(2 * std::numbers::pi * bin * k / F);
      }
      const double magnitude = std::hypot(re, im);
      if (magnitude > bestMagnitude) bestMagnitude = magnitude, bestBin = bin;
    }
    // Undoes the vocoder's scaling: one cycle less gives the id, and four times the mean gives the
    // level.
    frames.push_back({bestBin - 1, static_cast<float>(mean * 4)});
  }
  return frames;
}

}  // namespace corvane::standin
