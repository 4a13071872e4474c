/*
 * Matches a frame count against this recognizer's own list of encoder input lengths.
 */
#include "Corvane/ASR/Paraformer/ParaformerConfig.hpp"

#include "Corvane/ASR/Shared/WaveformFeatures.hpp"

namespace corvane {

int ParaformerConfig::pickEncoderBucket(int64_t frames) { return WaveformFeatures::pickBucket(encoderBuckets, frames); }

}  // namespace corvane
