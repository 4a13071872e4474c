/*
 * Builds small ONNX graphs that take the place of the LuxTTS models, writes them out as a model
 * repository, and reads token ids and the prompt's trace back from the resulting audio. The text
 * encoder turns ids into values, the flow decoder steers the sample towards them, and the vocoder
 * turns them into pitch and offset. decodeLuxTtsAudio undoes the vocoder's coding, so the scale
 * factors in the graphs and in the decoder have to change together.
 */
#include "Corvane/tests/TTS/LuxTTS/LuxTtsStandIns.hpp"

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

// Bands per frame: the last axis of the embeddings, conditions and velocity, but the middle axis
// of the vocoder's mel input.
constexpr int D = 100;
constexpr int S = luxTtsSamplesPerFrame;

// band indexes the vector directly, so it must lie between 0 and D - 1. Multiplying by the result
// keeps one band and zeroes the others.
std::vector<float> oneHot(int band) {
  std::vector<float> values(D, 0.0f);
  values[band] = 1.0f;
  return values;
}

OnnxGraph textEncoder() {
  OnnxGraph graph("text_encoder");
  graph.input("tokens", TensorType::Int32, {1, 256})
      .input("padding_mask", TensorType::Float, {1, 256})
      .output("token_embeds", TensorType::Float, {1, 256, D})
      .initializer(OnnxTensor::floats("ones", {1, 1, D}, std::vector<float>(D, 1.0f)))
      .initializer(OnnxTensor::int64s("axis2", {1}, {2}));
  // ONNX Sub wants both operands in one type, so the integer ids become floats before the mask is
  // subtracted.
  graph.node("Cast", {"tokens"}, {"ids"}).attr("to", static_cast<int64_t>(TensorType::Float));
  graph.node("Sub", {"ids", "padding_mask"}, {"row"});
  // The added axis gives [1, 256, 1], which broadcasts against "ones" to fill the 100 bands: id 5
  // with mask 0 becomes a hundred 5s, and id 0 with mask 1 a hundred −1s.
  graph.node("Unsqueeze", {"row", "axis2"}, {"column"});
  graph.node("Mul", {"column", "ones"}, {"token_embeds"});
  return graph;
}

// Works out a target for every frame and band, then divides the gap to it by the time left. With x
// = 2, target 5 and t = 0.6 the velocity is 3 ÷ 0.4 = 7.5, and 2 + 0.4 × 7.5 is 5 again. t must
// stay below 1, where the divisor reaches zero.
OnnxGraph fmDecoder(bool halfVelocity) {
  OnnxGraph graph("fm_decoder");
  graph.input("t", TensorType::Float, {1})
      .input("x", TensorType::Float, {1, 1024, D})
      .input("text_condition", TensorType::Float, {1, 1024, D})
      .input("speech_condition", TensorType::Float, {1, 1024, D})
      .input("guidance_scale", TensorType::Float, {1})
      .input("padding_mask", TensorType::Float, {1, 1024})
      .output("v", halfVelocity ? TensorType::Float16 : TensorType::Float, {1, 1024, D})
      .initializer(OnnxTensor::floats("band0", {1, 1, D}, oneHot(0)))
      .initializer(OnnxTensor::floats("band1", {1, 1, D}, oneHot(1)))
      .initializer(OnnxTensor::floats("one", {}, {1.0f}))
      .initializer(OnnxTensor::floats("third", {}, {1.0f / 3}))
      .initializer(OnnxTensor::int64s("axis2", {1}, {2}));
  graph.node("Mul", {"text_condition", "band0"}, {"idBand"});
  // Dividing by 3 afterwards makes a guidance scale of 3 neutral, so a different scale would shift
  // the decoded ids.
  graph.node("Mul", {"idBand", "guidance_scale"}, {"guided"});
  graph.node("Mul", {"guided", "third"}, {"textPart"});
  // Without axes ReduceMean averages over everything and keeps the dimensions, so the single value
  // broadcasts to each frame. Empty frames count in the divisor.
  graph.node("ReduceMean", {"speech_condition"}, {"trace"});  // [1, 1, 1]
  graph.node("Mul", {"trace", "band1"}, {"tracePart"});
  graph.node("Add", {"textPart", "tracePart"}, {"unmasked"});
  graph.node("Sub", {"one", "padding_mask"}, {"keep"});
  graph.node("Unsqueeze", {"keep", "axis2"}, {"keepColumn"});
  graph.node("Mul", {"unmasked", "keepColumn"}, {"target"});
  graph.node("Sub", {"target", "x"}, {"gap"});
  graph.node("Sub", {"one", "t"}, {"remaining"});
  if (halfVelocity) {
    graph.node("Div", {"gap", "remaining"}, {"velocity"});
    // The arithmetic stays in 32 bits and just the result is converted, so the two forms differ in
    // the element type of "v" and its rounding.
    graph.node("Cast", {"velocity"}, {"v"}).attr("to", static_cast<int64_t>(TensorType::Float16));
  } else {
    graph.node("Div", {"gap", "remaining"}, {"v"});
  }
  return graph;
}

OnnxGraph vocoder(int bucket) {
  std::vector<float> steps(S);
  // One full turn in S steps without the end point, so a whole number of cycles fits a frame
  // exactly.
  for (int k = 0; k < S; ++k) steps[k] = static_cast<float>(2 * std::numbers::pi * k / S);
  OnnxGraph graph("vocoder");
  graph.input("mel", TensorType::Float, {1, D, bucket})
      .output("audio", TensorType::Float, {1, bucket * S})
      .initializer(OnnxTensor::floats("steps", {1, 1, S}, steps))
      .initializer(OnnxTensor::floats("one", {}, {1.0f}))
      .initializer(OnnxTensor::floats("tenth", {}, {0.1f}))
      .initializer(OnnxTensor::floats("half", {}, {0.5f}))
      .initializer(OnnxTensor::floats("fortieth", {}, {1.0f / 40}))
      .initializer(OnnxTensor::int64s("b0", {1}, {0}))
      .initializer(OnnxTensor::int64s("b1", {1}, {1}))
      .initializer(OnnxTensor::int64s("b2", {1}, {2}))
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}))
      .initializer(OnnxTensor::int64s("row", {2}, {1, -1}));
  // Slice ends are exclusive: 0 to 1 picks band 0, and 1 to 2 picks band 1.
  graph.node("Slice", {"mel", "b0", "b1", "axis1"}, {"idBand"});  // [1, 1, K]
  graph.node("Slice", {"mel", "b1", "b2", "axis1"}, {"traceBand"});
  // Frames move to axis 1 so that each can be multiplied by the 512 phases and later read out in
  // time order.
  graph.node("Transpose", {"idBand"}, {"idColumn"}).attr("perm", std::vector<int64_t>{0, 2, 1});  // [1, K, 1]
  graph.node("Transpose", {"traceBand"}, {"traceColumn"}).attr("perm", std::vector<int64_t>{0, 2, 1});
  graph.node("Mul", {"idColumn", "tenth"}, {"id"});
  // The extra cycle keeps id 0 audible. A mel value of 40 gives 5 cycles, which decodes to id 4,
  // while −10 gives 0 cycles and so silence.
  graph.node("Add", {"id", "one"}, {"cycles"});
  graph.node("Mul", {"cycles", "steps"}, {"phase"});  // [1, K, 512]
  graph.node("Sin", {"phase"}, {"wave"});
  graph.node("Mul", {"wave", "half"}, {"tone"});
  graph.node("Mul", {"traceColumn", "fortieth"}, {"level"});
  graph.node("Add", {"tone", "level"}, {"frames"});
  // The −1 in "row" takes up the remaining size, bucket × 512, which lays the frames end to end.
  graph.node("Reshape", {"frames", "row"}, {"audio"});
  return graph;
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

OnnxGraph luxTtsStageGraph(LuxTtsStage stage, bool halfVelocity) {
  switch (stage) {
    case LuxTtsStage::textEncoder:
      return textEncoder();
    case LuxTtsStage::fmDecoder:
      return fmDecoder(halfVelocity);
    case LuxTtsStage::vocoder282:
      return vocoder(282);
    case LuxTtsStage::vocoder555:
      return vocoder(555);
  }
  // Reached only by a value outside the enum. Leaving out a default case lets a compiler warn
  // about an unhandled stage.
  throw std::invalid_argument("no LuxTTS stage");
}

std::filesystem::path writeLuxTtsRepository(const std::filesystem::path& folder, const std::string& variant,
                                            const std::string& tokens) {
  using vesk::testing::writeCompiledModel;
  // These two models are what sits under the variant; a later call with another variant adds a
  // folder beside it and rewrites the rest.
  writeCompiledModel(folder / variant / "TextEncoder.mlmodelc", luxTtsStageGraph(LuxTtsStage::textEncoder));
  writeCompiledModel(folder / variant / "FmDecoder.mlmodelc", luxTtsStageGraph(LuxTtsStage::fmDecoder));
  writeCompiledModel(folder / "vocoder/Vocoder282.mlmodelc", luxTtsStageGraph(LuxTtsStage::vocoder282));
  writeCompiledModel(folder / "vocoder/Vocoder555.mlmodelc", luxTtsStageGraph(LuxTtsStage::vocoder555));
  writeText(folder / "tokens.txt", tokens);
  writeText(folder / "config.json", "{}");
  return folder;
}

std::string luxTtsTokens(const std::vector<std::string>& symbols) {
  std::string text = "_\t0\n";
  for (std::size_t i = 0; i < symbols.size(); ++i) text += symbols[i] + "\t" + std::to_string(i + 1) + "\n";
  return text;
}

std::vector<LuxTtsFrame> decodeLuxTtsAudio(const std::vector<float>& samples) {
  // One period of cosine and sine, built on the first call and reused by later ones.
  static const auto [cosines, sines] = [] {
    std::pair<std::vector<double>, std::vector<double>> table{std::vector<double>(S), std::vector<double>(S)};
    for (int k = 0; k < S; ++k) {
      table.first[k] = std::cos(2 * std::numbers::pi * k / S);
      table.second[k] = std::sin(2 * std::numbers::pi * k / S);
    }
    return table;
  }();
  std::vector<LuxTtsFrame> frames;
  // Samples after the last full frame are ignored.
  for (std::size_t start = 0; start + S <= samples.size(); start += S) {
    double mean = 0;
    // A tone of whole cycles sums to zero over a frame, so the mean is the vocoder's added level
    // alone.
    for (int k = 0; k < S; ++k) mean += samples[start + k];
    mean /= S;
    int bestBin = 0;
    double bestMagnitude = 0;
    // Bin 0 would hold the level already removed, and the bins stop below S / 2, so the highest id
    // that can be read is 254.
    for (int bin = 1; bin < S / 2; ++bin) {
      double re = 0, im = 0;
      for (int k = 0; k < S; ++k) {
        // The tables repeat after S entries: bin 3 at k = 200 reads entry 600 % 512 = 88.
        const int phase = (bin * k) % S;
        re += (samples[start + k] - mean) * cosines[phase];
        im -= (samples[start + k] - mean) * sines[phase];
      }
      // The vocoder's tone of amplitude 0.5 reaches 128 here, or 64 when the output is halved,
      // both far above the limit of 10 that separates a tone from rounding noise.
      const double magnitude = std::hypot(re, im);
      if (magnitude > bestMagnitude) bestMagnitude = magnitude, bestBin = bin;
    }
    // A full-scale tone of amplitude a has magnitude a × 256 in its bin.
    frames.push_back({bestMagnitude > 10 ? bestBin - 1 : -1, mean * 4});
  }
  return frames;
}

}  // namespace corvane::standin
