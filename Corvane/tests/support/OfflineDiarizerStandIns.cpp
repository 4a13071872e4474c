/*
 * Builds small ONNX graphs that answer from a script carried by the audio itself, then writes and
 * loads them as the offline diarizer's models. `recording` turns speaker turns into sample values
 * through `powersetClass`; the segmentation and fbank graphs both decode those with `frameCodes`,
 * so they agree on who speaks in a frame. The embedding graph takes the fbank output and a mask,
 * and the PLDA graph projects embeddings. Writing and decoding share `codeScale` and the class
 * order, so a change to either must reach both sides.
 */
#include "Corvane/tests/support/OfflineDiarizerStandIns.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModelNames.hpp"
#include "Corvane/tests/support/VoiceDirections.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane::standin::offline {

using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

constexpr std::int64_t embeddingSize = 256;
// One class for silence, three for a single voice and three for a pair.
constexpr std::int64_t classes = 7;
// Classes 0 to 6 become samples of 0 to 0.6, which stay within the usual ±1 range of float audio.
constexpr float codeScale = 0.1f;

// The voices of each powerset class, as 0/1 per voice.
const std::vector<float>& classVoices() {
  // Row-major, `voiceCount` values per class, in the numbering of `powersetClass`: row 5 is 1, 0,
  // 1, voices 1 and 3. `fbankGraph` uses the class as row index, so the rows cannot be reordered
  // alone.
  static const std::vector<float> table = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1};
  return table;
}

// The code of each frame of `audio` (rank 3, samples on axis 2) as int64 [batch, 589].
void frameCodes(OnnxGraph& graph, const std::string& audio, const std::string& codes) {
  std::vector<std::int64_t> positions(frames);
  // Integer division rounds down: frame 1 reads sample 271 and the last frame, 588, reads sample
  // 159728, still inside the window.
  for (std::int64_t f = 0; f < frames; ++f) positions[static_cast<std::size_t>(f)] = f * windowSamples / frames;
  // These tensor names are fixed, so a graph can take this decoding only once.
  graph.initializer(OnnxTensor::int64s("positions", {frames}, positions))
      .initializer(OnnxTensor::int64s("codesShape", {2}, {-1, frames}))
      .initializer(OnnxTensor::floats("ten", {}, {1 / codeScale}));
  graph.node("Gather", {audio, "positions"}, {"heard"}).attr("axis", static_cast<std::int64_t>(2));
  graph.node("Reshape", {"heard", "codesShape"}, {"heardRows"});
  graph.node("Mul", {"heardRows", "ten"}, {"scaled"});
  // 0.1 has no exact float form, so a scaled code can land just below its integer. The cast
  // truncates and would then give the class below, hence the rounding first.
  graph.node("Round", {"scaled"}, {"rounded"});
  graph.node("Cast", {"rounded"}, {codes}).attr("to", static_cast<std::int64_t>(TensorType::Int64));
}

// Takes a copy because it sorts: {3, 1} and {1, 3} both give 5. Three or more voices throw, which
// is how `recording` rejects turns that pile up.
int powersetClass(std::vector<int> voices) {
  std::sort(voices.begin(), voices.end());
  if (voices.empty()) return 0;
  if (voices.size() == 1) return voices[0];
  if (voices.size() == 2) return voices[0] == 1 ? (voices[1] == 2 ? 4 : 5) : 6;
  throw std::invalid_argument("the offline stand-ins hear at most two voices at once");
}

std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t chunk = 0;
    // Bytes missing from the last group count as zero. The cast to `uint8_t` keeps a byte of 0x80
    // or more from sign-extending over the bytes already in the chunk.
    for (std::size_t k = 0; k < 3; ++k) chunk = (chunk << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
    // A group of n bytes gives n + 1 characters and is filled up with '='. The 512 bytes of 128
    // floats leave a last group of two: three characters and one '='.
    for (std::size_t k = 0; k < 4; ++k) text += k <= n ? alphabet[(chunk >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

}  // namespace

OnnxGraph segmentationGraph(bool firstWindowOnly) {
  std::vector<std::int64_t> classIndices(classes);
  for (std::int64_t c = 0; c < classes; ++c) classIndices[static_cast<std::size_t>(c)] = c;
  OnnxGraph graph("offline-segmentation");
  graph.input("audio", TensorType::Float, {"n", 1, windowSamples})
      .initializer(OnnxTensor::int64s("column", {3}, {-1, frames, 1}))
      .initializer(OnnxTensor::int64s("classes", {classes}, classIndices));
  frameCodes(graph, "audio", "codes");
  graph.node("Reshape", {"codes", "column"}, {"codeColumn"});
  // [n, 589, 1] against [7] broadcasts to [n, 589, 7], true where the class index equals the
  // frame's code.
  graph.node("Equal", {"codeColumn", "classes"}, {"hits"});
  if (!firstWindowOnly) {
    graph.output("segments", TensorType::Float, {"n", frames, classes});
    graph.node("Cast", {"hits"}, {"segments"}).attr("to", static_cast<std::int64_t>(TensorType::Float));
    return graph;
  }
  graph.output("segments", TensorType::Float, {frames, classes}).initializer(OnnxTensor::int64s("first", {}, {0}));
  graph.node("Cast", {"hits"}, {"scores"}).attr("to", static_cast<std::int64_t>(TensorType::Float));
  // The scalar index removes the batch axis; an index of shape {1} would leave [1, 589, 7].
  graph.node("Gather", {"scores", "first"}, {"segments"}).attr("axis", static_cast<std::int64_t>(0));
  return graph;
}

OnnxGraph fbankGraph() {
  OnnxGraph graph("offline-fbank");
  graph.input("audio", TensorType::Float, {1, 1, windowSamples})
      .output("fbank_features", TensorType::Float, {1, frames, voiceCount})
      .initializer(OnnxTensor::floats("classVoices", {classes, voiceCount}, classVoices()));
  frameCodes(graph, "audio", "codes");
  // Indices of shape [1, 589] replace the class axis, so the result is [1, 589, 3] without a
  // reshape.
  graph.node("Gather", {"classVoices", "codes"}, {"fbank_features"}).attr("axis", static_cast<std::int64_t>(0));
  return graph;
}

OnnxGraph embeddingGraph() {
  OnnxGraph graph("offline-embedding");
  graph.input("fbank_features", TensorType::Float, {1, frames, voiceCount})
      .input("weights", TensorType::Float, {1, frames})
      .output("embedding", TensorType::Float, {1, embeddingSize})
      .initializer(OnnxTensor::int64s("featureShape", {2}, {frames, voiceCount}))
      .initializer(OnnxTensor::int64s("frameAxis", {1}, {1}))
      .initializer(OnnxTensor::floats("epsilon", {}, {1e-6f}))
      .initializer(OnnxTensor::floats("directions", {voiceCount, embeddingSize},
                                      voiceDirections(voiceCount, embeddingSize, voiceEmbeddingLength)));
  graph.node("Reshape", {"fbank_features", "featureShape"}, {"activity"});
  // [1, 589] × [589, 3] sums the mask over the frames in which each voice is active. A mask of 100
  // frames with voice 1 in all and voice 2 in 50 gives 100, 50, 0, and the division below makes
  // that 1, 0.5, 0.
  graph.node("MatMul", {"weights", "activity"}, {"voiceFrames"});
  graph.node("ReduceSum", {"weights", "frameAxis"}, {"maskFrames"}).attr("keepdims", static_cast<std::int64_t>(1));
  // An all-zero mask then gives a zero embedding instead of 0 / 0. For masks summing to 32 or more
  // the epsilon is lost in float rounding, so the shares stay exact.
  graph.node("Add", {"maskFrames", "epsilon"}, {"maskFramesSafe"});
  graph.node("Div", {"voiceFrames", "maskFramesSafe"}, {"shares"});
  graph.node("MatMul", {"shares", "directions"}, {"embedding"});
  return graph;
}

OnnxGraph pldaGraph() {
  std::vector<float> projection(embeddingSize * 128, 0.0f);
  // A scaled diagonal in a 256 × 128 row-major matrix; the rows from 128 on stay zero, which drops
  // the second half of the embedding.
  for (int d = 0; d < 128; ++d) projection[static_cast<std::size_t>(d * 128 + d)] = pldaScale;
  OnnxGraph graph("offline-plda");
  graph.input("embeddings", TensorType::Float, {"n", embeddingSize})
      .output("rho", TensorType::Float, {"n", 128})
      .initializer(OnnxTensor::floats("projection", {embeddingSize, 128}, projection));
  graph.node("MatMul", {"embeddings", "projection"}, {"rho"});
  return graph;
}

std::vector<double> psi() { return std::vector<double>(128, pldaPsi); }

std::string pldaParametersJson(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Shifting the bits out byte by byte gives little-endian order on any host: 10.0f is
    // 0x41200000 and is stored as 00 00 20 41.
    std::uint32_t word = std::bit_cast<std::uint32_t>(values[i]);
    for (int b = 0; b < 4; ++b)
      bytes[4 * i + static_cast<std::size_t>(b)] = static_cast<char>((word >> (8 * b)) & 0xFF);
  }
  return R"({"tensors": {"psi": {"dtype": "float32", "data_base64": ")" + base64(bytes) + R"("}}})";
}

void writeModels(const std::filesystem::path& folder) {
  namespace names = ModelNames::OfflineDiarizer;
  vesk::testing::writeCompiledModel(folder / names::segmentationFile, segmentationGraph());
  vesk::testing::writeCompiledModel(folder / names::fbankFile, fbankGraph());
  vesk::testing::writeCompiledModel(folder / names::embeddingFile, embeddingGraph());
  vesk::testing::writeCompiledModel(folder / names::pldaRhoFile, pldaGraph());
  const std::vector<double> values = psi();
  // The temporary stream closes at the end of this statement, so the file is complete when
  // `loadModels` reads psi back.
  std::ofstream(folder / names::pldaParameters) << pldaParametersJson(std::vector<float>(values.begin(), values.end()));
}

OfflineDiarizerModels loadModels(const std::filesystem::path& folder) {
  namespace names = ModelNames::OfflineDiarizer;
  writeModels(folder);
  const auto load = [&](const std::string& file) { return platform::ml::MLModel::load(folder / file); };
  return {.segmentationModel = load(names::segmentationFile),
          .fbankModel = load(names::fbankFile),
          .embeddingModel = load(names::embeddingFile),
          .pldaRhoModel = load(names::pldaRhoFile),
          .pldaPsi = OfflineDiarizerModels::loadPLDAPsi(folder),
          .compilationDuration = 0};
}

std::vector<float> voiceEmbedding(int voice) {
  // Uses the same count, size and length as the matrix in `embeddingGraph`; they must change
  // together for the two to stay comparable.
  return voiceDirection(voice, voiceCount, embeddingSize, voiceEmbeddingLength);
}

std::vector<float> recording(double seconds, const std::vector<Turn>& turns) {
  const auto total = static_cast<std::int64_t>(seconds * 16000);
  std::vector<float> samples(static_cast<std::size_t>(total), 0.0f);
  for (std::int64_t i = 0; i < total; ++i) {
    const double time = static_cast<double>(i) / 16000;
    std::vector<int> voices;
    // The end is exclusive, so turns 0–2 and 2–4 do not overlap: sample 32000, at 2 s, belongs to
    // the second alone.
    for (const Turn& turn : turns)
      if (turn.start <= time && time < turn.end) voices.push_back(turn.voice);
    samples[static_cast<std::size_t>(i)] = static_cast<float>(powersetClass(voices)) * codeScale;
  }
  return samples;
}

}  // namespace corvane::standin::offline
