/*
 * Builds ONNX graphs that play the Parakeet preprocessor, encoder, decoder and joint, driven by
 * markers written into the audio. `writeMarkers` puts a token, a duration class and a probability
 * into the first samples of a frame; preprocessor and encoder pass samples through as channels,
 * and the joint reads the answer from them. The decoder echoes the token it was fed, which lets
 * the joint give each token once. The channel layout is shared by `writeMarkers` and `jointGraph`,
 * and the hidden size by encoder and joint. The bundle must be written before it is loaded.
 */
#include "Corvane/tests/support/ParakeetStandIns.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/CompiledModel.hpp"

namespace corvane::standin {

using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

constexpr int64_t width = 640;
constexpr int64_t windowSamples = 240000;
constexpr int64_t windowFrames = 188;

// Slice of `input` along axis 1, [begin, end).
void slice(OnnxGraph& graph, const std::string& input, int64_t begin, int64_t end, const std::string& output) {
  // The initializers take their names from the output, so several slices can live in one graph as
  // long as their outputs differ.
  std::string prefix = output + "_";
  graph.initializer(OnnxTensor::int64s(prefix + "starts", {1}, {begin}))
      .initializer(OnnxTensor::int64s(prefix + "ends", {1}, {end}))
      .initializer(OnnxTensor::int64s(prefix + "axes", {1}, {1}));
  graph.node("Slice", {input, prefix + "starts", prefix + "ends", prefix + "axes"}, {output});
}

// Encoder frames from 240,000 samples: [1, 188, H], or [1, H, 188] unless time-major,
// named `output`.
void framesFromSamples(OnnxGraph& graph, const std::string& samples, int hiddenSize, bool timeMajor,
                       const std::string& output = "encoder") {
  // For a rank-2 input the order is begin of both axes, then end of both, so the zeros go after
  // the last sample. They fill the window up to 188 whole frames, which the reshape needs.
  graph.initializer(OnnxTensor::int64s("pads", {4}, {0, 0, 0, windowFrames * standInSamplesPerFrame - windowSamples}))
      .initializer(OnnxTensor::int64s("frameShape", {3}, {1, windowFrames, standInSamplesPerFrame}))
      .initializer(OnnxTensor::int64s("hStarts", {1}, {0}))
      .initializer(OnnxTensor::int64s("hEnds", {1}, {hiddenSize}))
      .initializer(OnnxTensor::int64s("hAxes", {1}, {2}))
      .initializer(OnnxTensor::int32s("roundUp", {1}, {standInSamplesPerFrame - 1}))
      .initializer(OnnxTensor::int32s("perFrame", {1}, {standInSamplesPerFrame}));
  graph.node("Pad", {samples, "pads"}, {"padded"});
  graph.node("Reshape", {"padded", "frameShape"}, {"frames"});
  graph.node("Slice", {"frames", "hStarts", "hEnds", "hAxes"}, {timeMajor ? output : "timeMajor"});
  if (!timeMajor) graph.node("Transpose", {"timeMajor"}, {output}).attr("perm", std::vector<int64_t>{0, 2, 1});
  // Integer division after adding one frame less one sample rounds up: zero samples give 0 frames,
  // one full frame gives 1, and one sample more gives 2. `audio_length` is found by name, so the
  // calling graph must declare that input, and `encoder_length` as an output.
  graph.node("Add", {"audio_length", "roundUp"}, {"lengthUp"});
  graph.node("Div", {"lengthUp", "perFrame"}, {"encoder_length"});
}

// `output` = `frames` + 0 · y after `layers` rounds of y = tanh(W y) over the frames: the
// frames unchanged, at the cost of H² multiply-adds per frame and round.
void addArithmetic(OnnxGraph& graph, const std::string& frames, int hiddenSize, bool timeMajor, int layers,
                   const std::string& output) {
  std::vector<float> weights(static_cast<std::size_t>(hiddenSize) * static_cast<std::size_t>(hiddenSize));
  // A fixed pattern, so that runs are repeatable: 7919 mod 13 is 2, so the numerators go 0, 2, 4
  // and on, and the weights lie between −0.45 and about 0.47.
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>((i * 7919) % 13) / 13.0f - 0.45f;
  graph.initializer(OnnxTensor::floats("work_w", {hiddenSize, hiddenSize}, weights))
      .initializer(OnnxTensor::floats("work_zero", {}, {0.0f}));
  std::string previous = frames;
  for (int layer = 0; layer < layers; ++layer) {
    const std::string product = "work_p" + std::to_string(layer);
    const std::string next = "work_y" + std::to_string(layer);
    // The hidden axis has to meet the weights: it is last in [1, 188, H], so they multiply from
    // the right, and second in [1, H, 188], so they multiply from the left.
    if (timeMajor) {
      graph.node("MatMul", {previous, "work_w"}, {product});
    } else {
      graph.node("MatMul", {"work_w", previous}, {product});
    }
    // Tanh keeps each round within ±1. Values that grew to infinity would turn the later
    // multiplication by zero into NaN and spoil the frames.
    graph.node("Tanh", {product}, {next});
    previous = next;
  }
  graph.node("Mul", {previous, "work_zero"}, {"work_nothing"});
  // Adding the zeros ties the whole chain to the output; otherwise nothing would depend on it and
  // a runtime could drop the work.
  graph.node("Add", {frames, "work_nothing"}, {output});
}

}  // namespace

// The output and both states can be predicted from the calls made: `decoder` holds the token id in
// all 640 channels, `h_out` is `h_in` plus one and so counts steps, and `c_out` holds the last
// token. Fed token 5 with a zero state, it answers 5 throughout, h = 1 and c = 5. `hiddenLast`
// changes only the layout of `decoder`.
OnnxGraph decoderGraph(int layers, bool hiddenLast) {
  OnnxGraph graph("decoder");
  std::vector<vesk::testing::Dim> projection =
      hiddenLast ? std::vector<vesk::testing::Dim>{1, 1, width} : std::vector<vesk::testing::Dim>{1, width, 1};
  std::vector<int64_t> projectionDims =
      hiddenLast ? std::vector<int64_t>{1, 1, width} : std::vector<int64_t>{1, width, 1};
  graph.input("targets", TensorType::Int32, {1, 1})
      .input("target_length", TensorType::Int32, {1})
      .input("h_in", TensorType::Float, {layers, 1, width})
      .input("c_in", TensorType::Float, {layers, 1, width})
      .output("decoder", TensorType::Float, projection)
      .output("h_out", TensorType::Float, {layers, 1, width})
      .output("c_out", TensorType::Float, {layers, 1, width})
      .initializer(OnnxTensor::floats("ones", projectionDims, std::vector<float>(width, 1.0f)))
      .initializer(OnnxTensor::floats("one", {}, {1.0f}))
      .initializer(OnnxTensor::floats("zero", {}, {0.0f}))
      .initializer(OnnxTensor::int64s("scalarShape", {3}, {1, 1, 1}));
  graph.node("Cast", {"targets"}, {"tokenF"}).attr("to", static_cast<int64_t>(TensorType::Float));
  graph.node("Reshape", {"tokenF", "scalarShape"}, {"token3"});
  graph.node("Mul", {"ones", "token3"}, {"decoder"});
  graph.node("Add", {"h_in", "one"}, {"h_out"});
  // Multiplying by zero keeps the shape [layers, 1, 640], onto which the next node broadcasts the
  // single token value.
  graph.node("Mul", {"c_in", "zero"}, {"cleared"});
  graph.node("Add", {"cleared", "token3"}, {"c_out"});
  return graph;
}

// Reads its answer from the encoder channels: 0 is the token plus one, 1 the duration class, 2 the
// probability, and from 4 on the top-K values if asked for. Duration and probability are passed on
// even when the token becomes the blank. With `loops`, a marked frame gives its token on each
// call, whatever the decoder was fed.
OnnxGraph jointGraph(int hiddenSize, int blankId, int topK, std::optional<int> failingToken, bool loops) {
  OnnxGraph graph("joint");
  graph.input("encoder_step", TensorType::Float, {1, hiddenSize, 1})
      .input("decoder_step", TensorType::Float, {1, width, 1})
      .output("token_id", TensorType::Int32, {1, 1, 1})
      .output("token_prob", TensorType::Float, {1, 1, 1})
      .output("duration", TensorType::Int32, {1, 1, 1})
      .initializer(OnnxTensor::floats("zero", {}, {0.0f}))
      .initializer(OnnxTensor::floats("one", {}, {1.0f}))
      .initializer(OnnxTensor::floats("blank", {}, {static_cast<float>(blankId)}));
  slice(graph, "encoder_step", 0, 1, "marker");
  slice(graph, "encoder_step", 1, 2, "durationF");
  slice(graph, "encoder_step", 2, 3, "token_prob");
  // A frame's token is emitted once: when the decoder was just fed it, the joint
  // answers the blank, as a trained joint does after consuming a symbol.
  slice(graph, "decoder_step", 0, 1, "lastFed");
  // Channel 0 carries token + 1, so that token 0 differs from silence: 1 means token 0, and 0
  // means no marker, which `noMarker` turns into the blank.
  graph.node("Sub", {"marker", "one"}, {"token"});
  graph.node("Equal", {"marker", "zero"}, {"noMarker"});
  if (loops) {
    graph.node("Identity", {"noMarker"}, {"isBlank"});
  } else {
    // For token 5, a decoder last fed something else gets 5, and once fed 5 it gets the blank. The
    // comparison knows no frames, so a following marker with the same token is also blank while
    // the decoder still answers 5.
    graph.node("Equal", {"token", "lastFed"}, {"alreadyFed"});
    graph.node("Or", {"noMarker", "alreadyFed"}, {"isBlank"});
  }
  if (failingToken) {
    // Gathering past the end of a one-element tensor fails the run.
    graph.initializer(OnnxTensor::floats("failing", {}, {static_cast<float>(*failingToken)}))
        .initializer(OnnxTensor::floats("outside", {}, {5.0f}))
        .initializer(OnnxTensor::floats("cell", {1}, {1.0f}))
        .initializer(OnnxTensor::int64s("flat", {1}, {1}));
    graph.node("Equal", {"token", "failing"}, {"fails"});
    // Index 5 for the failing token, 0 for others. The test looks at the marker's token alone, so
    // the run fails even where the answer would have been the blank.
    graph.node("Where", {"fails", "outside", "zero"}, {"indexF"});
    graph.node("Cast", {"indexF"}, {"index3"}).attr("to", static_cast<int64_t>(TensorType::Int64));
    graph.node("Reshape", {"index3", "flat"}, {"index"});
    graph.node("Gather", {"cell", "index"}, {"picked"});
    graph.node("Mul", {"picked", "zero"}, {"nothing"});
    graph.node("Where", {"isBlank", "blank", "token"}, {"decided"});
    // `nothing` is zero and leaves the token as it was, but it makes `token_id` depend on the
    // Gather, so that its failure reaches the caller.
    graph.node("Add", {"decided", "nothing"}, {"tokenF"});
  } else {
    graph.node("Where", {"isBlank", "blank", "token"}, {"tokenF"});
  }
  graph.node("Cast", {"tokenF"}, {"token_id"}).attr("to", static_cast<int64_t>(TensorType::Int32));
  graph.node("Cast", {"durationF"}, {"duration"}).attr("to", static_cast<int64_t>(TensorType::Int32));
  if (topK > 0) {
    graph.output("top_k_ids", TensorType::Int32, {1, topK}).output("top_k_logits", TensorType::Float, {1, topK});
    graph.initializer(OnnxTensor::int64s("topKShape", {2}, {1, topK}));
    // With topK = 3, channels 4–6 are the ids and 7–9 the logits, so `hiddenSize` must be at least
    // 4 + 2 · topK. `writeMarkers` does not fill these channels; the audio has to carry them by
    // other means.
    slice(graph, "encoder_step", 4, 4 + topK, "idsF");
    slice(graph, "encoder_step", 4 + topK, 4 + 2 * topK, "logits3");
    graph.node("Reshape", {"idsF", "topKShape"}, {"ids2"});
    graph.node("Cast", {"ids2"}, {"top_k_ids"}).attr("to", static_cast<int64_t>(TensorType::Int32));
    graph.node("Reshape", {"logits3", "topKShape"}, {"top_k_logits"});
  }
  return graph;
}

OnnxGraph preprocessorGraph() {
  OnnxGraph graph("preprocessor");
  graph.input("audio_signal", TensorType::Float, {1, "n"})
      .input("audio_length", TensorType::Int32, {1})
      .output("mel", TensorType::Float, {1, "n"});
  // The "mel" is the audio itself, which is how the markers reach the encoder unchanged. The
  // encoder takes exactly 240,000 values, so the input here must already be a full window.
  graph.node("Identity", {"audio_signal"}, {"mel"});
  return graph;
}

OnnxGraph encoderGraph(int hiddenSize, bool timeMajor, int arithmeticLayers) {
  OnnxGraph graph("encoder");
  graph.input("mel", TensorType::Float, {1, windowSamples})
      .input("audio_length", TensorType::Int32, {1})
      .output("encoder", TensorType::Float,
              timeMajor ? std::vector<vesk::testing::Dim>{1, windowFrames, hiddenSize}
                        : std::vector<vesk::testing::Dim>{1, hiddenSize, windowFrames})
      .output("encoder_length", TensorType::Int32, {1});
  // Without arithmetic the frames are the output directly. Otherwise they get an intermediate
  // name, because `addArithmetic` produces `encoder` and a graph may define a name only once.
  if (arithmeticLayers == 0) {
    framesFromSamples(graph, "mel", hiddenSize, timeMajor);
  } else {
    framesFromSamples(graph, "mel", hiddenSize, timeMajor, "plainFrames");
    addArithmetic(graph, "plainFrames", hiddenSize, timeMajor, arithmeticLayers, "encoder");
  }
  return graph;
}

OnnxGraph fusedFrontEndGraph(int hiddenSize) {
  OnnxGraph graph("fused");
  graph.input("audio_signal", TensorType::Float, {1, windowSamples})
      .input("audio_length", TensorType::Int32, {1})
      .output("encoder", TensorType::Float, {1, hiddenSize, windowFrames})
      .output("encoder_length", TensorType::Int32, {1});
  // Same frames as preprocessor and encoder in sequence, always channels before time.
  framesFromSamples(graph, "audio_signal", hiddenSize, false);
  return graph;
}

void writeMarkers(std::vector<float>& samples, const std::vector<Marker>& markers, int64_t firstFrame) {
  for (const Marker& marker : markers) {
    // `firstFrame` is the frame at which `samples` begins, so a later piece of a recording can
    // take markers by their absolute frame: frame 10 in a piece starting at 8 lands in its third
    // frame.
    int64_t base = (marker.frame - firstFrame) * standInSamplesPerFrame;
    // `at` throws for a marker past the end, and also for one before `firstFrame`, whose negative
    // offset becomes a huge index. Markers handled earlier stay written.
    samples.at(static_cast<size_t>(base)) = static_cast<float>(marker.token + 1);
    samples.at(static_cast<size_t>(base + 1)) = static_cast<float>(marker.durationClass);
    samples.at(static_cast<size_t>(base + 2)) = marker.probability;
  }
}

std::vector<float> audioWith(int64_t sampleCount, const std::vector<Marker>& markers) {
  std::vector<float> samples(static_cast<size_t>(sampleCount), 0.0f);
  writeMarkers(samples, markers);
  return samples;
}

std::filesystem::path writeV3Bundle(const std::filesystem::path& repositoryFolder,
                                    const std::vector<std::string>& pieces, std::optional<int> failingToken) {
  // Comes first because opening an output stream does not create missing folders.
  std::filesystem::create_directories(repositoryFolder);
  vesk::testing::writeCompiledModel(repositoryFolder / "Preprocessor.mlmodelc", preprocessorGraph());
  // The 1024 channels must match the joint's first argument below.
  vesk::testing::writeCompiledModel(repositoryFolder / "Encoder.mlmodelc", encoderGraph(1024));
  vesk::testing::writeCompiledModel(repositoryFolder / "Decoder.mlmodelc", decoderGraph(2));
  // 8192 is the blank, so the pieces should stay within ids 0–8191; a piece at 8192 could not be
  // told from it.
  vesk::testing::writeCompiledModel(repositoryFolder / "JointDecisionv3.mlmodelc",
                                    jointGraph(1024, 8192, 0, failingToken));
  // A plain JSON array, in which the position is the token id. `dump` throws if a piece is not
  // valid UTF-8.
  std::ofstream(repositoryFolder / "parakeet_vocab.json") << nlohmann::json(pieces).dump();
  return repositoryFolder;
}

}  // namespace corvane::standin

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

namespace corvane::standin {

std::vector<std::string> wordPieces(int count) {
  std::vector<std::string> pieces;
  // The leading U+2581 is SentencePiece's mark for the start of a word, so each token decodes to a
  // word of its own: id 3 is "w3".
  for (int id = 0; id < count; ++id) pieces.push_back("\u2581w" + std::to_string(id));
  return pieces;
}

AsrModels loadV3Models(const std::filesystem::path& folder, const std::vector<std::string>& pieces,
                       std::optional<int> failingToken) {
  writeV3Bundle(folder, pieces, failingToken);
  return loadV3Bundle(folder, pieces);
}

// Expects the files of `writeV3Bundle` in `folder`. The vocabulary comes from `pieces` and not
// from the JSON file, so the caller must pass the list the bundle was written with.
AsrModels loadV3Bundle(const std::filesystem::path& folder, const std::vector<std::string>& pieces,
                       const platform::ml::MLModelConfiguration& configuration) {
  AsrModels models;
  models.preprocessor = platform::ml::MLModel::load(folder / "Preprocessor.mlmodelc", configuration);
  models.encoder = platform::ml::MLModel::load(folder / "Encoder.mlmodelc", configuration);
  models.decoder = platform::ml::MLModel::load(folder / "Decoder.mlmodelc", configuration);
  models.joint = platform::ml::MLModel::load(folder / "JointDecisionv3.mlmodelc", configuration);
  for (size_t id = 0; id < pieces.size(); ++id) models.vocabulary[static_cast<int>(id)] = pieces[id];
  models.version = AsrModelVersion::v3;
  return models;
}

// Writes mono audio at the given rate without resampling. Markers sit in single samples, so a rate
// that makes the reader resample would smear them.
void writeWav(const std::filesystem::path& path, const std::vector<float>& samples, double sampleRate) {
  platform::audio::AudioFileSettings settings;
  // Marker values go far beyond ±1, token 99 being stored as 100; an integer encoding would clip
  // them.
  settings.encoding = platform::audio::AudioFileEncoding::float32;
  settings.sampleRate = sampleRate;
  auto file = platform::audio::AudioFile::createForWriting(path, settings);
  auto buffer = platform::audio::AudioPCMBuffer::create(platform::audio::AudioFormat::standard(sampleRate, 1),
                                                        static_cast<platform::audio::AudioFrameCount>(samples.size()));
  std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
  buffer->setFrameLength(static_cast<platform::audio::AudioFrameCount>(samples.size()));
  file.write(*buffer);
  // Closed before returning, so that a test can open the finished file at once.
  file.close();
}

}  // namespace corvane::standin
