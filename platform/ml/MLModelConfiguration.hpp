#pragma once
// How a model is loaded. Every model runs on the CPU here; the compute units are kept as
// given because callers branch and log on them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ml {

enum class MLComputeUnits : int32_t {
  cpuOnly = 0,
  cpuAndGPU = 1,
  all = 2,
  cpuAndNeuralEngine = 3,
};

// "cpuOnly", "cpuAndGPU", "all" or "cpuAndNeuralEngine".
std::string_view toString(MLComputeUnits computeUnits);

struct MLModelConfiguration {
  MLComputeUnits computeUnits = MLComputeUnits::all;
  bool allowLowPrecisionAccumulationOnGPU = false;
  // The function to load from a bundle with several; absent means the bundle's default.
  std::optional<std::string> functionName;
};

}  // namespace platform::ml
