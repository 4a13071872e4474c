#pragma once
#include <onnxruntime_cxx_api.h>

namespace platform::ml {

// The process-wide ONNX Runtime environment. ONNX Runtime wants exactly one; every
// session of the process is created against it.
Ort::Env& onnxEnvironment();

}  // namespace platform::ml
