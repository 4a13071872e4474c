#pragma once
#include <array>
#include <cstdint>

namespace corvane {

// The fixed geometry and special tokens of the Canary models.
namespace CanaryConfig {

inline constexpr int64_t sampleRate = 16000;
// One window: the preprocessor's input length (15 s).
inline constexpr int64_t maxSamples = 240000;
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr int64_t chunkOverlapSamples = 48000;
inline constexpr int64_t melDim = 128;
inline constexpr int64_t melFrames = 1501;
inline constexpr int64_t encoderHidden = 1024;
inline constexpr int64_t encoderFrames = 188;
// The decoder's sequence length when its model declares none.
inline constexpr int64_t maxDecoderSteps = 128;
inline constexpr int64_t vocabSize = 16384;
inline constexpr int32_t eosId = 3;
inline constexpr int32_t padId = 2;
inline constexpr int32_t bosId = 4;
// The decoder prompt of English transcription with punctuation and capitals.
inline constexpr std::array<int32_t, 10> promptEnTranscribePnc{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};

}  // namespace CanaryConfig

}  // namespace corvane
