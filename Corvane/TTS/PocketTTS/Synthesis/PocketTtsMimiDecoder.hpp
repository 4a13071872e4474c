#pragma once
// The streaming Mimi audio decoder: one 32-value latent in, one 80 ms frame of 1920 samples
// at 24 kHz out, with the decoder's state tensors fed in and taken back out on every call.
// The state's names and shapes come from the model (`PocketTtsMimiKeys`); its first value
// from the language pack's "constants_bin/mimi_init_state/<name>.bin" files.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane::PocketTtsSynthesizer {

// The decoder state of one audio stream: state input name → tensor. Never shared between
// two streams that decode at the same time.
struct MimiState {
  std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>> tensors;
};

// The initial state from `directory`/constants_bin/mimi_init_state. A tensor whose file is
// missing starts at zero; a file of the wrong length is refused (it is not the tensor's).
MimiState loadMimiInitialState(const std::filesystem::path& directory, const PocketTtsMimiKeys& mimiKeys);

// Decodes one latent (its first 32 values) and advances `state` in place; returns 1920 samples.
// A failed step leaves the state unchanged.
std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                  const platform::ml::MLModel& model, const PocketTtsMimiKeys& mimiKeys);

// The first `count` elements of a 32- or 16-bit float array as 32-bit floats, in row-major
// order. An array holding fewer elements, or of another element type, is refused.
std::vector<float> readFloatArray(const platform::ml::MLMultiArray& array, std::int64_t count);

}  // namespace corvane::PocketTtsSynthesizer
