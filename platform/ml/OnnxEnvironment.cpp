#include "platform/ml/OnnxEnvironment.hpp"

namespace platform::ml {

Ort::Env& onnxEnvironment() {
  // Never destroyed: a session held by a static object (a shared model) is released while the
  // process exits, and a session released after its environment waits forever for threads
  // the environment has already torn down.
  static Ort::Env* const environment = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "vesk");
  return *environment;
}

}  // namespace platform::ml
