#pragma once
#include <memory>

#include "platform/ml/MLModel.hpp"

namespace corvane {

// The two functions of the stateful PocketTTS model ("pocket_state.mlmodelc"), which share one
// model state: "prefill" feeds conditioning into the caches, "generate" makes one latent frame.
struct PocketTtsStateModels {
  std::shared_ptr<platform::ml::MLModel> prefill;
  std::shared_ptr<platform::ml::MLModel> generate;
};

}  // namespace corvane
