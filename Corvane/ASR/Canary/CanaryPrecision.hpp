#pragma once

namespace corvane {

// Weight precision of the Canary recognizer's encoder and decoder; each has its own
// bundle in the model repository.
enum class CanaryPrecision { int4, fp16, int8 };

}  // namespace corvane
