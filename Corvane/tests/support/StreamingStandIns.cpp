/*
 * Builds small ONNX graphs that play the part of streaming speech recognition models and writes
 * them to disk as bundles with a vocabulary and, for some, metadata. Input is made of tones:
 * addTone puts energy into one mel band, the encoder graphs pool the mel frames into band levels
 * plus a counter row, and the decision graphs turn the loudest band into a token id, which the
 * vocabulary maps to a piece. The decoder's output or the fed token tells the decision what was
 * last emitted, so that a frame can answer blank once its token is out.
 */
#include "Corvane/tests/support/StreamingStandIns.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>

#include "Corvane/Shared/AudioMelSpectrogram.hpp"
#include "platform/ml/MLModelError.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane::standin::streaming {

using vesk::testing::Dim;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

constexpr int64_t toneBands = 128;
// A frame whose loudest band lies under this level counts as silent. chooseToken and failOnBand
// both compare with it, so they agree on which frames hold a tone.
constexpr float silenceLevel = -5.0f;

// A rank-0 initializer broadcasts, so one value serves tensors of [1, 1, 1] and [1, K, 1] alike.
// Names must be unique within a graph, hence the prefixes the helpers below put before theirs.
void constant(OnnxGraph& graph, const std::string& name, float value) {
  graph.initializer(OnnxTensor::floats(name, {}, {value}));
}

void sliceAxis(OnnxGraph& graph, const std::string& input, int64_t axis, int64_t begin, int64_t end,
               const std::string& output) {
  // Naming the bounds after the output lets one graph hold several slices. `end` is exclusive, and
  // a value beyond the axis is clamped to its length, which is how the encoders slice to the end
  // of an axis of unknown size.
  const std::string p = output + "_";
  graph.initializer(OnnxTensor::int64s(p + "starts", {1}, {begin}))
      .initializer(OnnxTensor::int64s(p + "ends", {1}, {end}))
      .initializer(OnnxTensor::int64s(p + "axes", {1}, {axis}));
  graph.node("Slice", {input, p + "starts", p + "ends", p + "axes"}, {output});
}

void castTo(OnnxGraph& graph, const std::string& input, TensorType type, const std::string& output) {
  graph.node("Cast", {input}, {output}).attr("to", static_cast<int64_t>(type));
}

// The joint's decision: from the band levels [1, 128, 1] (or [1, K, 128] with
// `bandAxis` 2), the encoder's chunk counter [1, 1, 1] (or [1, K, 1]) and the token the
// decoder was last fed [1, 1, 1], the chosen token or the blank as a float [1, 1, 1]
// (or [1, K, 1]).
void chooseToken(OnnxGraph& graph, const std::string& bands, const std::string& counter, const std::string& lastFed,
                 float blank, std::optional<float> eouToken, float failureRate, const std::string& chosen,
                 int64_t bandAxis = 1) {
  // The prefix is fixed, so a graph can take this decision once; a second call would define the
  // same names again.
  const std::string p = "choice_";
  constant(graph, p + "silence", silenceLevel);
  constant(graph, p + "probeBand", probeBand);
  constant(graph, p + "probeBase", probeTokenBase);
  constant(graph, p + "repeatBand", repeatBand);
  constant(graph, p + "flakyBand", flakyBand);
  constant(graph, p + "blank", blank);
  // Keeping the reduced axis leaves [1, 1, 1] or [1, K, 1], which lines up with the counter and
  // the last fed token in the comparisons below.
  graph.node("ReduceMax", {bands}, {p + "loudest"}).attr("axes", std::vector<int64_t>{bandAxis}).attr("keepdims", 1);
  graph.node("ArgMax", {bands}, {p + "bandIndex"}).attr("axis", bandAxis).attr("keepdims", 1);
  // The whole decision is made in float, because the counter arrives in a float encoder row; ids
  // this small are exact in float, so Equal is reliable.
  castTo(graph, p + "bandIndex", TensorType::Float, p + "band");
  graph.node("Less", {p + "loudest", p + "silence"}, {p + "silent"});
  graph.node("Equal", {p + "band", p + "probeBand"}, {p + "isProbe"});
  // The probe tone makes the counter visible as a token: with a counter of 3 the result is
  // probeTokenBase + 3. Any other band is its own token, so a loudest band of 7 gives token 7.
  graph.node("Add", {counter, p + "probeBase"}, {p + "probeToken"});
  graph.node("Where", {p + "isProbe", p + "probeToken", p + "band"}, {p + "token1"});
  std::string token = p + "token1";
  // Only models with an end-of-utterance token map eouBand to it. Without one the band keeps its
  // own index, like an ordinary tone.
  if (eouToken) {
    constant(graph, p + "eouBand", eouBand);
    constant(graph, p + "eouToken", *eouToken);
    graph.node("Equal", {p + "band", p + "eouBand"}, {p + "isEou"});
    graph.node("Where", {p + "isEou", p + "eouToken", token}, {p + "token2"});
    token = p + "token2";
  }
  // The repeat band is exempt from the last-token check below, so it answers with its token
  // however often the same frame is asked.
  graph.node("Equal", {p + "band", p + "repeatBand"}, {p + "isRepeat"});
  graph.node("Not", {p + "isRepeat"}, {p + "notRepeat"});
  // A greedy decoder asks about one frame until it gets a blank. With band 7 the first answer is
  // 7; once 7 has been fed, the second is blank and the frame is done. The resolved token is
  // compared, not the band, so a probe heard in the next chunk is new: its counter has moved on.
  graph.node("Equal", {token, lastFed}, {p + "fed"});
  graph.node("And", {p + "fed", p + "notRepeat"}, {p + "alreadyFed"});
  graph.node("Equal", {p + "band", p + "flakyBand"}, {p + "isFlaky"});
  // Blank overrules the token for silence, for a token just fed and for the flaky band, which thus
  // never yields text and can show itself only by failing.
  graph.node("Or", {p + "silent", p + "alreadyFed"}, {p + "blank1"});
  graph.node("Or", {p + "blank1", p + "isFlaky"}, {p + "isBlank"});
  // Without failures the random nodes are left out entirely, which also keeps this path usable for
  // K frames at once.
  if (failureRate <= 0) {
    graph.node("Where", {p + "isBlank", p + "blank", token}, {chosen});
    return;
  }
  // A failing draw gathers past the end of a one-element tensor: a runtime error.
  graph.node("Where", {p + "isBlank", p + "blank", token}, {p + "decided"});
  constant(graph, p + "rate", failureRate);
  constant(graph, p + "outside", 5.0f);
  constant(graph, p + "inside", 0.0f);
  constant(graph, p + "zero", 0.0f);
  graph.initializer(OnnxTensor::floats(p + "cell", {1}, {1.0f})).initializer(OnnxTensor::int64s(p + "flat", {1}, {1}));
  // The draw takes its shape and type from `loudest` and lies between 0 and 1, so a rate of 0.25
  // fails about a quarter of the runs that hear the flaky band.
  graph.node("RandomUniformLike", {p + "loudest"}, {p + "draw"}).attr("seed", 7.0f);
  graph.node("Less", {p + "draw", p + "rate"}, {p + "unlucky"});
  // The arg max of a silent frame still names some band, so the level is checked too before a run
  // may fail.
  graph.node("Not", {p + "silent"}, {p + "heard"});
  graph.node("And", {p + "isFlaky", p + "heard"}, {p + "flakyHeard"});
  graph.node("And", {p + "flakyHeard", p + "unlucky"}, {p + "fails"});
  graph.node("Where", {p + "fails", p + "outside", p + "inside"}, {p + "indexF"});
  castTo(graph, p + "indexF", TensorType::Int64, p + "index3");
  // The index is reshaped to exactly one element, so this branch works for a single frame only;
  // the graph that judges a window of frames passes a rate of 0.
  graph.node("Reshape", {p + "index3", p + "flat"}, {p + "index"});
  graph.node("Gather", {p + "cell", p + "index"}, {p + "picked"});
  // On a lucky draw the gathered 1 becomes 0 and leaves the decision unchanged. Adding it still
  // matters: it makes the output depend on the Gather, which could otherwise be dropped along with
  // its error.
  graph.node("Mul", {p + "picked", p + "zero"}, {p + "nothing"});
  graph.node("Add", {p + "decided", p + "nothing"}, {chosen});
}

// A [1, 129, T] encoder output: max-pooled band levels, then a row holding the chunk
// counter (the cache length before this chunk).
void pooledFrames(OnnxGraph& graph, const std::string& mel, int melFramesPerFrame, const std::string& cacheLength,
                  bool silent, const std::string& encoded) {
  // Callers slice the rows apart again by position: rows 0 to 127 are the bands and row 128 is the
  // counter.
  const std::string p = "pool_";
  constant(graph, p + "zero", 0.0f);
  graph.initializer(OnnxTensor::int64s(p + "scalar3", {3}, {1, 1, 1}));
  // Kernel and stride are equal, so windows do not overlap and leftover mel frames are dropped: 16
  // mel frames at 8 per output frame give 2. Taking the maximum keeps a tone that fills only part
  // of its window.
  graph.node("MaxPool", {mel}, {p + "pooled"})
      .attr("kernel_shape", std::vector<int64_t>{melFramesPerFrame})
      .attr("strides", std::vector<int64_t>{melFramesPerFrame});
  castTo(graph, cacheLength, TensorType::Float, p + "lengthF");
  graph.node("Reshape", {p + "lengthF", p + "scalar3"}, {p + "length3"});
  // The number of frames is known only at run time, so the counter row borrows its shape from the
  // pooled frames: one row is reduced out, zeroed, and the counter is added to every frame in it.
  graph.node("ReduceMax", {p + "pooled"}, {p + "row"}).attr("axes", std::vector<int64_t>{1}).attr("keepdims", 1);
  graph.node("Mul", {p + "row", p + "zero"}, {p + "zeroRow"});
  graph.node("Add", {p + "zeroRow", p + "length3"}, {p + "counterRow"});
  graph.node("Concat", {p + "pooled", p + "counterRow"}, {silent ? p + "frames" : encoded}).attr("axis", 1);
  // Zeroing clears the counter row as well. Such a frame is not silent to chooseToken, since a
  // level of 0 lies above silenceLevel.
  if (silent) graph.node("Mul", {p + "frames", p + "zero"}, {encoded});
}

// Adding one per run turns the returned cache length into a chunk counter: starting from 0, the
// chunks see 0, 1, 2, provided the caller passes each result back in.
void countUp(OnnxGraph& graph, const std::string& length, const std::string& output) {
  graph.initializer(OnnxTensor::int32s("count_one", {1}, {1}));
  graph.node("Add", {length, "count_one"}, {output});
}

// The token fed [1, 1] Int32 as a float [1, 1, 1].
void fedToken(OnnxGraph& graph, const std::string& targets, const std::string& token3) {
  graph.initializer(OnnxTensor::int64s("fed_scalar3", {3}, {1, 1, 1}));
  castTo(graph, targets, TensorType::Float, "fed_tokenF");
  graph.node("Reshape", {"fed_tokenF", "fed_scalar3"}, {token3});
}

// h_out = h_in + `step`; c_out = the fed token everywhere.
void lstmState(OnnxGraph& graph, const std::string& token3, float step) {
  // `h_out` counts decoder runs in units of `step`, so a state that was not carried over, or was
  // carried over once too often, shows in its values.
  constant(graph, "lstm_step", step);
  constant(graph, "lstm_zero", 0.0f);
  graph.node("Add", {"h_in", "lstm_step"}, {"h_out"});
  // Multiplying by zero keeps the shape of `c_in` without naming its size, which some callers
  // declare only symbolically.
  graph.node("Mul", {"c_in", "lstm_zero"}, {"lstm_cleared"});
  graph.node("Add", {"lstm_cleared", token3}, {"c_out"});
}

void writeVocabulary(const std::filesystem::path& path, const std::map<int, std::string>& pieces) {
  nlohmann::json vocabulary = nlohmann::json::object();
  // JSON object keys are strings, so id 7 is stored under "7".
  for (const auto& [id, piece] : pieces) vocabulary[std::to_string(id)] = piece;
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // model loader can open it.
  std::ofstream(path) << vocabulary.dump();
}

constexpr int64_t eouHidden = 640;
// Blank and end-of-utterance ids are floats because chooseToken compares and selects in float; the
// graphs cast the result back to Int32.
constexpr float eouBlank = 1026;
constexpr float eouToken = 1024;

OnnxGraph eouEncoderGraph(int melFramesPerFrame, const ModelOptions& options) {
  OnnxGraph graph("streaming_encoder");
  graph.input("audio_signal", TensorType::Float, {1, toneBands, "frames"})
      .input("audio_length", TensorType::Int32, {1})
      .input("pre_cache", TensorType::Float, {1, toneBands, "pre"})
      .input("cache_last_channel", TensorType::Float, {17, 1, 70, 512})
      .input("cache_last_time", TensorType::Float, {17, 1, 512, 8})
      .input("cache_last_channel_len", TensorType::Int32, {1});
  // Leaving out the declaration is enough to make a model that lacks this output: the node that
  // computes it stays, but its value is not exposed. The time cache below works the same way.
  if (!options.withoutEncoded) graph.output("encoded_output", TensorType::Float, {1, toneBands + 1, "t"});
  graph.output("new_pre_cache", TensorType::Float, {1, toneBands, "pre"})
      .output("new_cache_last_channel", TensorType::Float, {17, 1, 70, 512});
  if (!options.withoutTimeCache) graph.output("new_cache_last_time", TensorType::Float, {17, 1, 512, 8});
  graph.output("new_cache_last_channel_len", TensorType::Int32, {1});
  pooledFrames(graph, "audio_signal", melFramesPerFrame, "cache_last_channel_len", false, "encoded_output");
  // The caches pass through untouched; of the state, only the length changes from chunk to chunk.
  graph.node("Identity", {"pre_cache"}, {"new_pre_cache"});
  graph.node("Identity", {"cache_last_channel"}, {"new_cache_last_channel"});
  graph.node("Identity", {"cache_last_time"}, {"new_cache_last_time"});
  countUp(graph, "cache_last_channel_len", "new_cache_last_channel_len");
  return graph;
}

OnnxGraph eouDecoderGraph(bool twoSteps) {
  OnnxGraph graph("decoder");
  const int64_t steps = twoSteps ? 2 : 1;
  graph.input("targets", TensorType::Int32, {1, 1})
      .input("target_length", TensorType::Int32, {1})
      .input("h_in", TensorType::Float, {1, 1, eouHidden})
      .input("c_in", TensorType::Float, {1, 1, eouHidden})
      .output("decoder", TensorType::Float, {1, eouHidden, steps})
      .output("h_out", TensorType::Float, {1, 1, eouHidden})
      .output("c_out", TensorType::Float, {1, 1, eouHidden});
  // The token in the last step; -1 in the first of two.
  std::vector<float> scale, offset;
  for (int64_t i = 0; i < eouHidden; ++i) {
    // Steps form the inner loop because the tensor is stored row by row with the step as its last
    // axis. For token 42 and two steps, each channel comes out as -1, 42.
    for (int64_t s = 0; s < steps; ++s) {
      const bool last = s == steps - 1;
      scale.push_back(last ? 1.0f : 0.0f);
      offset.push_back(last ? 0.0f : -1.0f);
    }
  }
  graph.initializer(OnnxTensor::floats("decoder_scale", {1, eouHidden, steps}, scale))
      .initializer(OnnxTensor::floats("decoder_offset", {1, eouHidden, steps}, offset));
  fedToken(graph, "targets", "token3");
  // Scale and offset spread the single token over all 640 channels, so the joint can read it back
  // from any one of them.
  graph.node("Mul", {"decoder_scale", "token3"}, {"scaled"});
  graph.node("Add", {"scaled", "decoder_offset"}, {"decoder"});
  lstmState(graph, "token3", 1.0f);
  return graph;
}

OnnxGraph eouJointGraph(float failureRate) {
  OnnxGraph graph("joint_decision");
  graph.input("encoder_step", TensorType::Float, {1, toneBands + 1, 1})
      .input("decoder_step", TensorType::Float, {1, eouHidden, 1})
      .output("token_id", TensorType::Int32, {1, 1, 1});
  sliceAxis(graph, "encoder_step", 1, 0, toneBands, "bands");
  sliceAxis(graph, "encoder_step", 1, toneBands, toneBands + 1, "counter");
  // Every decoder channel holds the same token, so the first one is enough. With a two-step
  // decoder, a caller that hands over the first step gives -1 here, which matches no band, and the
  // tone is not recognised as already fed.
  sliceAxis(graph, "decoder_step", 1, 0, 1, "lastFed");
  chooseToken(graph, "bands", "counter", "lastFed", eouBlank, eouToken, failureRate, "chosen");
  castTo(graph, "chosen", TensorType::Int32, "token_id");
  return graph;
}

OnnxGraph eouFusedGraph(float failureRate) {
  OnnxGraph graph("decoder_joint_decision_fused");
  graph.input("targets", TensorType::Int32, {1, 1})
      .input("h_in", TensorType::Float, {1, 1, eouHidden})
      .input("c_in", TensorType::Float, {1, 1, eouHidden})
      .input("encoder_step", TensorType::Float, {1, toneBands + 1, 1})
      .output("token_id", TensorType::Int32, {1, 1, 1})
      .output("h_out", TensorType::Float, {1, 1, eouHidden})
      .output("c_out", TensorType::Float, {1, 1, eouHidden});
  sliceAxis(graph, "encoder_step", 1, 0, toneBands, "bands");
  sliceAxis(graph, "encoder_step", 1, toneBands, toneBands + 1, "counter");
  // Here the last token comes straight from the input, as no decoder output lies between; the
  // decision is otherwise the one of the separate joint.
  fedToken(graph, "targets", "token3");
  chooseToken(graph, "bands", "counter", "token3", eouBlank, eouToken, failureRate, "chosen");
  castTo(graph, "chosen", TensorType::Int32, "token_id");
  // The step of 1000 against the separate decoder's 1 tells from the state which model ran: from
  // zero, two fused runs and one separate run leave 2001.
  lstmState(graph, "token3", 1000.0f);
  return graph;
}

OnnxGraph nemotronEncoderGraph(const ModelOptions& options) {
  OnnxGraph graph("encoder");
  graph.input("mel", TensorType::Float, {1, toneBands, "total"})
      .input("mel_length", TensorType::Int32, {1})
      .input("cache_channel", TensorType::Float, {"a0", "a1", "a2", "a3"})
      .input("cache_time", TensorType::Float, {"b0", "b1", "b2", "b3"})
      .input("cache_len", TensorType::Int32, {1})
      .output("encoded", TensorType::Float, {1, toneBands + 1, "t"})
      .output("cache_channel_out", TensorType::Float, {"a0", "a1", "a2", "a3"})
      .output("cache_time_out", TensorType::Float, {"b0", "b1", "b2", "b3"})
      .output("cache_len_out", TensorType::Int32, {1});
  // The first 9 mel frames are the pre-encode cache, which repeats the end of the previous chunk;
  // left in, a tone there would be heard twice. With the small metadata, 25 frames leave 16, which
  // pool to 2 encoder frames.
  sliceAxis(graph, "mel", 2, 9, std::numeric_limits<int64_t>::max(), "fresh");
  pooledFrames(graph, "fresh", 8, "cache_len", options.silentEncoder, "encoded");
  graph.node("Identity", {"cache_channel"}, {"cache_channel_out"});
  graph.node("Identity", {"cache_time"}, {"cache_time_out"});
  countUp(graph, "cache_len", "cache_len_out");
  return graph;
}

void nemotronDecoderInputs(OnnxGraph& graph) {
  graph.input("token", TensorType::Int32, {1, 1})
      .input("token_length", TensorType::Int32, {1})
      .input("h_in", TensorType::Float, {"layers", 1, "hidden"})
      .input("c_in", TensorType::Float, {"layers", 1, "hidden"});
}

OnnxGraph nemotronDecoderGraph() {
  OnnxGraph graph("decoder");
  nemotronDecoderInputs(graph);
  graph.output("decoder_out", TensorType::Float, {1, "hidden", 1})
      .output("h_out", TensorType::Float, {"layers", 1, "hidden"})
      .output("c_out", TensorType::Float, {"layers", 1, "hidden"});
  fedToken(graph, "token", "token3");
  // [1, H, 1] holding the token: the first layer's state, zeroed, plus the token.
  sliceAxis(graph, "h_in", 0, 0, 1, "firstLayer");
  // Swapping the last two axes turns the layer's [1, 1, H] into the [1, H, 1] column the joint
  // expects, with H taken from the state at run time.
  graph.node("Transpose", {"firstLayer"}, {"column"}).attr("perm", std::vector<int64_t>{0, 2, 1});
  constant(graph, "out_zero", 0.0f);
  graph.node("Mul", {"column", "out_zero"}, {"zeroColumn"});
  graph.node("Add", {"zeroColumn", "token3"}, {"decoder_out"});
  lstmState(graph, "token3", 1.0f);
  return graph;
}

// "logits" [1, 1, 1, blank + 1] (or [1, K, 1, blank + 1]): one-hot of the chosen token.
void oneHotLogits(OnnxGraph& graph, const std::string& chosen, int64_t classes, bool float16 = false) {
  // Callers pass blank + 1 classes, so the blank is the last valid index. An id at or above the
  // class count would leave a row of zeros with no winner.
  graph.initializer(OnnxTensor::int64s("logits_depth", {}, {classes}))
      .initializer(OnnxTensor::floats("logits_values", {2}, {0.0f, 1.0f}));
  castTo(graph, chosen, TensorType::Int64, "chosenIndex");
  graph.node("OneHot", {"chosenIndex", "logits_depth", "logits_values"}, {float16 ? "logitsF" : "logits"})
      .attr("axis", -1);
  // The one-hot row is built in Float and converted last; 0 and 1 are exact in half precision, so
  // the winner is the same.
  if (float16) castTo(graph, "logitsF", TensorType::Float16, "logits");
}

OnnxGraph nemotronJointGraph(int blank, float failureRate) {
  OnnxGraph graph("joint");
  graph.input("encoder", TensorType::Float, {1, toneBands + 1, 1})
      .input("decoder", TensorType::Float, {1, "hidden", 1})
      .output("logits", TensorType::Float, {1, 1, 1, blank + 1});
  sliceAxis(graph, "encoder", 1, 0, toneBands, "bands");
  sliceAxis(graph, "encoder", 1, toneBands, toneBands + 1, "counter");
  sliceAxis(graph, "decoder", 1, 0, 1, "lastFed");
  // No end-of-utterance token is passed, so these models can choose only band indices, probe
  // tokens and the blank.
  chooseToken(graph, "bands", "counter", "lastFed", static_cast<float>(blank), std::nullopt, failureRate, "chosen");
  oneHotLogits(graph, "chosen", blank + 1);
  return graph;
}

OnnxGraph nemotronFusedGraph(int blank, float failureRate) {
  OnnxGraph graph("decoder_joint");
  nemotronDecoderInputs(graph);
  graph.input("encoder", TensorType::Float, {1, toneBands + 1, 1})
      .output("logits", TensorType::Float, {1, 1, 1, blank + 1})
      .output("h_out", TensorType::Float, {"layers", 1, "hidden"})
      .output("c_out", TensorType::Float, {"layers", 1, "hidden"});
  sliceAxis(graph, "encoder", 1, 0, toneBands, "bands");
  sliceAxis(graph, "encoder", 1, toneBands, toneBands + 1, "counter");
  fedToken(graph, "token", "token3");
  chooseToken(graph, "bands", "counter", "token3", static_cast<float>(blank), std::nullopt, failureRate, "chosen");
  // The fused model answers with logits rather than an id, like the separate joint, so the caller
  // has to take the arg max in both cases.
  oneHotLogits(graph, "chosen", blank + 1);
  lstmState(graph, "token3", 1.0f);
  return graph;
}

// ---- Multilingual Nemotron ----

constexpr int64_t projectionWidth = 640;

// The encoder's counter row: 10 × prompt id + `count` (Int32 [1]).
void promptAndCount(OnnxGraph& graph, const std::string& count, const std::string& output) {
  // The prompt goes in the tens and the count in the units: prompt 2 at its third chunk gives 2 ×
  // 10 + 2 = 22, which a probe tone then reports. The two can be told apart only while the count
  // stays below 10.
  graph.initializer(OnnxTensor::int32s("prompt_ten", {1}, {10}));
  graph.node("Mul", {"prompt_id", "prompt_ten"}, {"prompt_tens"});
  graph.node("Add", {"prompt_tens", count}, {output});
}

// `encoded` = `raw`, except that the prediction fails when band `band` is heard in a frame.
void failOnBand(OnnxGraph& graph, const std::string& raw, int band, const std::string& encoded) {
  const std::string p = "poison_";
  constant(graph, p + "silence", silenceLevel);
  constant(graph, p + "five", 5.0f);
  constant(graph, p + "zero", 0.0f);
  graph.initializer(OnnxTensor::int64s(p + "band", {}, {band}))
      .initializer(OnnxTensor::int64s(p + "flat", {1}, {1}))
      .initializer(OnnxTensor::floats(p + "cell", {1}, {1.0f}));
  // The counter row is cut off first, since its values can exceed the band levels and would then
  // win the arg max.
  sliceAxis(graph, raw, 1, 0, toneBands, p + "bands");
  graph.node("ArgMax", {p + "bands"}, {p + "index"}).attr("axis", 1).attr("keepdims", 1);
  graph.node("ReduceMax", {p + "bands"}, {p + "loudest"}).attr("axes", std::vector<int64_t>{1}).attr("keepdims", 1);
  graph.node("Equal", {p + "index", p + "band"}, {p + "isBand"});
  // Silent frames have an arg max as well, so without the level check silence could trigger the
  // failure.
  graph.node("Greater", {p + "loudest", p + "silence"}, {p + "heard"});
  graph.node("And", {p + "isBand", p + "heard"}, {p + "hit"});
  // As floats, the hits are 0 or 1, and their maximum over all axes says whether any frame in the
  // chunk was hit. One such frame therefore fails the whole prediction, every time, unlike the
  // random failure in chooseToken.
  castTo(graph, p + "hit", TensorType::Float, p + "hitF");
  graph.node("ReduceMax", {p + "hitF"}, {p + "any"}).attr("keepdims", 0);
  // A hit gives index 5 into a one-element tensor, which is a runtime error; no hit gives index 0,
  // which is valid.
  graph.node("Mul", {p + "any", p + "five"}, {p + "offsetF"});
  castTo(graph, p + "offsetF", TensorType::Int64, p + "offset");
  graph.node("Reshape", {p + "offset", p + "flat"}, {p + "at"});
  graph.node("Gather", {p + "cell", p + "at"}, {p + "picked"});
  graph.node("Mul", {p + "picked", p + "zero"}, {p + "nothing"});
  // The added zero ties the encoder output to the Gather, so the check cannot be skipped as dead
  // computation.
  graph.node("Add", {raw, p + "nothing"}, {encoded});
}

OnnxGraph multilingualEncoderGraph(const MultilingualModelOptions& options) {
  OnnxGraph graph("encoder");
  graph.input("mel", TensorType::Float, {1, toneBands, "total"})
      .input("mel_length", TensorType::Int32, {1})
      .input("cache_len", TensorType::Int32, {1})
      .input("prompt_id", TensorType::Int32, {1});
  // A stateful encoder swaps the two cache tensors for a single running count, which
  // writeMultilingualBundle declares as model state under these same names.
  if (options.statefulEncoder) {
    graph.input("chunks_in", TensorType::Float, {1});
  } else {
    graph.input("cache_channel", TensorType::Float, {"a0", "a1", "a2", "a3"})
        .input("cache_time", TensorType::Float, {"b0", "b1", "b2", "b3"});
  }
  graph.output("encoded", TensorType::Float, {1, toneBands + 1, "t"});
  if (!options.encoderWithoutProjection) {
    graph.output("encoder_proj", TensorType::Float, {1, "t", options.encoderProjectionWidth});
  }
  if (options.statefulEncoder) {
    graph.output("chunks_out", TensorType::Float, {1});
  } else {
    graph.output("cache_channel_out", TensorType::Float, {"a0", "a1", "a2", "a3"});
    if (!options.encoderWithoutTimeCache) graph.output("cache_time_out", TensorType::Float, {"b0", "b1", "b2", "b3"});
  }
  graph.output("cache_len_out", TensorType::Int32, {1});
  sliceAxis(graph, "mel", 2, 9, std::numeric_limits<int64_t>::max(), "fresh");
  if (options.statefulEncoder) {
    // The state counts the encoded chunks; the counter row shows it.
    constant(graph, "state_one", 1.0f);
    graph.node("Add", {"chunks_in", "state_one"}, {"chunks_out"});
    // The count is read before this run's increment, so the first chunk shows 0, just as with the
    // cache length in the other branch.
    castTo(graph, "chunks_in", TensorType::Int32, "chunks_seen");
    promptAndCount(graph, "chunks_seen", "counter");
  } else {
    promptAndCount(graph, "cache_len", "counter");
    graph.node("Identity", {"cache_channel"}, {"cache_channel_out"});
    graph.node("Identity", {"cache_time"}, {"cache_time_out"});
  }
  if (options.encoderWeightFloats > 0) {
    // One element of the weights, picked by an index the runtime cannot fold away.
    graph
        .initializer(OnnxTensor::floats("weights", {options.encoderWeightFloats},
                                        std::vector<float>(static_cast<std::size_t>(options.encoderWeightFloats))))
        .initializer(OnnxTensor::int32s("weights_zero", {1}, {0}));
    // Multiplying a run-time input by zero gives index 0 in every run, yet the index is not a
    // constant.
    graph.node("Mul", {"cache_len", "weights_zero"}, {"weights_index"});
    graph.node("Gather", {"weights", "weights_index"}, {"weights_picked"});
    castTo(graph, "weights_picked", TensorType::Int32, "weights_nothing");
    // The weights are all zero, so the counter keeps its value, but it now depends on them and
    // they have to be loaded with the model.
    graph.node("Add", {"counter", "weights_nothing"}, {"weighed_counter"});
  }
  const std::string counter = options.encoderWeightFloats > 0 ? "weighed_counter" : "counter";
  // A negative band turns the poisoning off, and pooledFrames then writes the graph's output
  // directly.
  const bool poisoned = options.failingBand >= 0;
  pooledFrames(graph, "fresh", 8, counter, false, poisoned ? "encoded_raw" : "encoded");
  if (poisoned) failOnBand(graph, "encoded_raw", options.failingBand, "encoded");
  countUp(graph, "cache_len", "cache_len_out");
  // The projection: each frame's channels, padded to 640.
  graph.initializer(
      OnnxTensor::int64s("projection_pads", {6}, {0, 0, 0, 0, 0, options.encoderProjectionWidth - (toneBands + 1)}));
  // The projection is frames first: [1, 129, T] becomes [1, T, 129], which is why the models fed
  // from it slice along axis 2.
  graph.node("Transpose", {"encoded"}, {"frames_first"}).attr("perm", std::vector<int64_t>{0, 2, 1});
  // The pads list three starts and then three ends, so only the last axis grows. For a width of
  // 640 that is 511 zeros after the 129 real channels, where the joints do not look.
  graph.node("Pad", {"frames_first", "projection_pads"}, {"encoder_proj"});
  return graph;
}

// "token_id" [1, 1, 1] Int32 from the encoder frame.
OnnxGraph multilingualArgmaxGraph(int blank, float failureRate) {
  OnnxGraph graph("decoder_joint_argmax");
  nemotronDecoderInputs(graph);
  graph.input("encoder", TensorType::Float, {1, toneBands + 1, 1})
      .output("token_id", TensorType::Int32, {1, 1, 1})
      .output("h_out", TensorType::Float, {"layers", 1, "hidden"})
      .output("c_out", TensorType::Float, {"layers", 1, "hidden"});
  sliceAxis(graph, "encoder", 1, 0, toneBands, "bands");
  sliceAxis(graph, "encoder", 1, toneBands, toneBands + 1, "counter");
  fedToken(graph, "token", "token3");
  // The choice is the same as in the fused model with logits, but the id is returned directly, so
  // both lead to the same transcript.
  chooseToken(graph, "bands", "counter", "token3", static_cast<float>(blank), std::nullopt, failureRate, "chosen");
  castTo(graph, "chosen", TensorType::Int32, "token_id");
  lstmState(graph, "token3", 1.0f);
  return graph;
}

// The fused model fed one projected frame [1, 1, 640].
OnnxGraph multilingualNoEncProjGraph(int blank) {
  OnnxGraph graph("decoder_joint_noencproj");
  nemotronDecoderInputs(graph);
  graph.input("encoder_proj", TensorType::Float, {1, 1, projectionWidth})
      .output("logits", TensorType::Float, {1, 1, 1, blank + 1})
      .output("h_out", TensorType::Float, {"layers", 1, "hidden"})
      .output("c_out", TensorType::Float, {"layers", 1, "hidden"});
  sliceAxis(graph, "encoder_proj", 2, 0, toneBands, "bands");
  sliceAxis(graph, "encoder_proj", 2, toneBands, toneBands + 1, "counter");
  fedToken(graph, "token", "token3");
  // The bands lie along axis 2 here. The failure rate is fixed at 0, so the flaky band merely
  // gives a blank.
  chooseToken(graph, "bands", "counter", "token3", static_cast<float>(blank), std::nullopt, 0, "chosen", 2);
  oneHotLogits(graph, "chosen", blank + 1);
  lstmState(graph, "token3", 1.0f);
  return graph;
}

// The batched joint over `window` projected frames against one decoder output.
OnnxGraph multilingualBatchedJointGraph(int blank, int64_t window, bool float16) {
  OnnxGraph graph("joint_noencproj_batched");
  graph.input("encoder_proj", TensorType::Float, {1, window, projectionWidth})
      .input("decoder", TensorType::Float, {1, "hidden", 1})
      .output("logits", float16 ? TensorType::Float16 : TensorType::Float, {1, window, 1, blank + 1});
  sliceAxis(graph, "encoder_proj", 2, 0, toneBands, "bands");
  sliceAxis(graph, "encoder_proj", 2, toneBands, toneBands + 1, "counter");
  sliceAxis(graph, "decoder", 1, 0, 1, "lastFed");
  // The one last-fed token broadcasts over all K frames, and no frame sees another's choice. If
  // two neighbouring frames hold band 7 and the last token was another, both answer 7; the second
  // turns blank only when the joint is run again after 7 was fed.
  chooseToken(graph, "bands", "counter", "lastFed", static_cast<float>(blank), std::nullopt, 0, "chosen", 2);
  oneHotLogits(graph, "chosen", blank + 1, float16);
  return graph;
}

}  // namespace

double bandFrequency(int band) {
  // The filterbank is computed on the first call and shared by later ones. A band outside it makes
  // `at` throw.
  static const std::vector<std::vector<float>> filterbank = AudioMelSpectrogram().getFilterbank();
  const std::vector<float>& weights = filterbank.at(static_cast<std::size_t>(band));
  const auto peak = std::max_element(weights.begin(), weights.end()) - weights.begin();
  // The peak is an FFT bin, and bins are 16000 / 512 = 31.25 Hz apart, so a peak at bin 32 means
  // 1000 Hz.
  return static_cast<double>(peak) * 16000.0 / 512.0;
}

void addTone(std::vector<float>& samples, int band, int64_t from, int64_t to, float amplitude) {
  const double step = 2 * std::numbers::pi * bandFrequency(band) / 16000.0;
  // `to` is exclusive. The buffer grows with silence when it is too short and is never cut, so
  // tones can be added in any order.
  if (static_cast<int64_t>(samples.size()) < to) samples.resize(static_cast<std::size_t>(to), 0.0f);
  // Raised-cosine ramps at both ends keep the tone's energy in its own band.
  const int64_t ramp = std::min<int64_t>(64, (to - from) / 4);
  for (int64_t i = from; i < to; ++i) {
    const int64_t edge = std::min(i - from, to - 1 - i);
    // With a ramp of 64 the gain is 0 at the outermost sample, 0.5 at 32 samples in and 1 from 64
    // on.
    const double gain = edge >= ramp ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(edge) / ramp);
    // Adding instead of assigning lets tones overlap. The phase follows the absolute sample index,
    // so the same tone added in pieces stays in step.
    samples[static_cast<std::size_t>(i)] +=
        amplitude * static_cast<float>(gain * std::sin(step * static_cast<double>(i)));
  }
}

void writeEouBundle(const std::filesystem::path& folder, int melFramesPerFrame,
                    const std::map<int, std::string>& pieces, const ModelOptions& options) {
  std::filesystem::create_directories(folder);
  vesk::testing::writeCompiledModel(folder / "streaming_encoder.mlmodelc", eouEncoderGraph(melFramesPerFrame, options));
  vesk::testing::writeCompiledModel(folder / "decoder.mlmodelc", eouDecoderGraph(options.twoStepDecoder));
  vesk::testing::writeCompiledModel(folder / "joint_decision.mlmodelc", eouJointGraph(options.flakyFailureRate));
  // The fused model is written beside the separate decoder and joint, so the folder supports
  // either way of decoding.
  vesk::testing::writeCompiledModel(folder / "decoder_joint_decision_fused.mlmodelc",
                                    eouFusedGraph(options.flakyFailureRate));
  writeVocabulary(folder / "vocab.json", pieces);
}

std::string smallNemotronMetadata() {
  // The numbers have to fit the graphs: 9 cached plus 16 new mel frames make 25, and an encoder
  // dimension of 129 is 128 bands plus the counter row.
  return nlohmann::json{{"sample_rate", 16000},
                        {"mel_features", 128},
                        {"chunk_mel_frames", 16},
                        {"chunk_ms", 160},
                        {"pre_encode_cache", 9},
                        {"total_mel_frames", 25},
                        {"vocab_size", 256},
                        {"blank_idx", nemotronTestBlank},
                        {"encoder_dim", 129},
                        {"decoder_hidden", 8},
                        {"decoder_layers", 2},
                        {"cache_channel_shape", {1, 2, 4, 8}},
                        {"cache_time_shape", {1, 2, 8, 2}}}
      .dump();
}

void writeNemotronBundle(const std::filesystem::path& folder, const std::map<int, std::string>& pieces,
                         const std::string& metadata, bool fused, const ModelOptions& options) {
  // Creating the inner folder creates `folder` too, so both exist before anything is written.
  std::filesystem::create_directories(folder / "encoder");
  // This blank holds when the metadata is empty, is not valid JSON or has no integer blank index.
  int blank = 1024;
  if (!metadata.empty()) {
    std::ofstream(folder / "metadata.json") << metadata;
    // Parsing without exceptions gives a discarded value for broken text, so a bundle with
    // malformed metadata can still be written; the text went to disk unchanged above.
    const auto document = nlohmann::json::parse(metadata, nullptr, false);
    // The key is checked before it is read, because indexing a const JSON object with a missing
    // key is undefined.
    if (document.is_object() && document.contains("blank_idx") && document["blank_idx"].is_number_integer()) {
      blank = document["blank_idx"].get<int>();
    }
  }
  vesk::testing::writeCompiledModel(folder / "encoder" / "encoder_int8.mlmodelc", nemotronEncoderGraph(options));
  vesk::testing::writeCompiledModel(folder / "decoder.mlmodelc", nemotronDecoderGraph());
  vesk::testing::writeCompiledModel(folder / "joint.mlmodelc", nemotronJointGraph(blank, options.flakyFailureRate));
  if (fused) {
    vesk::testing::writeCompiledModel(folder / "decoder_joint.mlmodelc",
                                      nemotronFusedGraph(blank, options.flakyFailureRate));
  }
  writeVocabulary(folder / "tokenizer.json", pieces);
}

std::string smallMultilingualMetadata() {
  // As in the small Nemotron metadata, the counts must agree: 9 + 64 = 73 mel frames, and the 64
  // new ones pool to 8 encoder frames per chunk.
  return nlohmann::json{{"mel_features", 128},
                        {"chunk_mel_frames", 64},
                        {"chunk_ms", 640},
                        {"pre_encode_cache", 9},
                        {"total_mel_frames", 73},
                        {"vocab_size", multilingualTestBlank},
                        {"blank_idx", multilingualTestBlank},
                        {"encoder_dim", 129},
                        {"decoder_hidden", 640},
                        {"decoder_layers", 2},
                        {"cache_channel_shape", {1, 2, 4, 8}},
                        {"cache_time_shape", {1, 2, 8, 2}},
                        {"num_prompts", 8},
                        {"default_prompt_id", 0},
                        {"prompt_dictionary", {{"auto", 0}, {"de", 2}, {"fr", 3}}},
                        {"lang_tag_token_ids", {germanTagBand, frenchTagBand}}}
      .dump();
}

std::map<int, std::string> multilingualPieces(const std::vector<int>& ids) {
  std::map<int, std::string> pieces = bandPieces(ids);
  // The tag pieces are set last, so they replace a plain band piece if the caller listed the same
  // id.
  pieces[germanTagBand] = "<de>";
  pieces[frenchTagBand] = "<fr>";
  return pieces;
}

void writeMultilingualBundle(const std::filesystem::path& folder, const std::map<int, std::string>& pieces,
                             const MultilingualModelOptions& options, const std::string& metadata) {
  std::filesystem::create_directories(folder);
  // The blank is fixed here and not read from `metadata`, so differing metadata changes the file
  // but not the models.
  const int blank = multilingualTestBlank;
  auto write = [&](const std::string& stem, const OnnxGraph& graph,
                   const vesk::testing::CompiledModelOptions& modelOptions = {}) {
    if (options.packages) {
      vesk::testing::writeModelPackage(folder / (stem + ".mlpackage"), graph, modelOptions);
    } else {
      vesk::testing::writeCompiledModel(folder / (stem + ".mlmodelc"), graph, modelOptions);
    }
  };
  vesk::testing::CompiledModelOptions encoderOptions;
  // The state entry binds the graph's input and output of the chunk count, so the count is kept
  // between predictions instead of being passed by the caller.
  if (options.statefulEncoder) encoderOptions.states = {{"encoder_chunks", "Float32", {1}, "chunks_in", "chunks_out"}};
  write("encoder", multilingualEncoderGraph(options), encoderOptions);
  // The encoder is written in every case; the decoding models appear only when named, which lets a
  // test choose the decoding paths a bundle offers.
  const auto wanted = [&](const char* stem) { return options.models.contains(stem); };
  if (wanted("decoder")) write("decoder", nemotronDecoderGraph());
  const float flaky = options.flakyFailureRate;
  if (wanted("joint")) write("joint", nemotronJointGraph(blank, flaky));
  if (wanted("decoder_joint")) write("decoder_joint", nemotronFusedGraph(blank, flaky));
  if (wanted("decoder_joint_argmax")) write("decoder_joint_argmax", multilingualArgmaxGraph(blank, flaky));
  if (wanted("decoder_joint_noencproj")) write("decoder_joint_noencproj", multilingualNoEncProjGraph(blank));
  if (wanted("joint_noencproj_batched")) {
    write("joint_noencproj_batched",
          multilingualBatchedJointGraph(blank, options.window, options.float16BatchedLogits));
  }
  if (!metadata.empty()) std::ofstream(folder / "metadata.json") << metadata;
  writeVocabulary(folder / "tokenizer.json", pieces);
}

void addFrameTone(std::vector<float>& samples, int band, int64_t frame) {
  // One encoder frame covers 8 mel frames, or 1280 samples. The 256 samples left free on either
  // side keep the tone out of its neighbours: frame 1 sounds from 1536 up to 2304.
  addTone(samples, band, frame * 1280 + 256, frame * 1280 + 1024);
}

int retryUntilDecoded(const std::function<void()>& decode, const std::function<void()>& afterFailure) {
  int failures = 0;
  // The result is the number of failures before the first success, so a clean first attempt gives
  // 0 and 200 means that no attempt succeeded. Exceptions other than MLModelError pass through to
  // the caller.
  for (int attempt = 0; attempt < 200; ++attempt) {
    try {
      decode();
      return failures;
    } catch (const platform::ml::MLModelError&) {
      ++failures;
      // The callback is optional; an empty function is skipped, since calling one would throw.
      if (afterFailure) afterFailure();
    }
  }
  return failures;
}

std::unique_ptr<platform::audio::AudioPCMBuffer> monoBuffer(std::span<const float> samples) {
  using platform::audio::AudioFrameCount;
  // The capacity is at least one frame even for empty input, while the length set below stays the
  // true count, 0 in that case.
  auto buffer =
      platform::audio::AudioPCMBuffer::create(platform::audio::AudioFormat::standard(16000, 1),
                                              static_cast<AudioFrameCount>(std::max<std::size_t>(samples.size(), 1)));
  std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
  buffer->setFrameLength(static_cast<AudioFrameCount>(samples.size()));
  return buffer;
}

std::map<int, std::string> bandPieces(const std::vector<int>& ids) {
  std::map<int, std::string> pieces;
  // U+2581 is SentencePiece's mark for the start of a word, so ids 7 and 9 read as the separate
  // words "w7" and "w9".
  for (int id : ids) pieces[id] = "\u2581w" + std::to_string(id);
  return pieces;
}

}  // namespace corvane::standin::streaming
