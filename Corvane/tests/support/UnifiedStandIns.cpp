/*
 * Builds small ONNX graphs that turn tones into tokens, writes them as a model bundle, and makes
 * matching audio and expected text. The encoder graph reduces mel frames to one level per channel,
 * the joint graph turns the loudest level into a token or the blank, and the decoder graph hands
 * the fed token back so that the joint can tell a held tone from a new one. channelBand ties the
 * two ends together: audio places a tone in the very band that the encoder gathers for its
 * channel. Random seeds are fixed or passed in, so the same arguments give the same scenario.
 */
#include "Corvane/tests/support/UnifiedStandIns.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>

#include "Corvane/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedModelNames.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane::standin::unified {

using namespace vesk::testing;
namespace fs = std::filesystem;

namespace {

// Compared with the mean of eight mel frames, so a tone that covers only part of an encoder frame
// must be louder there to count.
constexpr float detectionLevel = 2.0f;
constexpr float toneAmplitude = 0.3f;
constexpr float noiseLevel = 0.003f;

int64_t channelBand(int channel) { return 20 + 6 * channel; }

void unifiedConstant(OnnxGraph& graph, const std::string& name, float value) {
  graph.initializer(OnnxTensor::floats(name, {}, {value}));
}

}  // namespace

// The shapes are fixed when the graph is built, so each window length needs its own encoder.
// 240000 samples give 240000 / 160 + 1 = 1501 mel frames and (1501 + 7) / 8 = 188 encoder frames.
OnnxGraph encoderGraph(int64_t windowSamples, const ModelOptions& options) {
  const int64_t melFrames = windowSamples / UnifiedMelExtractor::hopLength + 1;
  const int64_t frames = (melFrames + 7) / 8;
  std::vector<int64_t> bands;
  for (int c = 0; c < channels; ++c) bands.push_back(channelBand(c));
  OnnxGraph graph("unified_encoder");
  graph.input("mel", TensorType::Float, {1, 128, melFrames})
      .input("mel_length", TensorType::Int32, {1})
      .output("encoder", TensorType::Float, {1, channels, frames});
  if (!options.encoderWithoutLength) graph.output("encoder_length", TensorType::Int32, {1});
  // ONNX lists the pads as three starts and then three ends, so only the end of the time axis
  // grows. For 1501 mel frames that is 188 * 8 - 1501 = 3 zeros, without which the reshape into
  // blocks of eight would not fit. The zeros count in the last block's mean and pull it towards 0.
  graph.initializer(OnnxTensor::int64s("bands", {channels}, bands))
      .initializer(OnnxTensor::int64s("pads", {6}, {0, 0, 0, 0, 0, frames * 8 - melFrames}))
      .initializer(OnnxTensor::int64s("blocks", {4}, {1, channels, frames, 8}))
      .initializer(OnnxTensor::int32s("seven", {1}, {7}))
      .initializer(OnnxTensor::int32s("eight", {1}, {8}));
  // Row c of the result is band 20 + 6c, so the joint's ArgMax over this axis yields the channel
  // number directly.
  graph.node("Gather", {"mel", "bands"}, {"channels"}).attr("axis", 1);
  graph.node("Pad", {"channels", "pads"}, {"padded"});
  graph.node("Reshape", {"padded", "blocks"}, {"blocked"});
  graph.node("ReduceMean", {"blocked"}, {"encoder"}).attr("axes", std::vector<int64_t>{3}).attr("keepdims", 0);
  if (!options.encoderWithoutLength) {
    // Integer division after adding seven rounds up: 9 valid mel frames give 16 / 8 = 2, and 0
    // give 0.
    graph.node("Add", {"mel_length", "seven"}, {"roundedUp"});
    graph.node("Div", {"roundedUp", "eight"}, {"encoder_length"});
  }
  return graph;
}

OnnxGraph decoderGraph(const UnifiedConfig& config) {
  const int64_t hidden = config.decoderHidden;
  const std::vector<Dim> state{config.decoderLayers, 1, hidden};
  OnnxGraph graph("unified_decoder");
  graph.input("targets", TensorType::Int32, {1, 1})
      .input("target_length", TensorType::Int32, {1})
      .input("h_in", TensorType::Float, state)
      .input("c_in", TensorType::Float, state)
      .output("decoder", TensorType::Float, {1, hidden, 1})
      .output("h_out", TensorType::Float, state)
      .output("c_out", TensorType::Float, state)
      .initializer(
          OnnxTensor::floats("ones", {1, hidden, 1}, std::vector<float>(static_cast<std::size_t>(hidden), 1.0f)))
      .initializer(OnnxTensor::int64s("scalar3", {3}, {1, 1, 1}));
  unifiedConstant(graph, "one", 1.0f);
  unifiedConstant(graph, "zero", 0.0f);
  graph.node("Cast", {"targets"}, {"tokenF"}).attr("to", static_cast<int64_t>(TensorType::Float));
  graph.node("Reshape", {"tokenF", "scalar3"}, {"token3"});
  graph.node("Mul", {"ones", "token3"}, {"decoder"});
  graph.node("Add", {"h_in", "one"}, {"h_out"});
  // Zero times c_in supplies the state's shape, over which the single token value is then
  // broadcast; the old cell content is dropped.
  graph.node("Mul", {"c_in", "zero"}, {"cleared"});
  graph.node("Add", {"cleared", "token3"}, {"c_out"});
  return graph;
}

// The decision runs as floats and is cast at the end. For channel 3 at level 4.0 the token is 103,
// unless the decoder output already holds 103, which gives the blank 1024.
OnnxGraph jointGraph(const ModelOptions& options) {
  OnnxGraph graph("unified_joint_decision");
  graph.input("encoder_step", TensorType::Float, {1, channels, 1})
      .input("decoder_step", TensorType::Float, {1, "hidden", 1})
      .output("token_prob", TensorType::Float, {1, 1, 1});
  if (!options.jointWithoutTokenId) graph.output("token_id", TensorType::Int32, {1, 1, 1});
  graph.initializer(OnnxTensor::int64s("zero1", {1}, {0}))
      .initializer(OnnxTensor::int64s("one1", {1}, {1}))
      .initializer(OnnxTensor::int64s("flat", {1}, {1}))
      .initializer(OnnxTensor::floats("cell", {1}, {1.0f}));
  unifiedConstant(graph, "level", detectionLevel);
  unifiedConstant(graph, "first", static_cast<float>(firstToken));
  unifiedConstant(graph, "blank", 1024.0f);
  unifiedConstant(graph, "repeat", static_cast<float>(repeatChannel));
  unifiedConstant(graph, "flaky", static_cast<float>(flakyChannel));
  unifiedConstant(graph, "rate", options.flakyFailureRate);
  unifiedConstant(graph, "outside", 5.0f);
  unifiedConstant(graph, "inside", 0.0f);
  unifiedConstant(graph, "zeroF", 0.0f);
  graph.node("ReduceMax", {"encoder_step"}, {"peak"}).attr("axes", std::vector<int64_t>{1}).attr("keepdims", 1);
  graph.node("ArgMax", {"encoder_step"}, {"loudest"}).attr("axis", 1).attr("keepdims", 1);
  graph.node("Cast", {"loudest"}, {"channel"}).attr("to", static_cast<int64_t>(TensorType::Float));
  graph.node("Add", {"channel", "first"}, {"token"});
  // One element is enough, since decoderGraph writes the token into every element; this also lets
  // the joint take any hidden width.
  graph.node("Slice", {"decoder_step", "zero1", "one1", "one1"}, {"lastFed"});
  graph.node("Less", {"peak", "level"}, {"silent"});
  graph.node("Equal", {"token", "lastFed"}, {"fed"});
  graph.node("Equal", {"channel", "repeat"}, {"isRepeat"});
  graph.node("Not", {"isRepeat"}, {"notRepeat"});
  graph.node("And", {"fed", "notRepeat"}, {"alreadyFed"});
  graph.node("Equal", {"channel", "flaky"}, {"isFlaky"});
  graph.node("Or", {"silent", "alreadyFed"}, {"blank1"});
  graph.node("Or", {"blank1", "isFlaky"}, {"isBlank"});
  graph.node("Where", {"isBlank", "blank", "token"}, {"decided"});
  // A failing draw gathers past the end of a one-element tensor: a runtime error.
  graph.node("RandomUniformLike", {"peak"}, {"draw"}).attr("seed", 11.0f);
  // The draw lies in [0, 1), so a rate of 0 never fails and a rate of 1 fails on every heard flaky
  // frame.
  graph.node("Less", {"draw", "rate"}, {"unlucky"});
  // In a quiet frame noise alone can make the flaky channel the loudest, so the failure also
  // requires a level that counts as heard.
  graph.node("Not", {"silent"}, {"heard"});
  graph.node("And", {"isFlaky", "heard"}, {"flakyHeard"});
  graph.node("And", {"flakyHeard", "unlucky"}, {"fails"});
  graph.node("Where", {"fails", "outside", "inside"}, {"indexF"});
  graph.node("Cast", {"indexF"}, {"index3"}).attr("to", static_cast<int64_t>(TensorType::Int64));
  graph.node("Reshape", {"index3", "flat"}, {"index"});
  graph.node("Gather", {"cell", "index"}, {"picked"});
  graph.node("Mul", {"picked", "zeroF"}, {"nothing"});
  // Adds 1.0 * 0 and so leaves the answer alone, but makes token_id depend on the Gather that
  // raises the error.
  graph.node("Add", {"decided", "nothing"}, {"chosen"});
  if (!options.jointWithoutTokenId)
    graph.node("Cast", {"chosen"}, {"token_id"}).attr("to", static_cast<int64_t>(TensorType::Int32));
  // Follows the loudest level even when the answer is the blank; a level of 2.0 gives about 0.88.
  graph.node("Sigmoid", {"peak"}, {"token_prob"});
  return graph;
}

fs::path writeBundle(const fs::path& folder, UnifiedEncoderPrecision precision,
                     const std::vector<UnifiedConfig>& streamingConfigs, const ModelOptions& options,
                     const std::map<int, std::string>& extraPieces) {
  namespace Names = ModelNames::ParakeetUnified;
  fs::create_directories(folder);
  writeCompiledModel(folder / Names::offlineEncoderFile(precision), encoderGraph(240000, options));
  // One encoder per configuration, since the window sets the graph's fixed shape; contextSuffix
  // has to differ between configurations to keep their files apart.
  for (const UnifiedConfig& config : streamingConfigs) {
    writeCompiledModel(folder / Names::streamingEncoderFile(precision, config.contextSuffix()),
                       encoderGraph(config.windowSamples(), options));
  }
  // Built from the default UnifiedConfig, so the state shape does not follow streamingConfigs.
  writeCompiledModel(folder / Names::decoderFile, decoderGraph());
  writeCompiledModel(folder / Names::jointDecisionFile, jointGraph(options));
  nlohmann::json vocabulary = nlohmann::json::object();
  for (int c = 0; c < channels; ++c) vocabulary[std::to_string(firstToken + c)] = "\u2581w" + std::to_string(c);
  // Written after the channel pieces, so an extra piece with an id from 100 to 115 replaces the
  // channel's own.
  for (const auto& [id, piece] : extraPieces) vocabulary[std::to_string(id)] = piece;
  std::ofstream(folder / Names::vocab) << vocabulary.dump();
  return folder;
}

std::vector<float> audio(int64_t sampleCount, const std::vector<Tone>& tones) {
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, noiseLevel);
  std::vector<float> samples(static_cast<std::size_t>(sampleCount));
  for (float& sample : samples) sample = noise(random);
  for (const Tone& tone : tones) {
    streaming::addTone(samples, static_cast<int>(channelBand(tone.channel)), tone.start, tone.start + toneSamples,
                       toneAmplitude);
  }
  // Holds the result to exactly sampleCount samples, whatever addTone did to the vector's length.
  samples.resize(static_cast<std::size_t>(sampleCount));
  return samples;
}

// Only tones that end by `end` are made: first 0, end 10000 and spacing 4000 give starts 0 and
// 4000, as 8000 + 2560 passes the end. The spacing must be positive for the loop to finish, and at
// least toneSamples to keep tones apart.
std::vector<Tone> toneSequence(int64_t first, int64_t end, int64_t spacing, uint32_t seed) {
  std::mt19937 random(seed);
  // flakyChannel is 14, so this holds channels 0 to 13 and leaves out the two whose answers are
  // not one token per tone.
  std::vector<int> order(flakyChannel);
  std::iota(order.begin(), order.end(), 0);
  std::vector<Tone> tones;
  std::size_t next = order.size();
  for (int64_t start = first; start + toneSamples <= end; start += spacing) {
    if (next == order.size()) {
      const int previous = tones.empty() ? -1 : tones.back().channel;
      // Within one pass each channel comes once, so a repeat can only arise where two passes meet.
      // It has to be avoided because the joint answers the blank for the token just fed, and the
      // second tone would be lost.
      do std::shuffle(order.begin(), order.end(), random);
      while (order.front() == previous);
      next = 0;
    }
    tones.push_back({start, order[next++]});
  }
  return tones;
}

// Assumes one word per tone in the order given, so channels 3 and 7 give "w3 w7"; it does not
// model the repeat and flaky channels.
std::string expectedText(const std::vector<Tone>& tones) {
  std::string text;
  for (const Tone& tone : tones) text += (text.empty() ? "w" : " w") + std::to_string(tone.channel);
  return text;
}

}  // namespace corvane::standin::unified
