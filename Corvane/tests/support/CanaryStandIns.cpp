/*
 * Builds ONNX graphs that carry a number from the loudness of the audio through to a token, so
 * that a transcription can be predicted exactly. The preprocessor and encoder reduce the samples
 * to one whole number per encoder frame, the decoder picks one run of equal numbers according to
 * how many positions are filled, and the projection turns its answer into logits. The graphs share
 * conventions: row or column 0 holds the payload and the rest is zero padding. The remaining
 * functions write the models with a matching vocabulary and produce marker audio together with the
 * text it should give.
 */
#include "Corvane/tests/support/CanaryStandIns.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "Corvane/ASR/Canary/CanaryModels.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane::standin::canary {

using namespace vesk::testing;
namespace fs = std::filesystem;

namespace {

// 188 frames of 8 preprocessor frames are 1504, which is 1501 plus the 3 frames of padding the
// encoder adds.
constexpr int64_t canaryFrames = 188;
constexpr int64_t canaryHidden = 1024;

// Adds a one-dimensional int64 constant, even for a single value, because Slice, Pad and Reshape
// take their bounds and shapes as vectors.
void canaryInts(OnnxGraph& graph, const std::string& name, std::vector<int64_t> values) {
  const auto size = static_cast<int64_t>(values.size());
  graph.initializer(OnnxTensor::int64s(name, {size}, values));
}

// Adds a constant without dimensions, which broadcasts against a tensor without changing its rank.
void canaryFloat(OnnxGraph& graph, const std::string& name, float value) {
  graph.initializer(OnnxTensor::floats(name, {}, {value}));
}

}  // namespace

OnnxGraph preprocessorGraph() {
  OnnxGraph graph("canary_preprocessor");
  graph.input("audio_signal", TensorType::Float, {1, 240000})
      .input("audio_length", TensorType::Int32, {1})
      .output("processed", TensorType::Float, {1, 128, 1501})
      .output("processed_length", TensorType::Int32, {1});
  // 1500 blocks of 160 samples make up the 240000 samples of a window.
  canaryInts(graph, "blocks", {1, 1500, 160});
  // ONNX lists the padding before each axis first, then the padding after each axis. This one
  // appends a single zero frame, 1500 to 1501; "padRows" below appends 127 zero rows to the one
  // real row.
  canaryInts(graph, "padFrame", {0, 0, 0, 1});
  canaryInts(graph, "row", {1, 1, 1501});
  canaryInts(graph, "padRows", {0, 0, 0, 0, 127, 0});
  graph.initializer(OnnxTensor::int32s("hop", {1}, {160}));
  graph.node("Reshape", {"audio_signal", "blocks"}, {"blocked"});
  graph.node("ReduceMean", {"blocked"}, {"means"}).attr("axes", std::vector<int64_t>{2}).attr("keepdims", 0);
  graph.node("Pad", {"means", "padFrame"}, {"padded"});
  graph.node("Reshape", {"padded", "row"}, {"row0"});
  graph.node("Pad", {"row0", "padRows"}, {"processed"});
  // Integer division: 240000 / 160 = 1500, so the appended zero frame is not counted as valid.
  graph.node("Div", {"audio_length", "hop"}, {"processed_length"});
  return graph;
}

OnnxGraph encoderGraph(const ModelOptions& options) {
  OnnxGraph graph("canary_encoder");
  graph.input("features", TensorType::Float, {1, 128, 1501})
      .input("features_length", TensorType::Int32, {1})
      .output("encoder", options.encoderFloat16 ? TensorType::Float16 : TensorType::Float,
              {1, canaryHidden, canaryFrames});
  if (!options.encoderWithoutLength) graph.output("encoder_length", TensorType::Int32, {1});
  canaryInts(graph, "zero1", {0});
  canaryInts(graph, "one1", {1});
  canaryInts(graph, "padFrames", {0, 0, 0, 0, 0, 3});
  canaryInts(graph, "blocks", {1, 1, canaryFrames, 8});
  canaryInts(graph, "padHidden", {0, 0, 0, 0, canaryHidden - 1, 0});
  canaryFloat(graph, "hundred", 100.0f);
  graph.initializer(OnnxTensor::int32s("seven", {1}, {7})).initializer(OnnxTensor::int32s("eight", {1}, {8}));
  graph.node("Slice", {"features", "zero1", "one1", "one1"}, {"row0"});
  graph.node("Pad", {"row0", "padFrames"}, {"padded"});
  graph.node("Reshape", {"padded", "blocks"}, {"blocked"});
  graph.node("ReduceMean", {"blocked"}, {"means"}).attr("axes", std::vector<int64_t>{3}).attr("keepdims", 0);
  graph.node("Mul", {"means", "hundred"}, {"scaled"});
  // Averaging leaves small floating-point errors. Rounding restores whole numbers, which the
  // decoder needs because it compares neighbouring frames for exact equality.
  graph.node("Round", {"scaled"}, {"markers"});
  // The graph's output must be called "encoder" in both variants, so the 32-bit result takes
  // another name when a cast follows. Whole numbers up to 99 survive the cast to 16 bits exactly.
  graph.node("Pad", {"markers", "padHidden"}, {options.encoderFloat16 ? "encoder32" : "encoder"});
  if (options.encoderFloat16)
    graph.node("Cast", {"encoder32"}, {"encoder"}).attr("to", static_cast<int64_t>(TensorType::Float16));
  if (!options.encoderWithoutLength) {
    // Adding 7 before the integer division rounds up: 1500 + 7 = 1507, and 1507 / 8 = 188.
    graph.node("Add", {"features_length", "seven"}, {"roundedUp"});
    graph.node("Div", {"roundedUp", "eight"}, {"encoder_length"});
  }
  return graph;
}

OnnxGraph decoderGraph(const ModelOptions& options) {
  const int64_t positions = options.decoderPositions;
  OnnxGraph graph("canary_decoder");
  graph.input("input_ids", TensorType::Int32, {1, positions})
      .input("decoder_mask", TensorType::Float, {1, positions})
      .input("encoder_embeddings", TensorType::Float, {1, canaryFrames, canaryHidden})
      .input("encoder_mask", TensorType::Float, {1, canaryFrames})
      .output("decoder", TensorType::Float, {1, positions, canaryHidden});
  canaryInts(graph, "zero1", {0});
  canaryInts(graph, "one1", {1});
  canaryInts(graph, "ten1", {10});
  canaryInts(graph, "minusOne1", {-1});
  canaryInts(graph, "column", {1, positions, 1});
  canaryInts(graph, "padHidden", {0, 0, 0, 0, 0, canaryHidden - 1});
  graph.initializer(OnnxTensor::int32s("prompt", {1, 10}, {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13}));
  graph.initializer(OnnxTensor::int64s("depth", {}, {positions}));
  graph.initializer(OnnxTensor::floats("offOn", {2}, {0.0f, 1.0f}));
  // Stands before the first frame as its predecessor. Markers are never negative, so a marker in
  // frame 0 still counts as a change.
  graph.initializer(OnnxTensor::floats("noMarker", {1}, {-1.0f}));
  graph.initializer(OnnxTensor::floats("zeroVector", {1}, {0.0f}));
  canaryFloat(graph, "zero", 0.0f);
  canaryFloat(graph, "one", 1.0f);
  canaryFloat(graph, "nine", 9.0f);
  canaryFloat(graph, "firstWord", static_cast<float>(firstWordToken));
  canaryFloat(graph, "end", 3.0f);
  canaryFloat(graph, "promptError", static_cast<float>(promptErrorToken));
  canaryFloat(graph, "positionError", static_cast<float>(positionErrorToken));

  // Filled positions and the prompt.
  graph.node("ReduceSum", {"decoder_mask"}, {"filled"}).attr("keepdims", 0);
  graph.node("Slice", {"input_ids", "zero1", "ten1", "one1"}, {"head"});
  graph.node("Equal", {"head", "prompt"}, {"same"});
  graph.node("Cast", {"same"}, {"sameF"}).attr("to", static_cast<int64_t>(TensorType::Float));
  // The minimum of the ten 0/1 comparisons is 1 only when all ten ids match.
  graph.node("ReduceMin", {"sameF"}, {"promptOk"}).attr("keepdims", 0);

  // Runs of equal markers among the valid frames.
  graph.node("Slice", {"encoder_embeddings", "zero1", "one1", "minusOne1"}, {"markerColumn"});
  graph.node("Reshape", {"markerColumn", "minusOne1"}, {"rawMarkers"});
  graph.node("Reshape", {"encoder_mask", "minusOne1"}, {"valid"});
  // Frames outside the mask become 0 and so cannot start a run, whatever the encoder put there.
  graph.node("Mul", {"rawMarkers", "valid"}, {"markers"});
  graph.node("Shape", {"markers"}, {"frameCount"});
  // Prepending one value and cutting back to the frame count shifts the markers right by one. For
  // markers 0 5 5 0 5 the previous values are -1 0 5 5 0.
  graph.node("Concat", {"noMarker", "markers"}, {"shifted"}).attr("axis", 0);
  graph.node("Slice", {"shifted", "zero1", "frameCount", "zero1"}, {"previous"});
  graph.node("Equal", {"markers", "previous"}, {"repeatsFlag"});
  graph.node("Not", {"repeatsFlag"}, {"changes"});
  graph.node("Greater", {"markers", "zero"}, {"voiced"});
  // A fall to silence is a change too, so a run starts only where the new value is above 0. In the
  // example the onsets are 0 1 0 0 1 and the running sum below is 0 1 1 1 2.
  graph.node("And", {"changes", "voiced"}, {"onsetFlag"});
  graph.node("Cast", {"onsetFlag"}, {"onset"}).attr("to", static_cast<int64_t>(TensorType::Float));
  graph.node("CumSum", {"onset", "zero1"}, {"runIndex"});
  // With the ten prompt ids filled in, 10 - 9 = 1 asks for the first run; each further token moves
  // on by one.
  graph.node("Sub", {"filled", "nine"}, {"wanted"});  // the (n − 10)-th run, counted from 1
  graph.node("Equal", {"runIndex", "wanted"}, {"atRunFlag"});
  graph.node("Cast", {"atRunFlag"}, {"atRun"}).attr("to", static_cast<int64_t>(TensorType::Float));
  // The run index keeps its value until the next onset, so several frames can match. Multiplying
  // by the onsets leaves just the frame where the run begins.
  graph.node("Mul", {"onset", "atRun"}, {"select"});
  graph.node("Concat", {"zeroVector", "select"}, {"selectOrNone"}).attr("axis", 0);
  graph.node("ReduceMax", {"selectOrNone"}, {"found"}).attr("keepdims", 0);
  // Without a match ArgMax still returns 0. The token made from that frame is dropped below, where
  // "hasRun" selects the end token.
  graph.node("ArgMax", {"select"}, {"where"}).attr("axis", 0).attr("keepdims", 0);
  graph.node("Gather", {"markers", "where"}, {"marker"}).attr("axis", 0);
  graph.node("Add", {"marker", "firstWord"}, {"wordToken"});
  graph.node("Greater", {"found", "zero"}, {"hasRun"});
  graph.node("Where", {"hasRun", "wordToken", "end"}, {"answer"});
  graph.node("Greater", {"promptOk", "zero"}, {"promptHolds"});
  // A wrong prompt overrides the answer, so it surfaces as a visible word in the transcript.
  graph.node("Where", {"promptHolds", "answer", "promptError"}, {"token"});

  // The token at the last filled position, the position error everywhere else.
  graph.node("Sub", {"filled", "one"}, {"lastF"});
  graph.node("Cast", {"lastF"}, {"lastScalar"}).attr("to", static_cast<int64_t>(TensorType::Int64));
  graph.node("Reshape", {"lastScalar", "one1"}, {"last"});
  graph.node("OneHot", {"last", "depth", "offOn"}, {"atLast"}).attr("axis", -1);
  // Adding the difference at one position and then the error token everywhere avoids a scatter.
  // For token 1005 the last filled position gets 954 + 51 = 1005 and the others get 0 + 51.
  graph.node("Sub", {"token", "positionError"}, {"lift"});
  graph.node("Mul", {"atLast", "lift"}, {"lifted"});
  graph.node("Add", {"lifted", "positionError"}, {"perPosition"});
  graph.node("Reshape", {"perPosition", "column"}, {"column3"});
  graph.node("Pad", {"column3", "padHidden"}, {"decoder"});
  return graph;
}

// Reads the token number from the first hidden value and sets that one logit to 1, so an argmax
// over the logits returns the decoder's answer unchanged.
OnnxGraph projectionGraph() {
  OnnxGraph graph("canary_projection");
  graph.input("hidden", TensorType::Float, {1, canaryHidden}).output("logits", TensorType::Float, {1, 16384});
  canaryInts(graph, "zero1", {0});
  canaryInts(graph, "one1", {1});
  canaryInts(graph, "shape", {1, 16384});
  graph.initializer(OnnxTensor::int64s("vocabulary", {}, {16384}));
  graph.initializer(OnnxTensor::floats("offOn", {2}, {0.0f, 1.0f}));
  graph.node("Slice", {"hidden", "zero1", "one1", "one1"}, {"first"});
  graph.node("Cast", {"first"}, {"index"}).attr("to", static_cast<int64_t>(TensorType::Int64));
  graph.node("OneHot", {"index", "vocabulary", "offOn"}, {"oneHot"}).attr("axis", -1);
  graph.node("Reshape", {"oneHot", "shape"}, {"logits"});
  return graph;
}

// File names come from the bundle plan of the given precision, so they follow the loader's own
// list. The options affect just the encoder and the decoder.
fs::path writeBundle(const fs::path& folder, CanaryPrecision precision, const ModelOptions& options) {
  fs::create_directories(folder);
  const auto plan = CanaryModels::bundlePlan(precision);
  writeCompiledModel(folder / plan.file("Preprocessor").path, preprocessorGraph());
  writeCompiledModel(folder / plan.file("Encoder").path, encoderGraph(options));
  writeCompiledModel(folder / plan.file("Decoder").path, decoderGraph(options));
  writeCompiledModel(folder / plan.file("Projection").path, projectionGraph());
  nlohmann::json vocabulary = nlohmann::json::object();
  for (const auto& [id, piece] : std::vector<std::pair<int, std::string>>{{3, "<|endoftext|>"},
                                                                          {4, "<|startoftranscript|>"},
                                                                          {promptErrorToken, "\u2581PROMPTERROR"},
                                                                          {positionErrorToken, "\u2581POSITIONERROR"},
                                                                          {firstWordToken + tagMarker, "<|nospeech|>"}})
    vocabulary[std::to_string(id)] = piece;
  // Covers markers 1 to 97. Token 1098 is left without a piece on purpose, and 1099 received its
  // tag above.
  for (int k = 1; k < unknownMarker; ++k)
    vocabulary[std::to_string(firstWordToken + k)] = "\u2581m" + std::to_string(k);
  std::ofstream(folder / "vocab.json") << vocabulary.dump();
  return folder;
}

// Each marker overwrites its frame and is cut off at the end of the audio. Frame 2 with value 5
// sets samples 2560 to 3839 to 0.05. Frames must not be negative.
std::vector<float> audio(int64_t sampleCount, const std::vector<Marker>& markers) {
  std::vector<float> samples(static_cast<std::size_t>(sampleCount), 0.0f);
  for (const Marker& marker : markers)
    for (int64_t i = marker.frame * markerSamples; i < (marker.frame + 1) * markerSamples && i < sampleCount; ++i)
      samples[static_cast<std::size_t>(i)] = 0.01f * static_cast<float>(marker.value);
  return samples;
}

// The spacing must be positive or the loop would not end. A frame left out does not use up a
// value, so the numbering has no gap.
std::vector<Marker> markerSequence(int64_t first, int64_t end, int64_t spacing) {
  std::vector<Marker> markers;
  int value = 0;
  for (int64_t frame = first; frame < end; frame += spacing) {
    // A window's last frame holds only half a frame of its audio.
    if (frame % 150 == 37 && frame > 150) continue;
    // Steps 0 to 1, 59 to 60 and 60 back to 1, so neighbouring markers differ and stay separate
    // runs even at a spacing of 1.
    value = value % 60 + 1;
    markers.push_back({frame, value});
  }
  return markers;
}

std::string expectedText(const std::vector<Marker>& markers) {
  std::string text;
  for (const Marker& marker : markers) text += (text.empty() ? "m" : " m") + std::to_string(marker.value);
  return text;
}

}  // namespace corvane::standin::canary
