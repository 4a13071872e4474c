#pragma once

namespace corvane {

// Precision of the PocketTTS flow-model step; only the GPU placement has a choice.
enum class PocketTtsPrecision { fp16, int8 };

}  // namespace corvane
