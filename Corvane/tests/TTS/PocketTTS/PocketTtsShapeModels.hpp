#pragma once
// Compiled models that only declare features: every output is zeros of its declared shape
// and the inputs are declared but unused. Enough for code that reads model descriptions
// (feature discovery, the model store's loads), never for synthesis.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::pockettest {

struct Feature {
  std::string name;
  std::vector<std::int64_t> shape;
};

std::filesystem::path writeShapeModel(const std::filesystem::path& folder, const std::vector<Feature>& inputs,
                                      const std::vector<Feature>& outputs);

// Generated-name outputs as the converter makes them, listed out of order: the layer caches
// "new_cache_<2i+1>_…", positions "var_<n>", and for a step model "var_900" [1, 1, 1024]
// and "var_901" [1, 1, 1].
std::vector<Feature> cacheModelOutputs(int layers, bool stepModel);
// A Mimi decoder: "latent" [1, 32], four states (two of one shape), their outputs under
// generated names and the audio output "var_audio" [1, 1, 1920]. (A graph cannot give an
// output the name of an input, so states that pair by name do not occur here.)
std::vector<Feature> mimiDecoderInputs();
std::vector<Feature> mimiDecoderOutputs();

// "pocket_state.mlmodelc": the functions "prefill" and "generate" sharing the half-precision
// states "k_cache<i>" and "v_cache<i>" of [512, 1024] for `layers` layers.
std::filesystem::path writeShapeStateModel(const std::filesystem::path& folder, int layers);

// A Mimi encoder stand-in: "audio" [1, 1, 240000] → "conditioning" [1, frames, 1024] where
// value j of frame i is the mean of the audio's samples i × 1920 ... i × 1920 + 1919 plus
// j / 1024, for the first `frames` (at most 125) frames; in half precision when asked.
std::filesystem::path writeMimiEncoder(const std::filesystem::path& folder, int frames = 125, bool half = false);

// A language pack of stand-ins that load and pass discovery for `layers` layers, for the
// files `fileNames` (compiled models by their names; "constants_bin" gets the constants).
// The conditioning and step models take the cache inputs of their layout; the
// neural-engine builds ("_ane") give their fixed-name outputs.
void writeShapePack(const std::filesystem::path& languageRoot, const std::vector<std::string>& fileNames, int layers);

}  // namespace corvane::pockettest
