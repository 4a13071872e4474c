/*
 * Builds small ONNX graphs that turn log-mel frames into four speaker probabilities, and
 * synthesizes the tone recordings that drive them. `toneFrequency` ties the two sides together:
 * `recording` sounds a speaker at that frequency, and `toneBands` finds the mel band where the
 * graphs look for it. In the Sortformer graphs frames pass through `maskFrames` and then
 * `bandProbabilities`, while the LS-EEND graph slices out its newest frames instead. The helpers
 * prefix their inner names with the output's name so one graph can use them repeatedly, except
 * `failWhen`, whose names are fixed and which fits once per graph.
 */
#include "Corvane/tests/support/EndToEndStandIns.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>

#include "Corvane/Shared/AudioMelSpectrogram.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane::standin::endtoend {

using vesk::testing::CompiledModelOptions;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

// Natural-log mel value standing for silence in the masked frames (the floor of the
// Sortformer front end).
constexpr float silentLogMel = -16.6f;

// The mel band that holds most of each speaker's tone.
std::vector<std::int64_t> toneBands() {
  // The filterbank has to have the same 128 bands as the features fed to the graphs, or the band
  // numbers found here would point elsewhere.
  const AudioMelSpectrogram mel(16000, 128, 512, 160, 400);
  const auto& filterbank = mel.getFilterbank();
  std::vector<std::int64_t> bands;
  for (int speaker = 0; speaker < speakerCount; ++speaker) {
    // The nearest bin of a 512-point transform at 16 kHz, where bins are 31.25 Hz apart: 500 Hz is
    // bin 16, 1200 Hz is 38.4 and so bin 38, 2400 Hz bin 77 and 4000 Hz bin 128.
    const auto bin = static_cast<std::size_t>(std::lround(toneFrequency(speaker) * 512 / 16000));
    std::size_t best = 0;
    for (std::size_t band = 0; band < filterbank.size(); ++band)
      if (filterbank[band][bin] > filterbank[best][bin]) best = band;
    bands.push_back(static_cast<std::int64_t>(best));
  }
  return bands;
}

// `frames` [1, F, 128] → per group of `group` frames the mean of each tone band, as
// probabilities sigmoid(gain × (value − offset)) into `output` [1, F / group, 4].
void bandProbabilities(OnnxGraph& graph, const std::string& frames, std::int64_t frameCount, std::int64_t group,
                       float gain, float offset, const std::string& output) {
  const std::string p = output + "_";
  // The reshape keeps the element count, so `frameCount` must be a multiple of `group`; a
  // remainder would make the node fail.
  graph.initializer(OnnxTensor::int64s(p + "grouped", {4}, {1, frameCount / group, group, 128}))
      .initializer(OnnxTensor::int64s(p + "bands", {4}, toneBands()))
      .initializer(OnnxTensor::floats(p + "gain", {}, {gain}))
      .initializer(OnnxTensor::floats(p + "offset", {}, {offset}));
  graph.node("Reshape", {frames, p + "grouped"}, {p + "groups"});
  // Averages over the frames of a group, leaving [1, F / group, 128]. The axes are given as an
  // attribute, which ONNX accepts for this operator up to opset 17; from 18 on they are an input.
  graph.node("ReduceMean", {p + "groups"}, {p + "mean"}).attr("axes", std::vector<std::int64_t>{2}).attr("keepdims", 0);
  // The bands are listed in speaker order, so column k of the result belongs to speaker k.
  graph.node("Gather", {p + "mean", p + "bands"}, {p + "band"}).attr("axis", 2);
  graph.node("Sub", {p + "band", p + "offset"}, {p + "shifted"});
  // With gain 0.5 and offset −5, a band mean of −5 gives probability 0.5, and masked silence at
  // −16.6 gives sigmoid(−5.8), about 0.003.
  graph.node("Mul", {p + "shifted", p + "gain"}, {p + "logits"});
  graph.node("Sigmoid", {p + "logits"}, {output});
}

// `values` [1, F, 128] with the frames from `length` ([1] int32) on set to silence.
void maskFrames(OnnxGraph& graph, const std::string& values, const std::string& length, std::int64_t frameCount,
                const std::string& output) {
  const std::string p = output + "_";
  std::vector<std::int32_t> positions(static_cast<std::size_t>(frameCount));
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::int32_t>(i);
  // The shape [1, F, 1] lets one comparison per frame broadcast over all 128 bands. With a length
  // of 100, frames 0 to 99 keep their values and frame 100 is the first one silenced.
  graph.initializer(OnnxTensor::int32s(p + "positions", {1, frameCount, 1}, positions))
      .initializer(OnnxTensor::floats(p + "silent", {}, {silentLogMel}));
  graph.node("Less", {p + "positions", length}, {p + "valid"});
  graph.node("Where", {p + "valid", values, p + "silent"}, {output});
}

// The first `rows` ([1] int32) rows of `rows3d` [1, R, D], first four columns.
void validRows(OnnxGraph& graph, const std::string& source, const std::string& rows, const std::string& output) {
  const std::string p = output + "_";
  // The slice starts at row 0 and column 0; its ends are put together at run time from the row
  // count and the fixed 4. A count of 0 gives an empty [1, 0, 4] piece, which still concatenates
  // with the others.
  graph.initializer(OnnxTensor::int64s(p + "starts", {2}, {0, 0}))
      .initializer(OnnxTensor::int64s(p + "four", {1}, {4}))
      .initializer(OnnxTensor::int64s(p + "axes", {2}, {1, 2}));
  // The count arrives as int32, but Concat needs both parts in one type and the constant 4 is
  // int64.
  graph.node("Cast", {rows}, {p + "rows"}).attr("to", static_cast<std::int64_t>(TensorType::Int64));
  graph.node("Concat", {p + "rows", p + "four"}, {p + "ends"}).attr("axis", 0);
  graph.node("Slice", {source, p + "starts", p + "ends", p + "axes"}, {output});
}

// Adds to `output` (of `values`) zero, or fails the run when `fails` (bool) holds:
// the index it gathers at is then out of range.
void failWhen(OnnxGraph& graph, const std::string& fails, const std::string& values, const std::string& output) {
  // `probeData` has a single element, so index 0 reads its zero and index 100 is out of range,
  // which makes the Gather node fail at run time.
  graph.initializer(OnnxTensor::int64s("failIndex", {1}, {100}))
      .initializer(OnnxTensor::int64s("passIndex", {1}, {0}))
      .initializer(OnnxTensor::floats("probeData", {1}, {0.0f}));
  graph.node("Where", {fails, "failIndex", "passIndex"}, {"probeIndex"});
  graph.node("Gather", {"probeData", "probeIndex"}, {"probe"}).attr("axis", 0);
  // Adding the probe makes the output depend on the Gather, so it has to run before the output
  // exists; when it passes it adds 0 and leaves the values as they were.
  graph.node("Add", {values, "probe"}, {output});
}

}  // namespace

// `speaker` indexes the table directly and must be 0 to 3. The four tones fall in well separated
// bins, so that each has a mel band of its own.
double toneFrequency(int speaker) {
  static constexpr double frequencies[speakerCount] = {500, 1200, 2400, 4000};
  return frequencies[speaker];
}

std::filesystem::path writeSortformerModel(const std::filesystem::path& folder, const SortformerConfig& config,
                                           const SortformerStandInOptions& standIn) {
  const std::int64_t frames = config.chunkMelFrames();
  // `bandProbabilities` makes one row per `subsamplingFactor` mel frames, so the chunk's mel
  // length has to divide evenly by it.
  const std::int64_t outputFrames = frames / config.subsamplingFactor;
  const std::int64_t dims = config.preEncoderDims;
  OnnxGraph graph("sortformer");
  graph.input("chunk", TensorType::Float, {1, frames, 128})
      .input("chunk_lengths", TensorType::Int32, {1})
      .input("spkcache", TensorType::Float, {1, config.spkcacheLen, dims})
      .input("spkcache_lengths", TensorType::Int32, {1})
      .input("fifo", TensorType::Float, {1, config.fifoLen, dims})
      .input("fifo_lengths", TensorType::Int32, {1})
      .output("speaker_preds", TensorType::Float, {1, "rows", 4})
      .output("chunk_pre_encoder_lengths", TensorType::Int32, {1})
      .output("chunk_pre_encoder_embs", TensorType::Float, {1, outputFrames, dims})
      .initializer(OnnxTensor::int64s("embeddingPad", {6}, {0, 0, 0, 0, 0, dims - 4}))
      .initializer(OnnxTensor::int32s("roundUp", {1}, {static_cast<std::int32_t>(config.subsamplingFactor - 1)}))
      .initializer(OnnxTensor::int32s("subsampling", {1}, {static_cast<std::int32_t>(config.subsamplingFactor)}));
  maskFrames(graph, "chunk", "chunk_lengths", frames, "heard");
  bandProbabilities(graph, "heard", frames, config.subsamplingFactor, 0.5f, -5.0f, "chunkProbs");
  // Zeros are added after the four probabilities on the last axis, up to `dims`. The caller can
  // feed these rows back as cache or FIFO, and `validRows` finds the probabilities again in the
  // first four columns.
  graph.node("Pad", {"chunkProbs", "embeddingPad"}, {"chunk_pre_encoder_embs"});
  graph.node("Add", {"chunk_lengths", "roundUp"}, {"roundedLength"});
  // Adding the factor minus one first rounds the integer division up: with a factor of 8, 100 mel
  // frames become 107 / 8 = 13 output frames, the last of them partly silence.
  graph.node("Div", {"roundedLength", "subsampling"}, {"chunk_pre_encoder_lengths"});
  // The cache and FIFO inputs have a fixed size, and their unused rows must not reach
  // `speaker_preds`. Its row count therefore varies from call to call, and the output declares
  // that axis by name.
  validRows(graph, "spkcache", "spkcache_lengths", "cacheProbs");
  validRows(graph, "fifo", "fifo_lengths", "fifoProbs");
  if (standIn.failFromFifoRows) {
    // The order cache, FIFO, chunk is the layout of the output in both branches; a caller finds
    // the chunk's rows by skipping the two lengths it passed in.
    graph.node("Concat", {"cacheProbs", "fifoProbs", "chunkProbs"}, {"allProbs"}).attr("axis", 1);
    graph.initializer(OnnxTensor::int32s("failRows", {1}, {*standIn.failFromFifoRows}));
    graph.node("GreaterOrEqual", {"fifo_lengths", "failRows"}, {"fails"});
    failWhen(graph, "fails", "allProbs", "speaker_preds");
  } else {
    graph.node("Concat", {"cacheProbs", "fifoProbs", "chunkProbs"}, {"speaker_preds"}).attr("axis", 1);
  }
  CompiledModelOptions options;
  // The graph's shapes come from `config` whatever `exportedAs` says, so a test can write metadata
  // that disagrees with the model's real inputs.
  const SortformerConfig& exported = standIn.exportedAs.value_or(config);
  if (standIn.withGeometry)
    options.creatorDefined = {{"chunk_len", std::to_string(exported.chunkLen)},
                              {"chunk_left_context", std::to_string(exported.chunkLeftContext)},
                              {"chunk_right_context", std::to_string(exported.chunkRightContext)},
                              {"fifo_len", std::to_string(exported.fifoLen)},
                              {"spkcache_len", std::to_string(exported.spkcacheLen)}};
  return vesk::testing::writeModelPackage(folder, graph, options);
}

std::filesystem::path writeOfflineSortformerModel(const std::filesystem::path& folder) {
  // At 8 mel frames per output frame this gives the 384 rows declared for `speaker_preds`.
  constexpr std::int64_t frames = 3072;
  OnnxGraph graph("offline_sortformer");
  graph.input("mel", TensorType::Float, {1, 128, frames})
      .input("mel_length", TensorType::Int32, {1})
      .output("speaker_preds", TensorType::Float, {1, 384, 4})
      .initializer(OnnxTensor::int32s("fullWindow", {1}, {static_cast<std::int32_t>(frames)}))
      .initializer(OnnxTensor::int64s("identity", {4}, {0, 1, 2, 3}))
      .initializer(OnnxTensor::int64s("swapped", {4}, {1, 0, 2, 3}));
  // This input has bands before frames, while the shared helpers expect frames before bands.
  graph.node("Transpose", {"mel"}, {"timeMajor"}).attr("perm", std::vector<std::int64_t>{0, 2, 1});
  maskFrames(graph, "timeMajor", "mel_length", frames, "heard");
  bandProbabilities(graph, "heard", frames, 8, 0.5f, -5.0f, "probs");
  graph.node("Less", {"mel_length", "fullWindow"}, {"partial"});
  // A single condition selects between two whole index lists. For a partial window the Gather
  // below takes column 1 first and then column 0; slots 2 and 3 stay in place.
  graph.node("Where", {"partial", "swapped", "identity"}, {"order"});
  graph.node("Gather", {"probs", "order"}, {"speaker_preds"}).attr("axis", 2);
  return vesk::testing::writeCompiledModel(folder, graph);
}

// The numbers depend on each other: 10 mel frames of 160 samples at 16 kHz are the 0.1 s of an
// output frame, and 10 such frames make a chunk of 1 s.
LSEENDMetadata lseendMetadata() {
  LSEENDMetadata m;
  m.chunkSize = 10;
  m.frameDurationSeconds = 0.1f;
  m.maxSpeakers = speakerCount;
  m.sampleRate = 16000;
  m.maxNspks = speakerCount;
  m.hopLength = 160;
  m.winLength = 400;
  m.nMels = 128;
  m.contextSize = 7;
  m.subsampling = 10;
  m.convDelay = 2;
  m.nUnits = 16;
  m.nHeads = 2;
  m.encNLayers = 1;
  m.decNLayers = 1;
  m.convKernelSize = 3;
  return m;
}

std::filesystem::path writeLseendModel(const std::filesystem::path& folder, const LSEENDMetadata& m,
                                       std::optional<int> failFrom, const std::optional<LSEENDMetadata>& describedAs) {
  const std::int64_t head = m.headDim();
  // The mel frames new to this step, 100 for the small geometry above.
  const std::int64_t stepFrames = m.chunkSize * m.subsampling;
  OnnxGraph graph("ls_eend");
  graph.input("features", TensorType::Float, {1, m.melFrames(), m.nMels})
      .input("valid_mask", TensorType::Float, {m.chunkSize})
      .input("enc_kv", TensorType::Float, {m.encNLayers, 1, m.nHeads, head, head})
      .input("enc_scale", TensorType::Float, {m.encNLayers, 1})
      .input("enc_conv_cache", TensorType::Float, {m.encNLayers, 1, m.convKernelSize, m.nUnits})
      .input("cnn_window", TensorType::Float, {1, m.nUnits, 2 * m.convDelay})
      .input("dec_kv", TensorType::Float, {m.decNLayers, m.maxNspks, m.nHeads, head, head})
      .input("dec_scale", TensorType::Float, {m.decNLayers, 1})
      .output("probs", TensorType::Float, {1, m.chunkSize, m.maxSpeakers})
      .output("enc_kv_new", TensorType::Float, {m.encNLayers, 1, m.nHeads, head, head})
      .output("enc_scale_new", TensorType::Float, {m.encNLayers, 1})
      .output("enc_conv_cache_new", TensorType::Float, {m.encNLayers, 1, m.convKernelSize, m.nUnits})
      .output("cnn_window_new", TensorType::Float, {1, m.nUnits, 2 * m.convDelay})
      .output("dec_kv_new", TensorType::Float, {m.decNLayers, m.maxNspks, m.nHeads, head, head})
      .output("dec_scale_new", TensorType::Float, {m.decNLayers, 1})
      .initializer(OnnxTensor::int64s("stepStart", {1}, {m.melFrames() - stepFrames}))
      .initializer(OnnxTensor::int64s("stepEnd", {1}, {m.melFrames()}))
      .initializer(OnnxTensor::int64s("frameAxis", {1}, {1}))
      .initializer(OnnxTensor::floats("one", {}, {1.0f}));
  // Takes the last `stepFrames` mel frames of the input and leaves those before them unread. After
  // gain 2 and offset 2, a band mean of 2 gives probability 0.5, and one of 0 gives sigmoid(−4),
  // about 0.02.
  graph.node("Slice", {"features", "stepStart", "stepEnd", "frameAxis"}, {"step"});
  // Normalized log10 energies: a tone stands well above its band's running mean.
  bandProbabilities(graph, "step", stepFrames, m.subsampling, 2.0f, 2.0f, failFrom ? "heardProbs" : "probs");
  if (failFrom) {
    graph.initializer(OnnxTensor::floats("failCount", {}, {static_cast<float>(*failFrom)}));
    // The count is the one before this prediction. With `failFrom` 3 and a state starting at 0,
    // the runs that see 0, 1 and 2 succeed and the fourth fails.
    graph.node("GreaterOrEqual", {"enc_scale", "failCount"}, {"fails"});
    failWhen(graph, "fails", "heardProbs", "probs");
  }
  // The count lives in the state the caller hands back, not in the model, so a fresh zero state
  // starts counting again.
  graph.node("Add", {"enc_scale", "one"}, {"enc_scale_new"});
  for (const char* name : {"enc_kv", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale"})
    graph.node("Identity", {name}, {std::string(name) + "_new"});
  CompiledModelOptions options;
  // Written in snake case, as the exported models write it.
  nlohmann::json config;
  const nlohmann::json camel = nlohmann::json::parse(describedAs.value_or(m).toJson());
  for (auto entry = camel.begin(); entry != camel.end(); ++entry) {
    const std::string& key = entry.key();
    std::string snake;
    // Each capital becomes an underscore and its small letter, so `chunkSize` turns into
    // `chunk_size` and `nMels` into `n_mels`. The cast to unsigned char is needed because
    // `isupper` is undefined for negative values.
    for (char c : key)
      snake += std::isupper(static_cast<unsigned char>(c)) ? std::string("_") + static_cast<char>(std::tolower(c))
                                                           : std::string(1, c);
    config[snake] = entry.value();
  }
  // The whole description goes in as one JSON string under a single key, not as one metadata entry
  // per field.
  options.creatorDefined = {{"config", config.dump()}};
  return vesk::testing::writeCompiledModel(folder, graph, options);
}

std::vector<float> recording(double seconds, const std::vector<Turn>& turns) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (const Turn& turn : turns) {
    // A start before 0 is clamped before the conversion, as a negative number cannot become an
    // unsigned index; the end is cut to the recording's length.
    const auto first = static_cast<std::size_t>(std::max(0.0, turn.start) * 16000);
    const auto last = std::min(samples.size(), static_cast<std::size_t>(turn.end * 16000));
    const double step = 2 * std::numbers::pi * toneFrequency(turn.speaker) / 16000;
    // The phase follows the sample's place in the recording, so a speaker's tone resumes in phase
    // after a pause. Four speakers at once reach at most 4 × 0.2 = 0.8, below full scale.
    for (std::size_t i = first; i < last; ++i) samples[i] += 0.2f * static_cast<float>(std::sin(step * i));
  }
  return samples;
}

// The start counts and the end does not, like the sample range in `recording`: a turn from 1 to 2
// seconds sounds at 1.0 but no longer at 2.0.
bool speaking(const std::vector<Turn>& turns, int speaker, double seconds) {
  return std::any_of(turns.begin(), turns.end(), [&](const Turn& turn) {
    return turn.speaker == speaker && seconds >= turn.start && seconds < turn.end;
  });
}

}  // namespace corvane::standin::endtoend
