/*
 * Builds a chain of seven small ONNX stages that carry token ids through to a waveform, together
 * with the vocabulary and voice files they need and a decoder for the result. Ids pass from stage
 * to stage as plain numbers, are repeated once per frame by the alignment, and end as sine tones
 * whose cycles per frame encode the id. The voice contributes a pace, which scales durations, and
 * a timbre, which becomes the tone's constant offset. decodeVaroreDezAudio reverses this, so a
 * test can read ids, frame counts and timbre from the samples.
 */
#include "Corvane/tests/support/VaroreDezStandIns.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "tests/support/CompiledModel.hpp"

namespace corvane::standin {

using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

constexpr auto toFloat = static_cast<int64_t>(TensorType::Float);
constexpr auto toInt64 = static_cast<int64_t>(TensorType::Int64);

// The mask zeroes padded positions: ids 5, 7, 9 with mask 1, 1, 0 come out as 5, 7, 0. Later
// stages take the ids from this output, so a wrong mask shows in the audio.
OnnxGraph albert() {
  OnnxGraph graph("albert");
  graph.input("input_ids", TensorType::Int32, {1, "T"})
      .input("attention_mask", TensorType::Int32, {1, "T"})
      .output("bert_dur", TensorType::Float, {1, "T"});
  graph.node("Mul", {"input_ids", "attention_mask"}, {"masked"});
  graph.node("Cast", {"masked"}, {"bert_dur"}).attr("to", toFloat);
  return graph;
}

// A token lasts (id mod 3 + 2) * pace / speed frames: id 7 at pace 1 lasts 3 frames, and 1.5 at
// speed 2. The result stays fractional, while the alignment takes whole Int32 durations, so the
// conversion belongs to the code between the stages. Ids arrive as Float16, which holds whole
// numbers exactly only up to 2048.
OnnxGraph postAlbert() {
  OnnxGraph graph("postAlbert");
  graph.input("bert_dur", TensorType::Float16, {1, "T"})
      .input("input_ids", TensorType::Int32, {1, "T"})
      .input("style_s", TensorType::Float16, {1, 128})
      .input("speed", TensorType::Float16, {1})
      .input("attention_mask", TensorType::Int32, {1, "T"})
      .output("duration", TensorType::Float, {1, "T"})
      .output("d", TensorType::Float, {1, "T"})
      .output("t_en", TensorType::Float, {1, "T"})
      .initializer(OnnxTensor::floats("three", {}, {3.0f}))
      .initializer(OnnxTensor::floats("two", {}, {2.0f}))
      .initializer(OnnxTensor::int64s("first", {}, {0}));
  graph.node("Cast", {"bert_dur"}, {"ids"}).attr("to", toFloat);
  // ONNX requires fmod = 1 for Mod on floating-point tensors.
  graph.node("Mod", {"ids", "three"}, {"idMod3"}).attr("fmod", int64_t{1});
  graph.node("Add", {"idMod3", "two"}, {"base"});
  graph.node("Cast", {"style_s"}, {"style"}).attr("to", toFloat);
  graph.node("Gather", {"style", "first"}, {"pace"}).attr("axis", int64_t{1});
  graph.node("Mul", {"base", "pace"}, {"paced"});
  graph.node("Cast", {"speed"}, {"speedFloat"}).attr("to", toFloat);
  graph.node("Div", {"paced", "speedFloat"}, {"duration"});
  graph.node("Identity", {"ids"}, {"d"});
  graph.node("Identity", {"ids"}, {"t_en"});
  return graph;
}

// Repeats each id for its number of frames. Durations 2, 3 end at 2, 5; frames 0 to 4 then have 0,
// 0, 1, 1, 1 tokens ended before them, which is the index of the token they belong to. Ids 5, 7
// become 5, 5, 7, 7, 7. A token of duration 0 ends where it starts and gets no frame.
OnnxGraph alignment() {
  OnnxGraph graph("alignment");
  graph.input("pred_dur", TensorType::Int32, {1, "N"})
      .input("d", TensorType::Float16, {1, "T"})
      .input("t_en", TensorType::Float16, {1, "T"})
      .output("en", TensorType::Float, {1, "F"})
      .output("asr", TensorType::Float, {1, "F"})
      .initializer(OnnxTensor::int64s("zero", {}, {0}))
      .initializer(OnnxTensor::int64s("one", {}, {1}))
      .initializer(OnnxTensor::int64s("axis0", {1}, {0}))
      .initializer(OnnxTensor::int64s("axis1", {1}, {1}))
      .initializer(OnnxTensor::int64s("flat", {1}, {-1}));
  graph.node("Cast", {"pred_dur"}, {"durations"}).attr("to", toInt64);
  graph.node("CumSum", {"durations", "one"}, {"ends"});
  // Without keepdims the total is a scalar, which Range requires for its limit.
  graph.node("ReduceSum", {"durations"}, {"total"}).attr("keepdims", int64_t{0});
  graph.node("Range", {"zero", "total", "one"}, {"frames"});
  graph.node("Unsqueeze", {"frames", "axis1"}, {"frameColumn"});
  graph.node("LessOrEqual", {"ends", "frameColumn"}, {"ended"});  // [F, N]: token i ended by frame j
  graph.node("Cast", {"ended"}, {"endedCount"}).attr("to", toInt64);
  graph.node("ReduceSum", {"endedCount", "axis1"}, {"tokenOfFrame"}).attr("keepdims", int64_t{0});
  graph.node("Cast", {"d"}, {"ids"}).attr("to", toFloat);
  // Flattened to one dimension so that the Gather yields one id per frame; N may be shorter than
  // T, but not longer.
  graph.node("Reshape", {"ids", "flat"}, {"idRow"});
  graph.node("Gather", {"idRow", "tokenOfFrame"}, {"frameIds"}).attr("axis", int64_t{0});
  graph.node("Unsqueeze", {"frameIds", "axis0"}, {"en"});
  graph.node("Identity", {"en"}, {"asr"});
  return graph;
}

// Passes the ids on as F0 and returns zeros of the same length as N, the values the vocoder's
// wiring check relies on.
OnnxGraph prosody() {
  OnnxGraph graph("prosody");
  graph.input("en", TensorType::Float16, {1, "F"})
      .input("style_s", TensorType::Float16, {1, 128})
      .output("F0", TensorType::Float, {1, "F"})
      .output("N", TensorType::Float, {1, "F"})
      .initializer(OnnxTensor::floats("nothing", {}, {0.0f}));
  graph.node("Cast", {"en"}, {"F0"}).attr("to", toFloat);
  graph.node("Mul", {"F0", "nothing"}, {"N"});
  return graph;
}

OnnxGraph noise() {
  OnnxGraph graph("noise");
  graph.input("F0_curve", TensorType::Float, {1, "F"})
      .input("style_timbre", TensorType::Float, {1, 128})
      .output("x_source_0", TensorType::Float, {1, "F"})
      .output("x_source_1", TensorType::Float, {1, 1})
      .initializer(OnnxTensor::int64s("first", {1}, {0}));
  graph.node("Identity", {"F0_curve"}, {"x_source_0"});
  // The index is a one-element list, not a scalar, so the result keeps the shape [1, 1] that the
  // vocoder takes.
  graph.node("Gather", {"style_timbre", "first"}, {"x_source_1"}).attr("axis", int64_t{1});
  return graph;
}

// Renders each frame as 0.5 * sin plus an offset. Id 7 gives 7 + 3 = 10 whole cycles, so the sine
// averages to zero over the frame and the frame's mean is the timbre alone. The three base cycles
// keep id 0 audible and away from the constant part.
OnnxGraph vocoder() {
  constexpr int F = varoreDezSamplesPerFrame;
  std::vector<float> steps(F);
  for (int k = 0; k < F; ++k) steps[k] = static_cast<float>(2 * std::numbers::pi * k / F);
  OnnxGraph graph("vocoder");
  graph.input("asr", TensorType::Float16, {1, "F"})
      .input("F0_curve", TensorType::Float16, {1, "F"})
      .input("N_pred", TensorType::Float16, {1, "F"})
      .input("x_source_0", TensorType::Float16, {1, "F"})
      .input("x_source_1", TensorType::Float16, {1, 1})
      .input("style_timbre", TensorType::Float16, {1, 128})
      .output("x_pre", TensorType::Float, {1, "F", F})
      .initializer(OnnxTensor::floats("steps", {1, 1, F}, steps))
      .initializer(OnnxTensor::floats("baseCycles", {}, {3.0f}))
      .initializer(OnnxTensor::floats("half", {}, {0.5f}))
      .initializer(OnnxTensor::int64s("first", {1}, {0}))
      .initializer(OnnxTensor::int64s("axis2", {1}, {2}));
  for (const char* name : {"asr", "F0_curve", "N_pred", "x_source_0", "x_source_1", "style_timbre"})
    graph.node("Cast", {name}, {std::string(name) + "_f"}).attr("to", toFloat);
  // Any input wired wrongly moves the tone: asr - F0 and N are zero when right.
  graph.node("Sub", {"asr_f", "F0_curve_f"}, {"alignmentError"});
  graph.node("Add", {"x_source_0_f", "alignmentError"}, {"ids1"});
  graph.node("Add", {"ids1", "N_pred_f"}, {"ids"});
  graph.node("Add", {"ids", "baseCycles"}, {"cycles"});
  // A [1, F, 1] column times the [1, 1, samples] steps gives every frame its own row of phases.
  graph.node("Unsqueeze", {"cycles", "axis2"}, {"cycleColumn"});
  graph.node("Mul", {"cycleColumn", "steps"}, {"phase"});
  graph.node("Sin", {"phase"}, {"wave"});
  graph.node("Mul", {"wave", "half"}, {"tone"});
  graph.node("Gather", {"style_timbre_f", "first"}, {"vocoderTimbre"}).attr("axis", int64_t{1});
  graph.node("Add", {"x_source_1_f", "vocoderTimbre"}, {"bothTimbres"});
  // The timbre arrives twice, through the noise stage and directly; halving the sum returns it
  // unchanged when both agree, and shifts the offset when they differ.
  graph.node("Mul", {"bothTimbres", "half"}, {"level"});
  graph.node("Unsqueeze", {"level", "axis2"}, {"levelColumn"});
  graph.node("Add", {"tone", "levelColumn"}, {"x_pre"});
  return graph;
}

OnnxGraph tail() {
  OnnxGraph graph("tail");
  graph.input("x_pre", TensorType::Float, {1, "F", varoreDezSamplesPerFrame})
      .output("audio", TensorType::Float, {1, "S"})
      .initializer(OnnxTensor::int64s("row", {2}, {1, -1}));
  // Lays the frames end to end, so the audio length is the frame count times
  // varoreDezSamplesPerFrame.
  graph.node("Reshape", {"x_pre", "row"}, {"audio"});
  return graph;
}

}  // namespace

OnnxGraph varoreDezStageGraph(const std::string& bundleName) {
  if (bundleName == "KokoroAlbert.mlmodelc") return albert();
  if (bundleName == "KokoroPostAlbert.mlmodelc") return postAlbert();
  if (bundleName == "KokoroAlignment.mlmodelc") return alignment();
  if (bundleName == "KokoroProsody.mlmodelc") return prosody();
  if (bundleName == "KokoroNoise_v2.mlmodelc") return noise();
  if (bundleName == "KokoroVocoder.mlmodelc") return vocoder();
  if (bundleName == "KokoroTail.mlmodelc") return tail();
  throw std::invalid_argument("no Kokoro stage " + bundleName);
}

// `skip` is compared by content with the full bundle name, so a name that matches no stage leaves
// nothing out.
std::filesystem::path writeVaroreDezStages(const std::filesystem::path& folder, const std::string& skip) {
  for (const char* bundle :
       {"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc", "KokoroProsody.mlmodelc",
        "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc", "KokoroTail.mlmodelc"})
    if (bundle != skip) vesk::testing::writeCompiledModel(folder / bundle, varoreDezStageGraph(bundle));
  return folder;
}

// Escapes only quotes and backslashes, so keys must not contain control characters, which JSON
// does not allow raw.
void writeVaroreDezVocab(const std::filesystem::path& file, const std::map<std::string, int>& entries) {
  std::filesystem::create_directories(file.parent_path());
  std::string text = "{";
  for (const auto& [character, id] : entries)
    text += (text.size() > 1 ? ", \"" : "\"") +
            (character == "\""   ? "\\\""
             : character == "\\" ? "\\\\"
                                 : character) +
            "\": " + std::to_string(id);
  std::ofstream(file, std::ios::binary) << text << "}";
}

// Makes the chosen voice row audible: code 0.25 with 131 characters uses row 130, and 130 % 128 =
// 2 adds 2 / 1024. Counts below 1 use row 0 and counts above 510 use row 509. Rows 128 apart share
// an offset, and offsets stay below 0.125, so codes closer together than that can overlap.
float varoreDezTimbre(float code, long long characterCount) {
  const long long row = std::clamp(characterCount - 1, 0LL, 509LL);
  return code + static_cast<float>(row % 128) / 1024.0f;
}

// Row r serves r + 1 characters. The timbre opens the first 128 values of a row and the pace opens
// the second 128; both must stay at index 0 of their half, where the stages read them.
std::vector<float> varoreDezVoice(float code, float pace) {
  std::vector<float> values(510 * 256, 0.0f);
  for (int row = 0; row < 510; ++row) {
    values[row * 256] = varoreDezTimbre(code, row + 1);
    values[row * 256 + 128] = pace;
  }
  return values;
}

void writeVaroreDezVoice(const std::filesystem::path& file, float code, float pace) {
  std::filesystem::create_directories(file.parent_path());
  const std::vector<float> values = varoreDezVoice(code, pace);
  // Raw floats in the machine's byte order without a header, 510 * 256 * 4 = 522240 bytes.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// Expects the samples to start on a frame boundary and drops an incomplete last frame. Ids from -2
// up to F / 2 - 4 can be told apart, the range of the bins searched.
std::vector<VaroreDezRun> decodeVaroreDezAudio(const std::vector<float>& samples) {
  constexpr int F = varoreDezSamplesPerFrame;
  std::vector<VaroreDezRun> runs;
  for (std::size_t start = 0; start + F <= samples.size(); start += F) {
    double mean = 0;
    for (int k = 0; k < F; ++k) mean += samples[start + k];
    mean /= F;
    int bestBin = 0;
    double bestMagnitude = -1;
    // Bin 0 is left out because it holds the timbre offset, which could outweigh the tone.
    for (int bin = 1; bin < F / 2; ++bin) {
      double re = 0, im = 0;
      for (int k = 0; k < F; ++k) {
        re += samples[start + k] * std::cos(2 * std::numbers::pi * bin * k / F);
        im -= samples[start + k] * std::sin(2 * std::numbers::pi * bin * k / F);
      }
      const double magnitude = std::hypot(re, im);
      if (magnitude > bestMagnitude) bestMagnitude = magnitude, bestBin = bin;
    }
    // A sine of amplitude A has magnitude A * F / 2 in its own bin, so this recovers A.
    const double amplitude = 2 * bestMagnitude / F;
    const int id = bestBin - 3;
    // Scales the offset back to the vocoder's amplitude of 0.5, which cancels any gain applied
    // later: doubled samples with mean 0.5 and amplitude 1.0 still give 0.25. An all-zero frame
    // has no amplitude to divide by and yields id -2 with a NaN timbre.
    const auto timbre = static_cast<float>(mean / amplitude * 0.5);
    // Adjacent tokens with the same id merge into one run with their frames added up, and the run
    // keeps the timbre of its first frame.
    if (!runs.empty() && runs.back().id == id)
      ++runs.back().frames;
    else
      runs.push_back({id, 1, timbre});
  }
  return runs;
}

}  // namespace corvane::standin
