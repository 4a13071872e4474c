#include "platform/ml/OnnxEnvironment.hpp"

namespace platform::ml {

Ort::Env& onnxEnvironment() {
  static Ort::Env environment(ORT_LOGGING_LEVEL_WARNING, "vesk");
  return environment;
}

}  // namespace platform::ml
