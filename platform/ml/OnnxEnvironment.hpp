#pragma once
#include <onnxruntime_cxx_api.h>

namespace platform::ml {

// The process-wide ONNX Runtime environment. ONNX Runtime wants exactly one; every
// session of the process is created against it.
Ort::Env& onnxEnvironment();

// The options every session of the process starts from: pool threads that sleep when
// idle, and tensors from the process's shared memory (TensorMemory.hpp) in place of a
// per-session arena, so that predictions running at once scale with the threads.
Ort::SessionOptions sessionOptions();

}  // namespace platform::ml
