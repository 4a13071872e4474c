/*
 * Scripts a speaker segmentation model and a voice embedding model through marker samples hidden
 * in the audio. Each frame of a recording carries a speaker class in its first sample and a voice
 * number in the rest; the segmentation graph reads the first sample and the embedding graph the
 * second. The recording writer and both graphs share the frame length and the marker scale, so
 * they have to change together. Local speaker slots shift from chunk to chunk, while a voice keeps
 * its embedding direction.
 */
#include "Corvane/tests/support/DiarizerStandIns.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "Corvane/Diarizer/Core/DiarizerModelNames.hpp"
#include "Corvane/tests/support/VoiceDirections.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane::standin::diarizer {

using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

// The 589 whole frames of 270 samples that fit in a chunk; the last 970 of its 160,000 samples are
// not read.
constexpr int64_t heardSamples = segmentationFrames * samplesPerFrame;  // 159,030
constexpr int64_t embeddingSize = 256;
// Keeps markers small as audio. Code 4 is stored as 0.4, and the graph multiplies by ten and
// rounds, which absorbs the float error.
constexpr float markerScale = 0.1f;

// Reads one sample per frame of `audio` ([..., 160000] → `framesShape` + [270]) at
// `offset`, as the integer code ten times its value rounds to.
void readMarkers(OnnxGraph& graph, const std::string& audio, int64_t axis, const std::vector<int64_t>& framesShape,
                 int64_t offset, const std::string& codes) {
  const std::string p = codes + "_";
  std::vector<int64_t> frameShape = framesShape;
  frameShape.push_back(samplesPerFrame);
  graph.initializer(OnnxTensor::int64s(p + "starts", {1}, {0}))
      .initializer(OnnxTensor::int64s(p + "ends", {1}, {heardSamples}))
      .initializer(OnnxTensor::int64s(p + "axes", {1}, {axis}))
      .initializer(OnnxTensor::int64s(p + "shape", {static_cast<int64_t>(frameShape.size())}, frameShape))
      .initializer(OnnxTensor::int64s(p + "offset", {}, {offset}))
      .initializer(OnnxTensor::floats(p + "ten", {}, {1 / markerScale}));
  graph.node("Slice", {audio, p + "starts", p + "ends", p + "axes"}, {p + "heard"});
  graph.node("Reshape", {p + "heard", p + "shape"}, {p + "frames"});
  graph.node("Gather", {p + "frames", p + "offset"}, {p + "values"})
      .attr("axis", static_cast<int64_t>(framesShape.size()));
  graph.node("Mul", {p + "values", p + "ten"}, {p + "scaled"});
  graph.node("Round", {p + "scaled"}, {p + "rounded"});
  graph.node("Cast", {p + "rounded"}, {codes}).attr("to", static_cast<int64_t>(TensorType::Int64));
}

// `codes` with one more axis, compared with `values`: a one-hot float tensor.
void oneHot(OnnxGraph& graph, const std::string& codes, const std::vector<int64_t>& codesShape,
            const std::vector<int64_t>& values, const std::string& output) {
  const std::string p = output + "_";
  std::vector<int64_t> column = codesShape;
  column.push_back(1);
  graph.initializer(OnnxTensor::int64s(p + "column", {static_cast<int64_t>(column.size())}, column))
      .initializer(OnnxTensor::int64s(p + "values", {static_cast<int64_t>(values.size())}, values));
  graph.node("Reshape", {codes, p + "column"}, {p + "codes"});
  graph.node("Equal", {p + "codes", p + "values"}, {p + "equal"});
  graph.node("Cast", {p + "equal"}, {output}).attr("to", static_cast<int64_t>(TensorType::Float));
}

std::vector<int64_t> range(int64_t from, int64_t count) {
  std::vector<int64_t> values(static_cast<std::size_t>(count));
  std::iota(values.begin(), values.end(), from);
  return values;
}

// The powerset class of the local speaker slots active in a frame.
int powersetClass(std::vector<int> slots) {
  std::sort(slots.begin(), slots.end());
  if (slots.empty()) return 0;
  if (slots.size() == 1) return slots[0] + 1;
  if (slots.size() == 2) return slots[0] == 0 ? (slots[1] == 1 ? 4 : 5) : 6;
  throw std::invalid_argument("the stand-in segmentation hears at most two speakers at once");
}

}  // namespace

// Scores are one-hot, 1 for the marked class and 0 for the other six, so the highest score is
// always the scripted class when the code is 0 to 6.
OnnxGraph segmentationGraph() {
  OnnxGraph graph("segmentation");
  graph.input("audio", TensorType::Float, {1, 1, chunkSamples})
      .output("segments", TensorType::Float, {1, segmentationFrames, 7})
      .initializer(OnnxTensor::int64s("segmentsShape", {3}, {1, segmentationFrames, 7}));
  readMarkers(graph, "audio", 2, {segmentationFrames}, 0, "classes");
  oneHot(graph, "classes", {segmentationFrames}, range(0, 7), "scores");
  graph.node("Reshape", {"scores", "segmentsShape"}, {"segments"});
  return graph;
}

OnnxGraph embeddingGraph() {
  OnnxGraph graph("embedding");
  graph.input("waveform", TensorType::Float, {3, chunkSamples})
      .input("mask", TensorType::Float, {3, segmentationFrames})
      .output("embedding", TensorType::Float, {3, embeddingSize})
      .initializer(OnnxTensor::int64s("maskShape", {3}, {3, segmentationFrames, 1}))
      .initializer(OnnxTensor::int64s("frameAxis", {1}, {1}))
      .initializer(OnnxTensor::floats("epsilon", {}, {1e-6f}))
      .initializer(OnnxTensor::floats("directions", {voiceCount, embeddingSize},
                                      voiceDirections(voiceCount, embeddingSize, voiceEmbeddingLength)));
  readMarkers(graph, "waveform", 1, {3, segmentationFrames}, 1, "voices");
  oneHot(graph, "voices", {3, segmentationFrames}, range(1, voiceCount), "heard");
  graph.node("Reshape", {"mask", "maskShape"}, {"mask3"});
  graph.node("Mul", {"heard", "mask3"}, {"weighted"});
  graph.node("ReduceSum", {"weighted", "frameAxis"}, {"voiceFrames"}).attr("keepdims", static_cast<int64_t>(0));
  // Keeping the axis gives [3, 1], which divides every voice column of its own row.
  graph.node("ReduceSum", {"mask", "frameAxis"}, {"maskFrames"}).attr("keepdims", static_cast<int64_t>(1));
  // An empty mask divides 0 by 0.000001 and gives a zero embedding instead of NaN.
  graph.node("Add", {"maskFrames", "epsilon"}, {"maskFramesSafe"});
  graph.node("Div", {"voiceFrames", "maskFramesSafe"}, {"shares"});
  graph.node("MatMul", {"shares", "directions"}, {"embedding"});
  return graph;
}

void writeModels(const std::filesystem::path& folder) {
  vesk::testing::writeCompiledModel(folder / ModelNames::Diarizer::segmentationFile, segmentationGraph());
  vesk::testing::writeCompiledModel(folder / ModelNames::Diarizer::embeddingFile, embeddingGraph());
}

// The models are written first, under the same names they are then loaded by.
DiarizerModels loadModels(const std::filesystem::path& folder) {
  writeModels(folder);
  return DiarizerModels::load(folder / ModelNames::Diarizer::segmentationFile,
                              folder / ModelNames::Diarizer::embeddingFile);
}

// Uses the same voice count, size and length as the table inside `embeddingGraph`, so the two can
// be compared.
std::vector<float> voiceEmbedding(int voice) {
  return voiceDirection(voice, voiceCount, embeddingSize, voiceEmbeddingLength);
}

// `chunkStep` must be positive, or the chunk loop never ends. Three turns active in the same frame
// make `powersetClass` throw.
std::vector<float> recording(double seconds, const std::vector<Turn>& turns, int64_t chunkStep) {
  const auto total = static_cast<int64_t>(seconds * 16000);
  std::vector<float> samples(static_cast<std::size_t>(total), 0.0f);
  for (int64_t chunk = 0; chunk * chunkStep < total; ++chunk) {
    const int64_t chunkStart = chunk * chunkStep;
    // A chunk writes no further than the next chunk's start, nor past the frames the model reads.
    // With a step of 160,000, chunk 1 fills samples 160,000 to 319,029 and the 970 after that stay
    // zero.
    const int64_t chunkEnd = std::min(chunkStart + std::min(chunkStep, heardSamples), total);
    for (int64_t f = 0; chunkStart + f * samplesPerFrame < chunkEnd; ++f) {
      const int64_t frameStart = chunkStart + f * samplesPerFrame;
      const double time = static_cast<double>(frameStart) / 16000;
      std::vector<int> slots, voices;
      for (const Turn& turn : turns) {
        // The frame's start time decides for the whole frame, and the end is exclusive. A turn
        // ending at 1.0 s still fills the frame that starts at sample 15,930.
        if (turn.start <= time && time < turn.end) {
          voices.push_back(turn.voice);
          // Rotates the slots by one per chunk: voice 1 has slot 0 in chunk 0 and slot 1 in chunk
          // 1. Code that matched speakers across chunks by slot alone would mix them up. Voices
          // three apart share a slot, so they must not overlap.
          slots.push_back(static_cast<int>((turn.voice - 1 + chunk) % 3));
        }
      }
      // Overlapping voices leave no voice marker, so such frames add to no voice in the embedding.
      const float voiceMarker = voices.size() == 1 ? static_cast<float>(voices[0]) * markerScale : 0.0f;
      const int64_t frameEnd = std::min(frameStart + samplesPerFrame, chunkEnd);
      std::fill(samples.begin() + frameStart, samples.begin() + frameEnd, voiceMarker);
      // Has to follow the fill, which would otherwise overwrite the class with the voice marker.
      samples[static_cast<std::size_t>(frameStart)] = static_cast<float>(powersetClass(slots)) * markerScale;
    }
  }
  return samples;
}

// A constant signal puts the voice marker at the sample the embedding graph reads in every frame.
// The first sample holds it too, so segmentation would read the voice number as a class.
std::vector<float> voiceClip(int voice, int64_t samples) {
  return std::vector<float>(static_cast<std::size_t>(samples), static_cast<float>(voice) * markerScale);
}

}  // namespace corvane::standin::diarizer
