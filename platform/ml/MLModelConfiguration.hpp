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
  // Threads one operator of a prediction may use: 0 leaves it to the runtime (one per
  // core); 1 runs every prediction on the calling thread alone, with no pool to wake, which
  // costs far less CPU for a small model called again and again (a voice detector per
  // chunk). Negative counts are refused at load.
  int intraOpThreads = 0;
};

}  // namespace platform::ml
