#pragma once
#include <map>
#include <memory>
#include <string>

#include "platform/ml/MLCancellation.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace platform::ml {

struct MLPredictionOptions {
  // Caller arrays that receive outputs in place, by output name. A backing keeps its own
  // layout (padded strides included) and may be the very array passed as an input: the
  // input is read completely before the backing is written.
  std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
  // When set, cancelling it stops a prediction that is running with these options; the
  // prediction then throws MLModelError with code predictionCancelled.
  std::shared_ptr<MLCancellation> cancellation;
};

}  // namespace platform::ml
