/*
 * Builds two small ONNX graphs that turn chosen audio samples into CTC scores, and writes them
 * with matching vocabulary files as a model bundle. A test puts scores into the samples; the mel
 * graph only reorders the window into frames, and the encoder graph slices those scores out again.
 * Both sides rely on the same frame size and logit offset from the header, so the writers and the
 * graphs must change together. The vocabulary size fixes the class count, with the blank as the
 * class after the last piece.
 */
#include "Corvane/tests/support/CtcStandIns.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::standin {

using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

// 188 frames of 1280 samples need 240640 samples, 640 more than the window. The logits of frame
// 187 would start at sample 187 × 1280 + 640 = 240000, just past the window, so that frame reads
// padding and comes out blank.
constexpr int64_t ctcWindowSamples = 240000;
constexpr float blankPrior = 20.0f;
// Must stay above `blankPrior`: a scripted token then wins its frame by 40 to 20, while an
// unscripted one loses by 0 to 20.
constexpr float tokenLogit = 40.0f;

// Binary mode keeps the bytes of model files unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

}  // namespace

// Only rearranges samples, so every scripted value reaches the encoder unchanged. The four pads
// are the starts of both axes, then their ends, which puts the 640 zeros after the audio.
// "mel_length" is a constant that does not depend on the input.
OnnxGraph ctcMelGraph(const CtcStandInShape& shape) {
  OnnxGraph graph("ctc_mel");
  const TensorType audioType = shape.float16Audio ? TensorType::Float16 : TensorType::Float;
  graph
      .input("audio", audioType,
             shape.flatAudio ? std::vector<vesk::testing::Dim>{ctcWindowSamples}
                             : std::vector<vesk::testing::Dim>{1, ctcWindowSamples})
      .input("audio_length", TensorType::Int32, {1})
      .output("melspectrogram_features", TensorType::Float,
              shape.melRank4 ? std::vector<vesk::testing::Dim>{1, ctcSamplesPerFrame, ctcWindowFrames, 1}
                             : std::vector<vesk::testing::Dim>{1, ctcSamplesPerFrame, ctcWindowFrames})
      .output("mel_length", TensorType::Int32, {1})
      .initializer(OnnxTensor::int64s("rowShape", {2}, {1, ctcWindowSamples}))
      .initializer(OnnxTensor::int64s("pads", {4}, {0, 0, 0, ctcWindowFrames * ctcSamplesPerFrame - ctcWindowSamples}))
      .initializer(OnnxTensor::int64s("frameShape", {3}, {1, ctcWindowFrames, ctcSamplesPerFrame}))
      .initializer(OnnxTensor::int32s("length", {1}, {shape.melRank4 ? 5 : ctcWindowFrames}));
  // Holds the name of the tensor the later nodes read, so that half-precision input passes through
  // a cast first and the rest of the graph stays the same.
  std::string audio = "audio";
  if (shape.float16Audio) {
    graph.node("Cast", {"audio"}, {"audio32"}).attr("to", static_cast<int64_t>(TensorType::Float));
    audio = "audio32";
  }
  graph.node("Reshape", {audio, "rowShape"}, {"row"});
  graph.node("Pad", {"row", "pads"}, {"padded"});
  graph.node("Reshape", {"padded", "frameShape"}, {"frames"});
  // Frames come out of the reshape as rows [1, 188, 1280]; swapping the last two axes puts the
  // sample position on axis 1, where the encoder slices.
  graph.node("Transpose", {"frames"}, {shape.melRank4 ? "features3" : "melspectrogram_features"})
      .attr("perm", std::vector<int64_t>{0, 2, 1});
  if (shape.melRank4) {
    graph.initializer(OnnxTensor::int64s("rank4Shape", {4}, {1, ctcSamplesPerFrame, ctcWindowFrames, 1}));
    graph.node("Reshape", {"features3", "rank4Shape"}, {"melspectrogram_features"});
  }
  graph.node("Identity", {"length"}, {"mel_length"});
  return graph;
}

// Works in the layout [1, classes, frames] until the last node, whichever output is asked for.
// `classes` can be at most 640: the slice starts at row 640 of 1280, and a shorter slice would no
// longer match the shape of the prior.
OnnxGraph ctcEncoderGraph(int classes, const CtcStandInShape& shape) {
  OnnxGraph graph("ctc_encoder");
  std::vector<float> prior(static_cast<size_t>(classes), 0.0f), blank(static_cast<size_t>(classes), 0.0f);
  prior.back() = blankPrior;
  // Weight per frame missing from the mel length. A length of 188 adds nothing, while the wrong
  // length of 5 adds 183 × 100 = 18300 to the blank, far above a token's 40.
  blank.back() = 100.0f;
  graph
      .input("melspectrogram_features", TensorType::Float,
             shape.melRank4 ? std::vector<vesk::testing::Dim>{1, ctcSamplesPerFrame, ctcWindowFrames, 1}
                            : std::vector<vesk::testing::Dim>{1, ctcSamplesPerFrame, ctcWindowFrames})
      .input("mel_length", TensorType::Int32, {1})
      .input("input_1", TensorType::Float16, {1, 1, 1, 1})
      .initializer(OnnxTensor::int64s("featureShape", {3}, {1, ctcSamplesPerFrame, ctcWindowFrames}))
      .initializer(OnnxTensor::int64s("starts", {1}, {ctcLogitOffset}))
      .initializer(OnnxTensor::int64s("ends", {1}, {ctcLogitOffset + classes}))
      .initializer(OnnxTensor::int64s("axes", {1}, {1}))
      .initializer(OnnxTensor::floats("prior", {1, classes, 1}, prior))
      .initializer(OnnxTensor::floats("blankPerMissingFrame", {1, classes, 1}, blank))
      .initializer(OnnxTensor::floats("fullLength", {1}, {static_cast<float>(ctcWindowFrames)}));
  const std::string outputName = shape.postSoftmaxOnly ? "ctc_head_output" : "ctc_head_raw_output";
  graph.output(outputName, TensorType::Float,
               shape.rank4Output ? std::vector<vesk::testing::Dim>{1, classes, 1, ctcWindowFrames}
                                 : std::vector<vesk::testing::Dim>{1, ctcWindowFrames, classes});
  // Accepts both feature ranks, since dropping a trailing axis of size 1 keeps the order of the
  // values.
  graph.node("Reshape", {"melspectrogram_features", "featureShape"}, {"features"});
  graph.node("Slice", {"features", "starts", "ends", "axes"}, {"logitRows"});
  graph.node("Add", {"logitRows", "prior"}, {"withPrior"});
  graph.node("Cast", {"mel_length"}, {"lengthF"}).attr("to", static_cast<int64_t>(TensorType::Float));
  graph.node("Sub", {"fullLength", "lengthF"}, {"missing"});
  graph.node("Mul", {"blankPerMissingFrame", "missing"}, {"silencing"});
  graph.node("Add", {"withPrior", "silencing"}, {"classesByFrame"});
  std::string scores = "classesByFrame";
  if (shape.postSoftmaxOnly) {
    // Axis 1 is still the class axis here; after the final transpose it would be the frames.
    graph.node("Softmax", {"classesByFrame"}, {"probabilities"}).attr("axis", int64_t{1});
    scores = "probabilities";
  }
  if (shape.rank4Output) {
    graph.initializer(OnnxTensor::int64s("unsqueezeAxes", {1}, {2}));
    graph.node("Unsqueeze", {scores, "unsqueezeAxes"}, {outputName});
  } else {
    graph.node("Transpose", {scores}, {outputName}).attr("perm", std::vector<int64_t>{0, 2, 1});
  }
  return graph;
}

// Frame 2 starts at sample 2 × 1280 + 640 = 3200. The blank's entry, if given, still gets the
// prior of 20 on top. Samples past the end of the recording throw std::out_of_range, so the buffer
// must already be long enough.
void writeCtcLogits(std::vector<float>& samples, int frame, const std::vector<float>& logits) {
  const size_t base = static_cast<size_t>(frame) * ctcSamplesPerFrame + ctcLogitOffset;
  for (size_t v = 0; v < logits.size(); ++v) samples.at(base + v) = logits[v];
}

// Sets a single sample per frame and leaves earlier scores there in place. Ids {0, 5} from frame 3
// go to samples 4480 and 5765. Equal ids in a row have no blank between them, so CTC collapsing
// merges them into one.
void writeCtcTokens(std::vector<float>& samples, int firstFrame, const std::vector<int>& ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    const size_t at = static_cast<size_t>(firstFrame + static_cast<int>(i)) * ctcSamplesPerFrame + ctcLogitOffset +
                      static_cast<size_t>(ids[i]);
    samples.at(at) = tokenLogit;
  }
}

// The order sets the ids: the boundary is 0, "a" to "z" are 1 to 26, and "<unk>" is last at 29.
// `characterIds` relies on both the first and the last position.
std::vector<std::string> characterPieces() {
  std::vector<std::string> pieces{"\u2581"};
  for (char c = 'a'; c <= 'z'; ++c) pieces.emplace_back(1, c);
  pieces.insert(pieces.end(), {"'", "-", "<unk>"});
  return pieces;
}

std::string tokenizerJson(const std::vector<std::string>& pieces, const std::vector<std::string>& merges) {
  nlohmann::json vocab = nlohmann::json::object();
  // Maps piece to id, the reverse of "vocab.json". Pieces should be distinct, because a repeated
  // one keeps just its last id.
  for (size_t id = 0; id < pieces.size(); ++id) vocab[pieces[id]] = id;
  return nlohmann::json{{"version", "1.0"}, {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}}.dump();
}

// "Hi you" gives 0, 8, 9, 0, 25, 15, 21: letters are lowered and a space becomes the boundary
// again. A character with no piece, such as a digit, gets the id of "<unk>".
std::vector<int> characterIds(const std::string& text) {
  const std::vector<std::string> pieces = characterPieces();
  std::vector<int> ids{0};
  for (char c : text) {
    const std::string piece = c == ' ' ? "\u2581" : std::string(1, static_cast<char>(std::tolower(c)));
    const auto found = std::find(pieces.begin(), pieces.end(), piece);
    ids.push_back(static_cast<int>(found == pieces.end() ? pieces.size() - 1 : found - pieces.begin()));
  }
  return ids;
}

std::filesystem::path writeCtcBundle(const std::filesystem::path& repositoryFolder,
                                     const std::vector<std::string>& pieces, const CtcStandInShape& shape) {
  std::filesystem::create_directories(repositoryFolder);
  // One extra class for the blank: the 30 character pieces give 31 classes, with the blank at 30.
  const int classes = static_cast<int>(pieces.size()) + 1;
  vesk::testing::writeCompiledModel(repositoryFolder / "MelSpectrogram.mlmodelc", ctcMelGraph(shape));
  vesk::testing::writeCompiledModel(repositoryFolder / "AudioEncoder.mlmodelc", ctcEncoderGraph(classes, shape));
  nlohmann::json vocabulary = nlohmann::json::object();
  for (size_t id = 0; id < pieces.size(); ++id) vocabulary[std::to_string(id)] = pieces[id];
  // Each stream is a temporary that closes at the end of its statement, so both files are complete
  // before the folder is returned.
  std::ofstream(repositoryFolder / "vocab.json") << vocabulary.dump();
  std::ofstream(repositoryFolder / "tokenizer.json") << tokenizerJson(pieces);
  return repositoryFolder;
}

// Reads everything into memory, so the result does not depend on the temporary folder. Paths are
// relative to the bundle, and their order is whatever the directory walk yields.
std::vector<std::pair<std::string, std::string>> ctcBundleFiles(const std::vector<std::string>& pieces) {
  vesk::testing::TempDir dir;
  const auto folder = writeCtcBundle(dir.path() / "bundle", pieces);
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files.emplace_back(std::filesystem::relative(entry.path(), folder).string(), readFile(entry.path()));
    }
  }
  return files;
}

// Writes the bundle before loading it, so `folder` need not exist beforehand.
CtcModels loadCtcStandIn(const std::filesystem::path& folder, const CtcStandInShape& shape,
                         const std::vector<std::string>& pieces) {
  writeCtcBundle(folder, pieces, shape);
  return CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
}

}  // namespace corvane::standin
