#pragma once

namespace corvane {

// Where the PocketTTS models run, which decides the set of model files loaded:
// separate models on the GPU or the neural engine, or one stateful model.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

}  // namespace corvane
