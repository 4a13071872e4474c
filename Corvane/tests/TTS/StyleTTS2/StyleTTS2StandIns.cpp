/*
 * Builds small ONNX graphs for the speech stages that carry their inputs through to the waveform
 * as readable numbers, and decodes those numbers again. Token ids travel two ways, through the
 * text encoder and through the BERT, duration and F0 graphs, and meet as separate channels in the
 * decoder pre-stage. Style values ride along beside them. Channel order and the five-sample
 * pattern are shared agreements: changing one means changing the graph that writes it, the graph
 * that reads it and decodeStyleTTS2Audio together.
 */
#include "Corvane/tests/TTS/StyleTTS2/StyleTTS2StandIns.hpp"

#include <cmath>

#include "Corvane/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTts2ModelNames.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane::standin {

using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

// The Cast operator takes its target type as an integer attribute, hence the conversion from the
// enum.
constexpr auto styleFloatType = static_cast<int64_t>(TensorType::Float);

// Channel `channel` of a [1, C, L] tensor as [1, 1, L].
void styleSliceChannel(OnnxGraph& graph, const std::string& input, int channel, const std::string& output) {
  // Slice ends are exclusive, so channel 1 is the range 1 to 2 and the axis stays with length 1.
  // Deriving the names from the output keeps several slices in one graph apart. The calling graph
  // must itself declare the initializer "axis1".
  const std::string start = output + "_start", end = output + "_end";
  graph.initializer(OnnxTensor::int64s(start, {1}, {channel})).initializer(OnnxTensor::int64s(end, {1}, {channel + 1}));
  graph.node("Slice", {input, start, end, "axis1"}, {output});
}

OnnxGraph styleTextEncoder() {
  OnnxGraph graph("text_encoder");
  graph.input("tokens", TensorType::Int32, {1, "N"})
      .input("input_lengths", TensorType::Int32, {1})
      .input("text_mask", TensorType::Float, {1, "N"})
      .output("text_features", TensorType::Float, {1, 2, "N"})
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}));
  // Concat needs one element type for its inputs, so the integer ids become floats to join the
  // float mask. Unsqueeze then turns [1, N] into [1, 1, N], which makes each input a channel.
  graph.node("Cast", {"tokens"}, {"ids"}).attr("to", styleFloatType);
  graph.node("Unsqueeze", {"ids", "axis1"}, {"idRow"});
  graph.node("Unsqueeze", {"text_mask", "axis1"}, {"maskRow"});
  graph.node("Concat", {"idRow", "maskRow"}, {"text_features"}).attr("axis", int64_t{1});
  return graph;
}

// The token axis is a fixed number here, not a symbol, so inputs must already be padded to exactly
// that length.
OnnxGraph styleBert(int tokenAxis) {
  OnnxGraph graph("bert");
  graph.input("tokens", TensorType::Int32, {1, tokenAxis})
      .input("attention_mask", TensorType::Int32, {1, tokenAxis})
      .output("bert_dur", TensorType::Float, {1, tokenAxis, 2})
      .output("d_en", TensorType::Float, {1, 2, tokenAxis})
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}));
  graph.node("Cast", {"tokens"}, {"ids"}).attr("to", styleFloatType);
  graph.node("Cast", {"attention_mask"}, {"mask"}).attr("to", styleFloatType);
  graph.node("Unsqueeze", {"ids", "axis1"}, {"idRow"});
  graph.node("Unsqueeze", {"mask", "axis1"}, {"maskRow"});
  graph.node("Concat", {"idRow", "maskRow"}, {"d_en"}).attr("axis", int64_t{1});
  // Swaps the last two axes, so both outputs hold the same values: [1, 2, T] for the duration
  // stage and [1, T, 2] for the sampler's embedding.
  graph.node("Transpose", {"d_en"}, {"bert_dur"}).attr("perm", std::vector<int64_t>{0, 2, 1});
  return graph;
}

OnnxGraph styleRefEncoder() {
  OnnxGraph graph("ref_encoder");
  graph.input("mel", TensorType::Float, {1, 1, StyleTTS2Constants::melNMels, "F"})
      .output("ref_s", TensorType::Float, {1, 256})
      .initializer(OnnxTensor::floats("eighths", {1, 256}, std::vector<float>(256, 0.125f)));
  // Without axes the mean runs over the whole tensor, and dropping the dimensions leaves a scalar
  // that broadcasts over the 256 eighths. A mel with mean 0.8 gives 0.1 in every place.
  graph.node("ReduceMean", {"mel"}, {"mean"}).attr("keepdims", int64_t{0});
  graph.node("Mul", {"mean", "eighths"}, {"ref_s"});
  return graph;
}

OnnxGraph styleSampler(int tokenAxis) {
  OnnxGraph graph("fused_diffusion_sampler");
  graph.input("noise_init", TensorType::Float, {1, 1, 256})
      .input("noises_aux", TensorType::Float, {4, 1, 1, 256})
      .input("embedding", TensorType::Float, {1, tokenAxis, "C"})
      .input("features", TensorType::Float, {1, 256})
      .output("s_pred", TensorType::Float, {1, 256})
      .initializer(OnnxTensor::int64s("row", {2}, {1, 256}))
      .initializer(OnnxTensor::int64s("three", {1}, {3}))
      .initializer(OnnxTensor::int64s("four", {1}, {4}))
      .initializer(OnnxTensor::int64s("axis0", {1}, {0}));
  graph.node("Reshape", {"noise_init", "row"}, {"first"});
  // Takes row 3 of the four auxiliary rows, so the result depends on the last step's noise and not
  // on rows 0 to 2. With a feature of 0.1, initial noise of 0.5 and a last row of -0.2, the output
  // is 0.4.
  graph.node("Slice", {"noises_aux", "three", "four", "axis0"}, {"lastStep"});
  graph.node("Reshape", {"lastStep", "row"}, {"last"});
  graph.node("Add", {"features", "first"}, {"partial"});
  graph.node("Add", {"partial", "last"}, {"s_pred"});
  return graph;
}

// Writes the length of each token as logits whose sigmoids add up to a whole number of frames, and
// passes the id and the first style value on in "d" so that later stages can show them.
OnnxGraph styleDurationPredictor() {
  OnnxGraph graph("duration_predictor");
  graph.input("d_en", TensorType::Float, {1, "Cd", "N"})
      .input("s", TensorType::Float, {1, 128})
      .input("text_mask", TensorType::Float, {1, "N"})
      .output("d", TensorType::Float, {1, "N", 2})
      .output("duration_logits", TensorType::Float, {1, "N", 4})
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}))
      .initializer(OnnxTensor::int64s("zero", {1}, {0}))
      .initializer(OnnxTensor::int64s("one", {1}, {1}))
      .initializer(OnnxTensor::int64s("cell", {3}, {1, 1, 1}))
      .initializer(OnnxTensor::floats("nothing", {}, {0.0f}))
      .initializer(OnnxTensor::floats("three", {}, {3.0f}))
      .initializer(OnnxTensor::floats("unit", {}, {1.0f}))
      .initializer(OnnxTensor::floats("steepness", {}, {40.0f}))
      .initializer(OnnxTensor::floats("classes", {1, 1, 4}, {0.5f, 1.5f, 2.5f, 3.5f}));
  styleSliceChannel(graph, "d_en", 0, "idRow");
  graph.node("Transpose", {"idRow"}, {"ids"}).attr("perm", std::vector<int64_t>{0, 2, 1});  // [1, N, 1]
  graph.node("Slice", {"s", "zero", "one", "axis1"}, {"sFirst"});
  graph.node("Reshape", {"sFirst", "cell"}, {"sCell"});
  // The token count is known only at run time, so a column of that length is made by multiplying
  // the ids by zero. Adding the single style value then broadcasts it to every token.
  graph.node("Mul", {"ids", "nothing"}, {"zeros"});
  graph.node("Add", {"zeros", "sCell"}, {"sColumn"});
  graph.node("Concat", {"ids", "sColumn"}, {"d"}).attr("axis", int64_t{2});
  // ONNX requires fmod to be 1 for floating-point input, and the ids are floats by now.
  graph.node("Mod", {"ids", "three"}, {"remainder"}).attr("fmod", int64_t{1});
  graph.node("Add", {"remainder", "unit"}, {"frames"});
  // For id 50 the remainder is 2 and the length 3 frames. The margins are 2.5, 1.5, 0.5 and -0.5,
  // the logits 100, 60, 20 and -20, and the sigmoids practically 1, 1, 1 and 0, which sum to 3.
  // The half steps keep every logit at least 20 away from zero, so rounding cannot tip the sum.
  graph.node("Sub", {"frames", "classes"}, {"margin"});
  graph.node("Mul", {"margin", "steepness"}, {"duration_logits"});
  return graph;
}

OnnxGraph styleF0nHarSource() {
  OnnxGraph graph("fused_f0n_har_source");
  graph.input("en", TensorType::Float, {1, "Cp", "F"})
      .input("s", TensorType::Float, {1, 128})
      .output("f0_curve", TensorType::Float, {1, "F"})
      .output("n_curve", TensorType::Float, {1, "F"})
      .output("source_har", TensorType::Float, {1, 1, "F"})
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}))
      .initializer(OnnxTensor::int64s("flat", {2}, {1, -1}));
  // Channel 0 of "en" carries the ids and channel 1 the style value, in the order the duration
  // graph joined them in "d". The slice already has the [1, 1, F] shape of the output, while the
  // two curves need the channel axis removed.
  styleSliceChannel(graph, "en", 0, "source_har");
  styleSliceChannel(graph, "en", 1, "prosody");
  graph.node("Reshape", {"source_har", "flat"}, {"f0_curve"});
  graph.node("Reshape", {"prosody", "flat"}, {"n_curve"});
  return graph;
}

OnnxGraph styleDecoderPre() {
  OnnxGraph graph("decoder_pre");
  graph.input("asr", TensorType::Float, {1, "Ct", "F"})
      .input("f0_pred", TensorType::Float, {1, "F0"})
      .input("n_pred", TensorType::Float, {1, "Nn"})
      .input("ref", TensorType::Float, {1, 128})
      .output("x_pre", TensorType::Float, {1, 512, "F2"})
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}))
      .initializer(OnnxTensor::int64s("axis3", {1}, {3}))
      .initializer(OnnxTensor::int64s("row", {3}, {1, 1, -1}))
      .initializer(OnnxTensor::int64s("twice", {4}, {1, 1, 1, 2}))
      .initializer(OnnxTensor::int64s("stretched", {3}, {1, 3, -1}))
      .initializer(OnnxTensor::int64s("channels", {6}, {0, 0, 0, 0, 509, 0}));
  styleSliceChannel(graph, "asr", 0, "ids");
  graph.node("Reshape", {"n_pred", "row"}, {"prosody"});
  graph.node("Reshape", {"f0_pred", "row"}, {"pitch"});
  // The joined inputs must agree on the frame count, or Concat fails. The order set here, ids,
  // prosody, pitch, is the one the upsampling graph slices by.
  graph.node("Concat", {"ids", "prosody", "pitch"}, {"three"}).attr("axis", int64_t{1});
  // Doubling goes through an extra last axis so that copies land side by side: frames a, b become
  // a, a, b, b. Tiling the frame axis directly would give a, b, a, b and put the frames out of
  // order.
  graph.node("Unsqueeze", {"three", "axis3"}, {"column"});
  graph.node("Tile", {"column", "twice"}, {"doubled"});
  graph.node("Reshape", {"doubled", "stretched"}, {"halfFrames"});
  // The pad list holds the starts of the three axes and then their ends, so 509 zero channels
  // follow the 3 real ones and make up 512.
  graph.node("Pad", {"halfFrames", "channels"}, {"x_pre"});
  return graph;
}

// Turns each half frame into five numbers and repeats them to fill a block. With 150 samples to a
// block the pattern is tiled 30 times; the block size has to stay a multiple of 5, or blocks come
// out shorter than the step the decoder function takes.
OnnxGraph styleDecoderUpsample() {
  OnnxGraph graph("decoder_upsample");
  graph.input("x_pre", TensorType::Float, {1, 512, "F2"})
      .input("ref", TensorType::Float, {1, 128})
      .input("har_source", TensorType::Float, {1, 1, "H"})
      .output("waveform", TensorType::Float, {1, "S"})
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}))
      .initializer(OnnxTensor::int64s("axis3", {1}, {3}))
      .initializer(OnnxTensor::int64s("zero", {1}, {0}))
      .initializer(OnnxTensor::int64s("one", {1}, {1}))
      .initializer(OnnxTensor::int64s("cell", {3}, {1, 1, 1}))
      .initializer(OnnxTensor::int64s("block", {4}, {1, 1, 1, styleTTS2BlockSamples / 5}))
      .initializer(OnnxTensor::int64s("flat", {2}, {1, -1}))
      .initializer(OnnxTensor::floats("unit", {}, {1.0f}))
      .initializer(OnnxTensor::floats("level", {}, {1.0f / 256}))
      .initializer(OnnxTensor::floats("nothing", {}, {0.0f}));
  styleSliceChannel(graph, "x_pre", 0, "ids");
  styleSliceChannel(graph, "x_pre", 1, "prosody");
  styleSliceChannel(graph, "x_pre", 2, "pitch");
  // Counting from one keeps id 0 apart from silence, and the division by 256 keeps ids up to 255
  // within 1.0. Id 50 becomes 51 / 256 = 0.19921875, which a float holds exactly.
  graph.node("Add", {"ids", "unit"}, {"idsFromOne"});
  graph.node("Mul", {"idsFromOne", "level"}, {"idLevel"});
  graph.node("Add", {"pitch", "unit"}, {"pitchFromOne"});
  graph.node("Mul", {"pitchFromOne", "level"}, {"pitchLevel"});
  graph.node("Slice", {"ref", "zero", "one", "axis1"}, {"refFirst"});
  graph.node("Reshape", {"refFirst", "cell"}, {"refCell"});
  // Serves twice: as the base that spreads the single reference value over all half frames, and as
  // the zero that closes the pattern.
  graph.node("Mul", {"ids", "nothing"}, {"zeros"});
  graph.node("Add", {"zeros", "refCell"}, {"acoustic"});
  graph.node("Unsqueeze", {"idLevel", "axis3"}, {"a"});
  graph.node("Unsqueeze", {"prosody", "axis3"}, {"b"});
  graph.node("Unsqueeze", {"acoustic", "axis3"}, {"c"});
  graph.node("Unsqueeze", {"pitchLevel", "axis3"}, {"d"});
  graph.node("Unsqueeze", {"zeros", "axis3"}, {"e"});
  // Joining on the last axis sets the order of the samples within a block, the order in which
  // decodeStyleTTS2Audio reads them.
  graph.node("Concat", {"a", "b", "c", "d", "e"}, {"pattern"}).attr("axis", int64_t{3});
  graph.node("Tile", {"pattern", "block"}, {"blocks"});
  // Flattening [1, 1, 2F, 150] keeps the blocks in time order, so an acoustic frame yields 300
  // samples.
  graph.node("Reshape", {"blocks", "flat"}, {"waveform"});
  return graph;
}

}  // namespace

OnnxGraph styleTTS2StageGraph(StyleTTS2Stage stage, int tokenAxis) {
  switch (stage) {
    case StyleTTS2Stage::textEncoder:
      return styleTextEncoder();
    case StyleTTS2Stage::bert:
      return styleBert(tokenAxis);
    case StyleTTS2Stage::refEncoder:
      return styleRefEncoder();
    case StyleTTS2Stage::fusedDiffusionSampler:
      return styleSampler(tokenAxis);
    case StyleTTS2Stage::durationPredictor:
      return styleDurationPredictor();
    case StyleTTS2Stage::fusedF0nHarSource:
      return styleF0nHarSource();
    case StyleTTS2Stage::decoderPre:
      return styleDecoderPre();
    case StyleTTS2Stage::decoderUpsample:
      return styleDecoderUpsample();
  }
  // Reached only by a value outside the enum. With no default case, a compiler can warn when a new
  // stage is not handled.
  return OnnxGraph("unknown");
}

std::filesystem::path writeStyleTTS2Models(const std::filesystem::path& folder, bool withBuckets) {
  namespace Names = ModelNames::StyleTTS2;
  using vesk::testing::writeCompiledModel;
  // The default models leave out the token axis argument, so BERT and the sampler are built for 57
  // tokens.
  writeCompiledModel(folder / Names::textEncoderFile, styleTTS2StageGraph(StyleTTS2Stage::textEncoder));
  writeCompiledModel(folder / Names::bertFile, styleTTS2StageGraph(StyleTTS2Stage::bert));
  writeCompiledModel(folder / Names::refEncoderFile, styleTTS2StageGraph(StyleTTS2Stage::refEncoder));
  writeCompiledModel(folder / Names::fusedDiffusionSamplerFile,
                     styleTTS2StageGraph(StyleTTS2Stage::fusedDiffusionSampler));
  writeCompiledModel(folder / Names::durationPredictorFile, styleTTS2StageGraph(StyleTTS2Stage::durationPredictor));
  writeCompiledModel(folder / Names::fusedF0nHarSourceFile, styleTTS2StageGraph(StyleTTS2Stage::fusedF0nHarSource));
  writeCompiledModel(folder / Names::decoderPreFile, styleTTS2StageGraph(StyleTTS2Stage::decoderPre));
  writeCompiledModel(folder / Names::decoderUpsampleFile, styleTTS2StageGraph(StyleTTS2Stage::decoderUpsample));
  if (withBuckets) {
    for (int bucket : StyleTTS2Constants::bucketTokenSizes) {
      // Bucket 64 gives the ending "_t64.mlmodelc". BERT and the sampler are the graphs with a
      // fixed token axis, so they are the ones written per bucket.
      const std::string t = "_t" + std::to_string(bucket) + ".mlmodelc";
      writeCompiledModel(folder / (Names::bert + t), styleTTS2StageGraph(StyleTTS2Stage::bert, bucket));
      writeCompiledModel(folder / (Names::fusedDiffusionSampler + t),
                         styleTTS2StageGraph(StyleTTS2Stage::fusedDiffusionSampler, bucket));
    }
  }
  return folder;
}

// Reads the first four samples of each block, so the audio must begin on a block boundary and keep
// its original level. Rounding absorbs errors below half a step of 1/256, which covers 16-bit
// storage.
std::vector<StyleTTS2Block> decodeStyleTTS2Audio(const std::vector<float>& samples) {
  std::vector<StyleTTS2Block> blocks;
  // A block counts once four of its samples exist: 304 samples give three blocks, 303 give two.
  // Adding to start, not subtracting from the size, keeps empty input from wrapping around.
  for (std::size_t start = 0; start + 3 < samples.size(); start += styleTTS2BlockSamples)
    blocks.push_back({static_cast<int>(std::lround(samples[start] * 256)) - 1, samples[start + 1], samples[start + 2],
                      static_cast<int>(std::lround(samples[start + 3] * 256)) - 1});
  return blocks;
}

// Neighbouring tokens with the same id cannot be told apart and merge into one run with their
// lengths added.
std::vector<std::pair<int, int>> styleTTS2Runs(const std::vector<StyleTTS2Block>& blocks) {
  std::vector<std::pair<int, int>> runs;
  for (const StyleTTS2Block& block : blocks) {
    // A new run starts at zero because the increment below counts the current block in both cases.
    if (runs.empty() || runs.back().first != block.id) runs.push_back({block.id, 0});
    ++runs.back().second;
  }
  // Two blocks make a frame, rounded up: 6 blocks are 3 frames, and 5 blocks after a cut are still
  // 3.
  for (auto& run : runs) run.second = (run.second + 1) / 2;  // a last block cut short counts as its frame
  return runs;
}

}  // namespace corvane::standin
