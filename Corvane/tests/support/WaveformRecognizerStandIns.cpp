/*
 * Builds small ONNX graphs and bundle folders whose transcripts can be worked out from constant
 * levels in the audio. The preprocessor graph cuts the waveform into frames, and both encoder
 * graphs read a channel from each flat, loud frame through the same shared nodes. For Paraformer
 * the encoder's one-hot rows feed the weighting graph, and the decoder turns embeddings into word
 * tokens; the SenseVoice encoder gives the tokens itself. The audio and text helpers rest on the
 * same level and token constants, so these must change together.
 */
#include "Corvane/tests/support/WaveformRecognizerStandIns.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "Corvane/ASR/Paraformer/ParaformerModelNames.hpp"
#include "Corvane/ASR/SenseVoice/SenseVoiceModelNames.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane::standin {

using namespace vesk::testing;
namespace fs = std::filesystem;

namespace {

constexpr int64_t blockSamples = 960;
constexpr int64_t featureWidth = 560;
// The encoders judge levels in 16-bit sample units, but the preprocessor graph does no scaling.
// The waveform must therefore arrive already multiplied by 32768: at ±1 no frame would pass the
// loudness limit of 0.05 × 32768 = 1638.4.
constexpr float scale = 32768.0f;
// One past the last word token, 100 + 9 = 109. With more channels than this leaves room for, the
// decoder's projection entries would land in the next row.
constexpr int vocabularySize = 110;

// Channel c lies 2 + c steps of 0.05 above silence; addMarkerReading inverts this with "levelStep"
// and "firstLevel", so the three must agree.
float markerLevel(int channel) { return 0.1f + 0.05f * static_cast<float>(channel); }

// Adds the nodes that turn "speech" [1, B, 560] and "speech_lengths" into "channel"
// [1, B] (int64) and "voiced" [1, B] (float 0 or 1).
void addMarkerReading(OnnxGraph& graph) {
  // "loudEnough" is half the quietest marker's level, and "flatEnough" leaves room for a spread of
  // less than one 16-bit unit within a frame.
  graph.initializer(OnnxTensor::floats("levelStep", {}, {0.05f * scale}))
      .initializer(OnnxTensor::floats("loudEnough", {}, {0.05f * scale}))
      .initializer(OnnxTensor::floats("flatEnough", {}, {1.0f}))
      .initializer(OnnxTensor::floats("firstLevel", {}, {2.0f}))
      .initializer(OnnxTensor::floats("lowestChannel", {}, {0.0f}))
      .initializer(OnnxTensor::floats("highestChannel", {}, {static_cast<float>(markerChannels - 1)}))
      .initializer(OnnxTensor::int64s("zeroScalar", {}, {0}))
      .initializer(OnnxTensor::int64s("oneScalar", {}, {1}));
  // Here the axes are an attribute, while ReduceSum further down takes them as an input; ONNX
  // allows this mix only in opsets 13 to 17.
  graph.node("ReduceMean", {"speech"}, {"frameMean"}).attr("axes", std::vector<int64_t>{2}).attr("keepdims", 0);
  graph.node("ReduceMax", {"speech"}, {"frameMax"}).attr("axes", std::vector<int64_t>{2}).attr("keepdims", 0);
  graph.node("ReduceMin", {"speech"}, {"frameMin"}).attr("axes", std::vector<int64_t>{2}).attr("keepdims", 0);
  graph.node("Sub", {"frameMax", "frameMin"}, {"frameRange"});
  graph.node("Less", {"frameRange", "flatEnough"}, {"flat"});
  graph.node("Greater", {"frameMean", "loudEnough"}, {"loud"});
  graph.node("Shape", {"speech"}, {"speechShape"});
  graph.node("Gather", {"speechShape", "oneScalar"}, {"bucket"}).attr("axis", 0);
  graph.node("Range", {"zeroScalar", "bucket", "oneScalar"}, {"frameIndex"});
  graph.node("Cast", {"speech_lengths"}, {"lengths"}).attr("to", int64_t{7});
  // The index [B] is compared with the single length, so frames at or past "speech_lengths" count
  // as padding and stay unvoiced whatever they hold.
  graph.node("Less", {"frameIndex", "lengths"}, {"inLength"});
  graph.node("And", {"flat", "loud"}, {"marked"});
  graph.node("And", {"marked", "inLength"}, {"voicedFlag"});
  graph.node("Cast", {"voicedFlag"}, {"voiced"}).attr("to", int64_t{1});
  // For channel 3 the mean is 0.25 × 32768 = 8192; divided by 1638.4 it gives 5, and less the
  // first level 2 it gives 3.
  graph.node("Div", {"frameMean", "levelStep"}, {"levelIndex"});
  graph.node("Round", {"levelIndex"}, {"levelRounded"});
  graph.node("Sub", {"levelRounded", "firstLevel"}, {"channelRaw"});
  // Silence comes out as 0 − 2 = −2, which OneHot would count from the end of its range. Clipping
  // makes it channel 0, so "channel" means something only where "voiced" is 1.
  graph.node("Clip", {"channelRaw", "lowestChannel", "highestChannel"}, {"channelF"});
  graph.node("Cast", {"channelF"}, {"channel"}).attr("to", int64_t{7});
}

// "<name>" shifted one frame later along axis 1 of [1, B, 512], a zero row first.
void addShiftedRows(OnnxGraph& graph, const std::string& from, const std::string& name) {
  // The padding makes B + 1 rows and the slice keeps the first B, dropping the last. The calling
  // graph must define "shiftPads", "zeroVector", "oneVector" and "rowCount".
  graph.node("Pad", {from, "shiftPads"}, {name + "Padded"});
  graph.node("Slice", {name + "Padded", "zeroVector", "rowCount", "oneVector"}, {name});
}

}  // namespace

// A marker that runs past the end is cut off there, and where markers overlap the later one in the
// list wins. Starts index the samples directly, so they must not be negative.
std::vector<float> markerAudio(int64_t sampleCount, const std::vector<LevelMarker>& markers, int64_t length) {
  std::vector<float> samples(static_cast<std::size_t>(sampleCount), 0.0f);
  for (const LevelMarker& marker : markers)
    for (int64_t i = marker.start; i < std::min(sampleCount, marker.start + length); ++i)
      samples[static_cast<std::size_t>(i)] = markerLevel(marker.channel);
  return samples;
}

// A marker is placed only if its default length fits before `end`: with first 0, end 10000 and
// spacing 4000 the starts are 0 and 4000, as 8000 + 2880 is too far. `spacing` must be positive or
// the loop does not advance. The standard leaves the distribution's algorithm open, so channels
// for a seed may differ between standard libraries; expected text should come from markerText.
std::vector<LevelMarker> markerSequence(int64_t first, int64_t end, int64_t spacing, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, markerChannels - 1);
  std::vector<LevelMarker> markers;
  for (int64_t start = first; start + markerSamples <= end; start += spacing) {
    // Two markers of one channel with no unvoiced frame between them would read as a single run
    // and fire one Paraformer token for both.
    int channel = pick(random);
    while (!markers.empty() && channel == markers.back().channel) channel = pick(random);
    markers.push_back({start, channel});
  }
  return markers;
}

// Words follow the order of the list, so the markers must be sorted by start to match what is
// heard.
std::string markerText(const std::vector<LevelMarker>& markers) {
  std::string text;
  for (const LevelMarker& marker : markers) text += (text.empty() ? "w" : " w") + std::to_string(marker.channel);
  return text;
}

OnnxGraph waveformPreprocessorGraph() {
  OnnxGraph graph("waveform_preprocessor");
  graph.input("waveform", TensorType::Float, {1, "samples"})
      .output("features", TensorType::Float, {1, "frames", featureWidth})
      .initializer(OnnxTensor::int64s("block", {1}, {blockSamples}))
      .initializer(OnnxTensor::int64s("one", {1}, {1}))
      .initializer(OnnxTensor::int64s("zero", {1}, {0}))
      .initializer(OnnxTensor::int64s("width", {1}, {featureWidth}))
      .initializer(OnnxTensor::int64s("lastAxis", {1}, {2}));
  graph.node("Shape", {"waveform"}, {"shape"});
  // Slice takes starts and then ends, so "lastAxis" serves here as the end 2: this picks element 1
  // of the shape, the sample count.
  graph.node("Slice", {"shape", "one", "lastAxis"}, {"sampleCount"});
  // Integer division drops the partial block: 2000 samples give 2 frames, of which 1920 samples
  // are used.
  graph.node("Div", {"sampleCount", "block"}, {"frames"});
  graph.node("Mul", {"frames", "block"}, {"used"});
  graph.node("Slice", {"waveform", "zero", "used", "one"}, {"whole"});
  graph.node("Concat", {"one", "frames", "block"}, {"blockShape"}).attr("axis", 0);
  graph.node("Reshape", {"whole", "blockShape"}, {"blocks"});
  // Only the first 560 samples of each block are kept, so the other 400 never affect a frame.
  graph.node("Slice", {"blocks", "zero", "width", "lastAxis"}, {"features"});
  return graph;
}

OnnxGraph paraformerEncoderGraph() {
  OnnxGraph graph("paraformer_encoder");
  graph.input("speech", TensorType::Float, {1, "bucket", featureWidth})
      .input("speech_lengths", TensorType::Int32, {1})
      .output("enc_out", TensorType::Float, {1, "bucket", 512})
      .initializer(OnnxTensor::int64s("depth", {}, {512}))
      .initializer(OnnxTensor::floats("offOn", {2}, {0.0f, 1.0f}));
  addMarkerReading(graph);
  graph.node("OneHot", {"channel", "depth", "offOn"}, {"channelRows"}).attr("axis", -1);
  // "lastAxis" is added just below; ONNX keeps initializers apart from the node list, so only the
  // nodes need to be in order.
  graph.node("Unsqueeze", {"voiced", "lastAxis"}, {"voicedColumn"});
  graph.initializer(OnnxTensor::int64s("lastAxis", {1}, {2}));
  // Clears the rows of unvoiced frames, which would otherwise look like channel 0.
  graph.node("Mul", {"channelRows", "voicedColumn"}, {"enc_out"});
  return graph;
}

// A default marker covers two or three whole frames wherever it starts in a block, so it has the
// second frame that carries the weight. For three frames of one channel "continues" is 0, 1, 1 and
// "previousContinues" is 0, 0, 1, which makes the weights 0, 1, 0.
OnnxGraph paraformerCifGraph() {
  OnnxGraph graph("paraformer_cif");
  graph.input("enc_out", TensorType::Float, {1, "bucket", 512})
      .output("alphas", TensorType::Float, {1, "bucket"})
      .initializer(OnnxTensor::int64s("shiftPads", {6}, {0, 1, 0, 0, 0, 0}))
      .initializer(OnnxTensor::int64s("zeroVector", {1}, {0}))
      .initializer(OnnxTensor::int64s("oneVector", {1}, {1}))
      .initializer(OnnxTensor::int64s("rowAxis", {1}, {2}))
      .initializer(OnnxTensor::floats("oneF", {}, {1.0f}));
  graph.node("Shape", {"enc_out"}, {"shape"});
  graph.node("Slice", {"shape", "oneVector", "rowAxis"}, {"rowCount"});
  addShiftedRows(graph, "enc_out", "previous");
  addShiftedRows(graph, "previous", "beforePrevious");
  // Weight 1 on the second frame of a run of one channel: a window that starts with only
  // the last frame of a marker in it weighs that frame 0 and fires nothing for it.
  graph.node("Mul", {"enc_out", "previous"}, {"sameAsPrevious"});
  // The product of two one-hot rows sums to 1 only when both are voiced on the same channel; an
  // all-zero row gives 0.
  graph.node("ReduceSum", {"sameAsPrevious", "rowAxis"}, {"continues"}).attr("keepdims", 0);
  graph.node("Mul", {"previous", "beforePrevious"}, {"previousSame"});
  graph.node("ReduceSum", {"previousSame", "rowAxis"}, {"previousContinues"}).attr("keepdims", 0);
  graph.node("Sub", {"oneF", "previousContinues"}, {"previousWasOnset"});
  graph.node("Mul", {"continues", "previousWasOnset"}, {"alphas"});
  return graph;
}

OnnxGraph paraformerDecoderGraph() {
  std::vector<float> projection(512 * vocabularySize, 0.0f);
  // The matrix is stored row by row, so the entry for row `channel` and column 100 + channel turns
  // a one-hot embedding into a logit of 1 for its word.
  for (int channel = 0; channel < markerChannels; ++channel)
    projection[static_cast<std::size_t>(channel * vocabularySize + markerFirstWordToken + channel)] = 1.0f;
  std::vector<float> errorRow(vocabularySize, 0.0f);
  errorRow[paraformerTokenCountErrorToken] = 1.0f;
  OnnxGraph graph("paraformer_decoder");
  graph.input("enc", TensorType::Float, {1, 512, 512})
      .input("elen", TensorType::Int32, {1})
      .input("ac", TensorType::Float, {1, 128, 512})
      .input("tn", TensorType::Int32, {1})
      .output("logits", TensorType::Float, {1, 128, vocabularySize})
      .initializer(OnnxTensor::floats("projection", {512, vocabularySize}, projection))
      .initializer(OnnxTensor::floats("errorRow", {vocabularySize}, errorRow))
      .initializer(OnnxTensor::floats("zeroF", {}, {0.0f}));
  graph.node("MatMul", {"ac", "projection"}, {"scores"});
  // The embeddings the decoder was given, counted, must be "tn".
  graph.node("Abs", {"ac"}, {"magnitudes"});
  // A row counts as an embedding if any of its values is not zero, so padding rows must be exactly
  // zero.
  graph.node("ReduceMax", {"magnitudes"}, {"rowPeak"}).attr("axes", std::vector<int64_t>{2}).attr("keepdims", 0);
  graph.node("Greater", {"rowPeak", "zeroF"}, {"filledFlags"});
  graph.node("Cast", {"filledFlags"}, {"filled"}).attr("to", int64_t{6});
  graph.node("ReduceSum", {"filled"}, {"filledCount"}).attr("keepdims", 0);
  graph.node("Squeeze", {"tn"}, {"tokenCount"});
  graph.node("Equal", {"filledCount", "tokenCount"}, {"countOk"});
  // Both counts are scalars, so one mismatch replaces the logits at all 128 positions with the
  // error row.
  graph.node("Where", {"countOk", "scores", "errorRow"}, {"logits"});
  return graph;
}

OnnxGraph senseVoiceEncoderGraph() {
  OnnxGraph graph("sensevoice_encoder");
  graph.input("speech", TensorType::Float, {1, "bucket", featureWidth})
      .input("speech_lengths", TensorType::Int32, {1})
      .input("language", TensorType::Int32, {1})
      .input("textnorm", TensorType::Int32, {1})
      .output("ctc_logits", TensorType::Float, {1, "positions", vocabularySize})
      .initializer(OnnxTensor::int64s("firstWord", {}, {markerFirstWordToken}))
      .initializer(OnnxTensor::int64s("vocabulary", {}, {vocabularySize}))
      .initializer(OnnxTensor::floats("offOn", {2}, {0.0f, 1.0f}))
      .initializer(OnnxTensor::int32s("defaultLanguage", {1}, {0}))
      .initializer(OnnxTensor::int32s("withItn", {1}, {15}))
      .initializer(OnnxTensor::int64s("zhTag", {1}, {24}))
      .initializer(OnnxTensor::int64s("langWord", {1}, {30}))
      .initializer(OnnxTensor::int64s("emotionAndEvent", {2}, {25, 26}))
      .initializer(OnnxTensor::int64s("withItnTag", {1}, {27}))
      .initializer(OnnxTensor::int64s("noItnWord", {1}, {31}))
      .initializer(OnnxTensor::int64s("batchShape", {2}, {1, 4}));
  addMarkerReading(graph);
  graph.node("Add", {"channel", "firstWord"}, {"wordToken"});
  graph.node("Cast", {"voiced"}, {"voicedInt"}).attr("to", int64_t{7});
  // Unvoiced frames become 0, the blank. With language 0, text normalisation 15, a silent frame
  // and one of channel 3, the tokens are 24, 25, 26, 27, 0, 103.
  graph.node("Mul", {"wordToken", "voicedInt"}, {"frameTokens"});
  graph.node("Equal", {"language", "defaultLanguage"}, {"isDefaultLanguage"});
  // Any other language yields a plain word rather than a tag, so the language passed in shows up
  // in the transcript.
  graph.node("Where", {"isDefaultLanguage", "zhTag", "langWord"}, {"languageToken"});
  graph.node("Equal", {"textnorm", "withItn"}, {"isWithItn"});
  graph.node("Where", {"isWithItn", "withItnTag", "noItnWord"}, {"textnormToken"});
  graph.node("Concat", {"languageToken", "emotionAndEvent", "textnormToken"}, {"queryTokens"}).attr("axis", 0);
  graph.node("Reshape", {"queryTokens", "batchShape"}, {"queryRow"});
  graph.node("Concat", {"queryRow", "frameTokens"}, {"tokens"}).attr("axis", 1);
  graph.node("OneHot", {"tokens", "vocabulary", "offOn"}, {"ctc_logits"}).attr("axis", -1);
  return graph;
}

fs::path writeParaformerBundle(const fs::path& folder) {
  namespace names = ModelNames::ParaformerZh;
  fs::create_directories(folder);
  writeCompiledModel(folder / names::preprocessorFile, waveformPreprocessorGraph());
  // Both precisions hold the same graph, so the transcript does not tell which file was loaded.
  for (const std::string& file : {names::encoderFile, names::encoderInt8File})
    writeCompiledModel(folder / file, paraformerEncoderGraph());
  writeCompiledModel(folder / names::cifAlphasFile, paraformerCifGraph());
  for (const std::string& file : {names::decoderFile, names::decoderInt8File})
    writeCompiledModel(folder / file, paraformerDecoderGraph());
  nlohmann::json vocabulary = nlohmann::json::array();
  // The array position is the token id, so each id needs an entry, even those the decoder does not
  // give.
  for (int id = 0; id < vocabularySize; ++id) {
    std::string piece = id == 0 ? "<blank>" : id == 1 ? "<s>" : id == 2 ? "</s>" : "<unk" + std::to_string(id) + ">";
    if (id == paraformerTokenCountErrorToken) piece = "\u2581TOKENCOUNTERROR";
    if (id >= markerFirstWordToken) piece = "\u2581w" + std::to_string(id - markerFirstWordToken);
    vocabulary.push_back(piece);
  }
  std::ofstream(folder / names::vocabularyFile) << vocabulary.dump();
  return folder;
}

fs::path writeSenseVoiceBundle(const fs::path& folder) {
  namespace names = ModelNames::SenseVoice;
  fs::create_directories(folder);
  writeCompiledModel(folder / names::preprocessorFile, waveformPreprocessorGraph());
  for (const std::string& file : {names::encoderFile, names::encoderInt8File, names::encoderFp32File})
    writeCompiledModel(folder / file, senseVoiceEncoderGraph());
  // Keys are the ids as strings, so unlike the Paraformer array this one can leave gaps.
  nlohmann::json vocabulary = nlohmann::json::object();
  vocabulary["0"] = "<blank>";
  vocabulary["24"] = "<|zh|>";
  vocabulary["25"] = "<|NEUTRAL|>";
  vocabulary["26"] = "<|Speech|>";
  vocabulary["27"] = "<|withitn|>";
  vocabulary["28"] = "<|en|>";
  vocabulary["30"] = "\u2581LANG";
  vocabulary["31"] = "\u2581NOITN";
  for (int channel = 0; channel < markerChannels; ++channel)
    vocabulary[std::to_string(markerFirstWordToken + channel)] = "\u2581w" + std::to_string(channel);
  std::ofstream(folder / names::vocabularyFile) << vocabulary.dump();
  return folder;
}

}  // namespace corvane::standin
