/*
 * Builds small ONNX graphs that take the place of the Oskel models, writes them as a model
 * repository and reads their audio back into ids and frame counts. The two directions mirror each
 * other: the graphs scale ids by 1/256 and the mask count by 1/4096, and the decoders multiply by
 * the same powers of two and round. A change to a scale or to the frame layout on one side
 * therefore needs the same change on the other.
 */
#include "Corvane/tests/TTS/Oskel/OskelStandIns.hpp"

#include <algorithm>
#include <cmath>

#include "Corvane/TTS/Oskel/OskelConstants.hpp"
#include "Corvane/TTS/Oskel/OskelModelNames.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane::standin {

using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

constexpr int tokens = OskelConstants::encoderTokens;
constexpr int halfFrame = OskelConstants::hopLength / 2;

// One value per channel, to be broadcast over time. The first two entries are written unchecked,
// so `channels` must be at least 2.
std::vector<float> channelColumn(int channels, float first, float second, float rest) {
  std::vector<float> column(channels, rest);
  column[0] = first;
  column[1] = second;
  return column;
}

}  // namespace

// Everything is computed in float, and the requested output type is applied at the very end, so
// each type carries the same script. Id 50 becomes 50 / 256 = 0.1953125, which float holds
// exactly; rounding recovers the id as long as the noise stays below half a step, 1/512.
OnnxGraph oskelEncoderGraph(OskelVariant variant, const OskelEncoderOptions& options) {
  const int channels = OskelConstants::interChannels(variant);
  OnnxGraph graph("oskel_encoder");
  graph.input("tokens", TensorType::Int32, {1, tokens})
      .input("x_mask", TensorType::Float, {1, 1, tokens})
      .output("m_p", options.outputType, {1, channels, tokens})
      .output("logs_p", options.outputType, {1, channels, tokens})
      .output("logw", options.outputType, {1, 1, tokens})
      .initializer(OnnxTensor::floats("perId", {}, {1.0f / 256}))
      .initializer(OnnxTensor::floats("idChannel", {1, channels, 1}, channelColumn(channels, 1, 0, 0)))
      .initializer(
          OnnxTensor::floats("logsColumn", {1, channels, 1}, channelColumn(channels, -30, std::log(1.0f / 8192), -30)))
      .initializer(OnnxTensor::floats("nothing", {}, {0.0f}))
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}));
  graph.node("Cast", {"tokens"}, {"ids"}).attr("to", static_cast<int64_t>(TensorType::Float));
  graph.node("Mul", {"ids", "perId"}, {"idRow"});
  // Turns {1, tokens} into {1, 1, tokens}, so that the product with the {1, channels, 1} column
  // broadcasts to the full {1, channels, tokens}.
  graph.node("Unsqueeze", {"idRow", "axis1"}, {"idRow3"});
  graph.node("Mul", {"idRow3", "x_mask"}, {"masked"});
  graph.node("Mul", {"masked", "idChannel"}, {"means"});
  // Zeros in the full shape of the means: adding the column to them spreads it over all tokens.
  graph.node("Mul", {"means", "nothing"}, {"zeros"});
  graph.node("Add", {"zeros", "logsColumn"}, {"logs"});
  if (options.constantLogw) {
    graph.initializer(OnnxTensor::floats("fixedLogw", {}, {*options.constantLogw}));
    graph.node("Mul", {"idRow3", "nothing"}, {"zeroRow"});
    graph.node("Add", {"zeroRow", "fixedLogw"}, {"durations"});
  } else {
    graph.initializer(OnnxTensor::floats("half", {}, {0.5f})).initializer(OnnxTensor::int32s("four", {}, {4}));
    // The remainder is taken on the integer ids. The added half keeps the logarithm defined when
    // the remainder is 0, and keeps the duration away from whole numbers, where a tiny error in
    // exp(log(x)) could round up to an extra frame. Id 50 gives 2 + 0.5 = 2.5, hence 3 frames.
    graph.node("Mod", {"tokens", "four"}, {"idMod"});
    graph.node("Cast", {"idMod"}, {"idModFloat"}).attr("to", static_cast<int64_t>(TensorType::Float));
    graph.node("Add", {"idModFloat", "half"}, {"frameCount"});
    graph.node("Log", {"frameCount"}, {"logRow"});
    graph.node("Unsqueeze", {"logRow", "axis1"}, {"durations"});
  }
  const auto emit = [&](const std::string& from, const std::string& to) {
    if (options.outputType == TensorType::Float)
      graph.node("Identity", {from}, {to});
    else
      graph.node("Cast", {from}, {to}).attr("to", static_cast<int64_t>(options.outputType));
  };
  emit("means", "m_p");
  emit("logs", "logs_p");
  emit("durations", "logw");
  return graph;
}

// The frame count is fixed in the shapes, so each bucket needs a graph of its own. Channels 0 and
// 1 are summed and the others are ignored.
OnnxGraph oskelSynthesizerGraph(OskelVariant variant, int frames) {
  const int channels = OskelConstants::interChannels(variant);
  OnnxGraph graph("oskel_synthesizer");
  graph.input("z_p", TensorType::Float, {1, channels, frames})
      .input("y_mask", TensorType::Float, {1, 1, frames})
      .output("audio", TensorType::Float, {1, frames * OskelConstants::hopLength})
      .initializer(OnnxTensor::floats("ones", {1, 1, halfFrame}, std::vector<float>(halfFrame, 1.0f)))
      .initializer(OnnxTensor::floats("perFrame", {}, {1.0f / 4096}))
      .initializer(OnnxTensor::floats("nothing", {}, {0.0f}))
      .initializer(OnnxTensor::int64s("c0", {1}, {0}))
      .initializer(OnnxTensor::int64s("c1", {1}, {1}))
      .initializer(OnnxTensor::int64s("c2", {1}, {2}))
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}))
      .initializer(OnnxTensor::int64s("column", {3}, {1, frames, 1}))
      .initializer(OnnxTensor::int64s("row", {2}, {1, -1}));
  graph.node("Slice", {"z_p", "c0", "c1", "axis1"}, {"idChannel"});
  graph.node("Slice", {"z_p", "c1", "c2", "axis1"}, {"noiseChannel"});
  graph.node("Add", {"idChannel", "noiseChannel"}, {"spoken"});
  // One value per row, {1, frames, 1}: multiplying by the {1, 1, 128} ones repeats each frame's
  // value 128 times.
  graph.node("Reshape", {"spoken", "column"}, {"spokenColumn"});
  graph.node("Mul", {"spokenColumn", "ones"}, {"firstHalf"});
  // Without axes the sum runs over the whole mask and gives a scalar, so every frame carries the
  // total: 11 unmasked frames read 11 / 4096 throughout.
  graph.node("ReduceSum", {"y_mask"}, {"maskOnes"}).attr("keepdims", int64_t{0});
  graph.node("Mul", {"maskOnes", "perFrame"}, {"level"});
  graph.node("Mul", {"firstHalf", "nothing"}, {"zeros"});
  graph.node("Add", {"zeros", "level"}, {"secondHalf"});
  // Joining on the last axis gives {1, frames, 256}, which the reshape flattens frame after frame
  // into samples.
  graph.node("Concat", {"firstHalf", "secondHalf"}, {"frames"}).attr("axis", int64_t{2});
  graph.node("Reshape", {"frames", "row"}, {"audio"});
  return graph;
}

std::filesystem::path writeOskelRepository(const std::filesystem::path& folder, OskelVariant variant,
                                           const OskelEncoderOptions& options) {
  vesk::testing::writeCompiledModel(folder / ModelNames::Oskel::encoderFile, oskelEncoderGraph(variant, options));
  for (const int frames : OskelConstants::frameBuckets)
    vesk::testing::writeCompiledModel(folder / ModelNames::Oskel::synthesizerFile(frames),
                                      oskelSynthesizerGraph(variant, frames));
  return folder;
}

std::vector<OskelFrame> decodeOskelAudio(const std::vector<float>& samples) {
  std::vector<OskelFrame> frames;
  // A tail shorter than one frame is dropped.
  for (std::size_t start = 0; start + OskelConstants::hopLength <= samples.size(); start += OskelConstants::hopLength) {
    const float value = samples[start + halfFrame - 4];
    frames.push_back({.id = static_cast<int>(std::lround(value * 256)),
                      .spokenFrames = static_cast<int>(std::lround(samples[start + halfFrame + 3] * 4096)),
                      .value = value});
  }
  return frames;
}

// Equal neighbours merge, so two adjacent tokens of one id come out as a single run; the blanks
// between symbols keep repeated symbols apart.
std::vector<std::pair<int, int>> oskelRuns(const std::vector<OskelFrame>& frames) {
  std::vector<std::pair<int, int>> runs;
  for (const OskelFrame& frame : frames) {
    if (!runs.empty() && runs.back().first == frame.id)
      ++runs.back().second;
    else
      runs.emplace_back(frame.id, 1);
  }
  return runs;
}

// Finds chunks by the constant level in the second half of their first frame. This relies on a
// chunk opening with a blank, whose first half holds mere noise: without noise, id 50 would read
// 50 / 256 × 4096 = 800, a whole number that passes for a level.
std::vector<OskelSpokenChunk> decodeOskelSpeech(const std::vector<float>& samples) {
  const auto levelAt = [&](std::size_t at) {
    const float level = samples[at] * 4096;
    // Rejects the zeros of a pause, negative noise and values that are no whole count. The caller
    // guarantees eight readable samples from `at`.
    if (level < 1 || level != std::round(level)) return 0;
    for (std::size_t k = 1; k < 8; ++k)
      if (samples[at + k] != samples[at]) return 0;
    return static_cast<int>(level);
  };
  std::vector<OskelSpokenChunk> chunks;
  std::size_t end = 0;  // where the previous chunk ended
  // Starting half a frame in keeps `start` below from wrapping under zero.
  for (std::size_t at = halfFrame; at + 8 <= samples.size(); ++at) {
    const int frames = levelAt(at);
    if (frames == 0) continue;
    const std::size_t start = at - halfFrame;
    const std::size_t stop =
        std::min(samples.size(), start + static_cast<std::size_t>(frames) * OskelConstants::hopLength);
    chunks.push_back({.pauseBefore = start - end,
                      .runs = oskelRuns(decodeOskelAudio({samples.begin() + start, samples.begin() + stop}))});
    end = stop;
    // After the loop's increment the scan resumes half a frame past the end, the earliest place
    // for the next level if there is no pause. A chunk of 11 frames from sample 0 stops at 2816,
    // so the next position tried is 2944. This also keeps `start - end` from going negative.
    at = std::max(at, stop + halfFrame) - 1;
  }
  return chunks;
}

}  // namespace corvane::standin
