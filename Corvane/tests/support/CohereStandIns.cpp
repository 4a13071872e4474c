/*
 * Builds an encoder and a decoder that recognise sine tones as words, together with the audio,
 * vocabulary and expected text to go with them. A channel number fixes a tone's frequency, and the
 * same frequency picks the mel band in which the encoder looks for it. The encoder labels each
 * frame with its loudest channel and a voiced flag; the decoder returns one run of voiced frames
 * per call. The decoder graph keeps its step count in the key cache, so a caller must feed each
 * call's cache outputs into the next.
 */
#include "Corvane/tests/support/CohereStandIns.hpp"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>

#include "Corvane/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "Corvane/ASR/Cohere/CohereModelNames.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane::standin {

using namespace vesk::testing;
namespace fs = std::filesystem;

namespace {

constexpr float toneAmplitude = 0.3f;

// Channel 0 is 500 Hz, channel 1 is 1000 Hz. Both the band lookup and the tone generator use this
// function, which keeps the encoder tuned to the audio.
double channelHz(int channel) { return 500.0 * (channel + 1); }

// The mel band whose filter answers most to each channel's frequency.
std::vector<int64_t> channelBands() {
  const CohereMelSpectrogram mel(CohereMelSpectrogram::Config::cohere());
  std::vector<int64_t> bands;
  for (int channel = 0; channel < cohereChannels; ++channel) {
    // Nearest FFT bin at 16 kHz; with a 512-point transform, 500 Hz would be bin 16.
    const auto bin = static_cast<std::size_t>(std::lround(channelHz(channel) * mel.nFFT() / 16000.0));
    int64_t best = 0;
    // The strict comparison keeps the lowest band when two filters answer equally.
    for (std::size_t m = 0; m < mel.melFilter().rows(); ++m)
      if (mel.melFilter()(m, bin) > mel.melFilter()(static_cast<std::size_t>(best), bin))
        best = static_cast<int64_t>(m);
    bands.push_back(best);
  }
  return bands;
}

}  // namespace

// Appends 4 frames so that 3500 + 4 = 3504 = 438 × 8, then averages each group of 8 within the
// chosen bands. The output holds two numbers per frame, the channel and the voiced flag, in the
// order in which the decoder slices them.
OnnxGraph cohereEncoderGraph() {
  OnnxGraph graph("cohere_encoder");
  graph.input("input_features", TensorType::Float, {1, 128, 3500})
      .input("feature_length", TensorType::Int32, {1})
      .output("hidden_states", TensorType::Float, {1, 438, 2})
      .initializer(OnnxTensor::int64s("bands", {cohereChannels}, channelBands()))
      .initializer(OnnxTensor::int64s("pads", {6}, {0, 0, 0, 0, 0, 4}))
      .initializer(OnnxTensor::int64s("blocks", {4}, {1, cohereChannels, 438, 8}))
      .initializer(OnnxTensor::floats("threshold", {}, {2.5f}));
  graph.node("Gather", {"input_features", "bands"}, {"channels"}).attr("axis", 1);
  graph.node("Pad", {"channels", "pads"}, {"padded"});
  graph.node("Reshape", {"padded", "blocks"}, {"blocked"});
  graph.node("ReduceMean", {"blocked"}, {"means"}).attr("axes", std::vector<int64_t>{3}).attr("keepdims", 0);
  graph.node("ArgMax", {"means"}, {"loudest"}).attr("axis", 1).attr("keepdims", 1);
  // ArgMax names a channel even in silence, so the peak is compared with the threshold to tell
  // whether that channel means anything.
  graph.node("ReduceMax", {"means"}, {"peak"}).attr("axes", std::vector<int64_t>{1}).attr("keepdims", 1);
  graph.node("Greater", {"peak", "threshold"}, {"voicedFlag"});
  // In ONNX type codes 1 is float; the 7 used in the decoder is int64.
  graph.node("Cast", {"voicedFlag"}, {"voiced"}).attr("to", int64_t{1});
  graph.node("Cast", {"loudest"}, {"channel"}).attr("to", int64_t{1});
  graph.node("Concat", {"channel", "voiced"}, {"pairs"}).attr("axis", 1);
  graph.node("Transpose", {"pairs"}, {"hidden_states"}).attr("perm", std::vector<int64_t>{0, 2, 1});
  return graph;
}

// Answers in three stages: count the earlier steps from the cache, check the attention mask
// against that count, then find the run of frames belonging to this step. The masks and caches may
// have another float type, so they are cast to 32 bits before any arithmetic, and the marked cache
// is cast back.
OnnxGraph cohereDecoderGraph(const CohereStandInOptions& options) {
  const TensorType cache = options.cacheType;
  // The v2 decoder declares a mask of fixed length 108; otherwise the length may change from call
  // to call.
  const Dim maskLength = options.variant == CohereDecoderVariant::v2 ? Dim(108) : Dim("filled");
  OnnxGraph graph("cohere_decoder");
  graph.input("input_ids", TensorType::Int32, {1, 1})
      .input("position_ids", TensorType::Int32, {1, 1})
      .input("encoder_hidden_states", TensorType::Float, {1, "frames", 2})
      .input("cross_attention_mask", cache, {1, 1, 1, "frames"})
      .input("attention_mask", cache, {1, 1, 1, maskLength});
  for (const char* kind : {"k", "v"})
    for (int layer = 0; layer < 8; ++layer)
      graph.input(std::string(kind) + "_cache_" + std::to_string(layer), cache, {1, 8, 108, 128});
  graph.output("logits", TensorType::Float, {1, 1, 16384});
  for (const char* kind : {"k", "v"})
    for (int layer = 0; layer < 8; ++layer)
      graph.output(std::string(kind) + "_cache_" + std::to_string(layer) + "_out", cache, {1, 8, 108, 128});
  graph.initializer(OnnxTensor::int64s("zero1", {1}, {0}))
      .initializer(OnnxTensor::int64s("one1", {1}, {1}))
      .initializer(OnnxTensor::int64s("two1", {1}, {2}))
      .initializer(OnnxTensor::int64s("axis3", {1}, {3}))
      .initializer(OnnxTensor::int64s("minusOne1", {1}, {-1}))
      .initializer(OnnxTensor::int64s("depth", {}, {108}))
      .initializer(OnnxTensor::int64s("vocab", {}, {16384}))
      .initializer(OnnxTensor::floats("offOn", {2}, {0.0f, 1.0f}))
      .initializer(OnnxTensor::int64s("positionShape", {4}, {1, 1, 108, 1}))
      .initializer(OnnxTensor::int64s("logitsShape", {3}, {1, 1, 16384}))
      .initializer(OnnxTensor::floats("zeroF", {}, {0.0f}))
      .initializer(OnnxTensor::floats("oneF", {}, {1.0f}))
      .initializer(OnnxTensor::floats("nine", {}, {9.0f}))
      .initializer(OnnxTensor::floats("noChannel", {1}, {-1.0f}))
      .initializer(OnnxTensor::int64s("cumAxis", {}, {0}))
      .initializer(OnnxTensor::int64s("firstWord", {}, {cohereFirstWordToken}))
      .initializer(OnnxTensor::int64s("endToken", {}, {3}))
      .initializer(OnnxTensor::int64s("maskError", {}, {cohereMaskErrorToken}));

  // Steps so far: the marks earlier steps left along layer 0's key cache.
  graph.node("Cast", {"k_cache_0"}, {"keys"}).attr("to", int64_t{1});
  // A mark is broadcast over 8 heads and 128 values, so one head and one value are cut out before
  // summing. Otherwise each step would count 1024 times.
  graph.node("Slice", {"keys", "zero1", "one1", "axis3"}, {"keysColumn"});
  graph.node("Slice", {"keysColumn", "zero1", "one1", "one1"}, {"headColumn"});
  graph.node("ReduceSum", {"headColumn"}, {"stepsF"}).attr("keepdims", 0);
  graph.node("Cast", {"stepsF"}, {"steps"}).attr("to", int64_t{7});
  graph.node("Reshape", {"steps", "one1"}, {"stepsVector"});
  // The number of steps is also the next free position. An empty cache sums to 0 and marks
  // position 0; the next call then sums to 1 and marks position 1.
  graph.node("OneHot", {"stepsVector", "depth", "offOn"}, {"mark"}).attr("axis", -1);
  graph.node("Reshape", {"mark", "positionShape"}, {"markColumn"});
  graph.node("Add", {"keys", "markColumn"}, {"keysMarked"});
  graph.node("Cast", {"keysMarked"}, {"k_cache_0_out"}).attr("to", static_cast<int64_t>(cache));
  for (const char* kind : {"k", "v"})
    for (int layer = 0; layer < 8; ++layer) {
      const std::string name = std::string(kind) + "_cache_" + std::to_string(layer);
      // Layer 0's keys alone carry the count; the other fifteen caches pass through unchanged.
      if (name != "k_cache_0") graph.node("Identity", {name}, {name + "_out"});
    }

  // The self-attention mask must leave exactly the filled positions open.
  graph.node("Cast", {"attention_mask"}, {"selfMask"}).attr("to", int64_t{1});
  // In this mask 0 means open, and other values mean closed.
  graph.node("Equal", {"selfMask", "zeroF"}, {"openFlags"});
  graph.node("Cast", {"openFlags"}, {"open"}).attr("to", int64_t{1});
  graph.node("ReduceSum", {"open"}, {"openCount"}).attr("keepdims", 0);
  // The token of the current call fills a position as well, so the first call expects one open
  // entry. The comparison below is of counts, not of which positions are open.
  graph.node("Add", {"stepsF", "oneF"}, {"filled"});
  graph.node("Equal", {"openCount", "filled"}, {"maskOk"});

  // Runs of voiced frames of one channel inside the valid frames.
  graph.node("Squeeze", {"encoder_hidden_states", "zero1"}, {"frames"});
  graph.node("Slice", {"frames", "zero1", "one1", "one1"}, {"channelColumn"});
  graph.node("Slice", {"frames", "one1", "two1", "one1"}, {"voicedColumn"});
  graph.node("Squeeze", {"channelColumn", "one1"}, {"channel"});
  graph.node("Squeeze", {"voicedColumn", "one1"}, {"voicedRaw"});
  graph.node("Cast", {"cross_attention_mask"}, {"crossMask"}).attr("to", int64_t{1});
  graph.node("Reshape", {"crossMask", "minusOne1"}, {"crossFlat"});
  graph.node("Equal", {"crossFlat", "zeroF"}, {"validFlags"});
  graph.node("Cast", {"validFlags"}, {"valid"}).attr("to", int64_t{1});
  // A frame counts as voiced only if the cross-attention mask also leaves it open, which keeps
  // padding out of the runs.
  graph.node("Mul", {"voicedRaw", "valid"}, {"voiced"});
  graph.node("Concat", {"zero1F", "voiced"}, {"voicedShifted"}).attr("axis", 0);
  // ONNX keeps initializers apart from the nodes, so this one may be added after the node that
  // names it.
  graph.initializer(OnnxTensor::floats("zero1F", {1}, {0.0f}));
  graph.node("Shape", {"voiced"}, {"frameCount"});
  graph.node("Slice", {"voicedShifted", "zero1", "frameCount", "zero1"}, {"previousVoiced"});
  // No channel is -1, so the first frame never counts as a continuation.
  graph.node("Concat", {"noChannel", "channel"}, {"channelShifted"}).attr("axis", 0);
  graph.node("Slice", {"channelShifted", "zero1", "frameCount", "zero1"}, {"previousChannel"});
  graph.node("Equal", {"channel", "previousChannel"}, {"sameFlags"});
  graph.node("Cast", {"sameFlags"}, {"same"}).attr("to", int64_t{1});
  // A frame continues a run when the one before was voiced and had the same channel. Channels 0 2
  // 2 2 4 with voiced flags 0 1 1 0 1 give onsets 0 1 0 0 1, hence the run indices 0 1 1 1 2. A
  // silent frame between two equal tones separates them.
  graph.node("Mul", {"previousVoiced", "same"}, {"continues"});
  graph.node("Sub", {"oneF", "continues"}, {"fresh"});
  graph.node("Mul", {"voiced", "fresh"}, {"onset"});
  graph.node("CumSum", {"onset", "cumAxis"}, {"runIndex"});
  // Together with the next node this is steps - 8: after nine earlier steps the call asks for run
  // 1. Before that the value is 0 or less, which no onset's index can equal, so those calls answer
  // with the end token.
  graph.node("Sub", {"stepsF", "nine"}, {"wanted0"});
  graph.node("Add", {"wanted0", "oneF"}, {"wanted"});
  graph.node("Equal", {"runIndex", "wanted"}, {"atRun"});
  graph.node("Cast", {"atRun"}, {"atRunF"}).attr("to", int64_t{1});
  graph.node("Mul", {"onset", "atRunF"}, {"select"});
  graph.node("ReduceMax", {"select"}, {"found"}).attr("keepdims", 0);
  // Gives 0 when nothing is selected; "hasRun" then replaces the word made from that frame.
  graph.node("ArgMax", {"select"}, {"where"}).attr("axis", 0).attr("keepdims", 0);
  graph.node("Gather", {"channel", "where"}, {"runChannelF"}).attr("axis", 0);
  graph.node("Cast", {"runChannelF"}, {"runChannel"}).attr("to", int64_t{7});
  graph.node("Add", {"runChannel", "firstWord"}, {"wordToken"});
  graph.node("Greater", {"found", "zeroF"}, {"hasRun"});
  graph.node("Where", {"hasRun", "wordToken", "endToken"}, {"answer"});
  // A mask with the wrong number of open positions overrides even the end token, so the mistake
  // shows in the text.
  graph.node("Where", {"maskOk", "answer", "maskError"}, {"token"});
  graph.node("Reshape", {"token", "one1"}, {"tokenVector"});
  graph.node("OneHot", {"tokenVector", "vocab", "offOn"}, {"scores"}).attr("axis", -1);
  graph.node("Reshape", {"scores", "logitsShape"}, {"logits"});
  return graph;
}

// The options decide the decoder's file name and graph, while the encoder is the same for each
// variant. Ids 0 to 16 become special pieces, among them the end token 3, and each channel gets a
// word of its own.
fs::path writeCohereBundle(const fs::path& folder, const CohereStandInOptions& options) {
  fs::create_directories(folder);
  writeCompiledModel(folder / ModelNames::CohereTranscribe::encoderCompiledFile, cohereEncoderGraph());
  writeCompiledModel(folder / cohereDecoderCompiledFileName(options.variant), cohereDecoderGraph(options));
  nlohmann::json vocabulary = nlohmann::json::object();
  for (int id = 0; id <= 16; ++id) vocabulary[std::to_string(id)] = "<|special" + std::to_string(id) + "|>";
  vocabulary[std::to_string(cohereMaskErrorToken)] = "▁MASKERROR";
  for (int channel = 0; channel < cohereChannels; ++channel)
    vocabulary[std::to_string(cohereFirstWordToken + channel)] = "▁w" + std::to_string(channel);
  std::ofstream(folder / ModelNames::CohereTranscribe::vocab) << vocabulary.dump();
  return folder;
}

std::vector<float> cohereAudio(int64_t sampleCount, const std::vector<CohereTone>& tones, float noiseLevel) {
  std::vector<float> samples(static_cast<std::size_t>(sampleCount), 0.0f);
  // A normal distribution needs a deviation above zero, so level 0 leaves pure silence. The fixed
  // seed makes the noise the same on each run.
  if (noiseLevel > 0) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, noiseLevel);
    for (float& sample : samples) sample = noise(random);
  }
  // Tones are added to what is there, so they keep the noise and mix where they overlap. Each
  // starts at phase 0 and is cut off at the end of the audio; starts must not be negative.
  for (const CohereTone& tone : tones) {
    const double step = 2.0 * M_PI * channelHz(tone.channel) / 16000.0;
    for (int64_t i = 0; i < cohereToneSamples && tone.start + i < sampleCount; ++i)
      samples[static_cast<std::size_t>(tone.start + i)] += toneAmplitude * static_cast<float>(std::sin(step * i));
  }
  return samples;
}

// Keeps just the starts whose whole tone fits before the end. The spacing must be positive or the
// loop would not finish.
std::vector<CohereTone> cohereToneSequence(int64_t first, int64_t end, int64_t spacing, uint32_t seed) {
  std::vector<int64_t> starts;
  for (int64_t start = first; start + cohereToneSamples <= end; start += spacing) starts.push_back(start);
  return cohereToneSequence(starts, seed);
}

// Draws channels so that neighbours differ and no sequence of four occurs twice. A rejected draw
// is repeated, so there must be few enough starts for an unused continuation to exist; otherwise
// the inner loop would not end.
std::vector<CohereTone> cohereToneSequence(const std::vector<int64_t>& starts, uint32_t seed) {
  std::mt19937 random(seed);
  // The standard leaves this distribution's algorithm open, so one seed may give other channels
  // with another standard library. Derive expected texts from the returned tones.
  std::uniform_int_distribution<int> pick(0, cohereChannels - 1);
  std::vector<CohereTone> tones;
  std::set<std::vector<int>> seen;
  std::vector<int> channels;
  for (const int64_t start : starts) {
    for (;;) {
      const int channel = pick(random);
      // Equal neighbours that touch would reach the decoder as a single run and lose a word.
      if (!channels.empty() && channel == channels.back()) continue;
      if (channels.size() >= 3) {
        // The last three channels plus the candidate; the check starts with the fourth tone, where
        // a full group first exists.
        std::vector<int> gram(channels.end() - 3, channels.end());
        gram.push_back(channel);
        if (seen.contains(gram)) continue;
        seen.insert(gram);
      }
      channels.push_back(channel);
      tones.push_back({start, channel});
      break;
    }
  }
  return tones;
}

// Builds the words in list order, so the tones must be sorted by start to match what the decoder
// reads from the audio.
std::string cohereExpectedText(const std::vector<CohereTone>& tones) {
  std::string text;
  for (const CohereTone& tone : tones) text += (text.empty() ? "w" : " w") + std::to_string(tone.channel);
  return text;
}

}  // namespace corvane::standin
