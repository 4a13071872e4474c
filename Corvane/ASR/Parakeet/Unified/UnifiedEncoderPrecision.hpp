#pragma once

namespace corvane {

// Precision of the unified recognizer's encoder: the 8-bit or the 16-bit float bundle.
enum class UnifiedEncoderPrecision { int8, fp16 };

}  // namespace corvane
