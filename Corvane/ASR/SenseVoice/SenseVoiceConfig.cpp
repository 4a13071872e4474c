/*
 * Supplies this recognizer's bucket table to the bucket search shared through WaveformFeatures.
 */
#include "Corvane/ASR/SenseVoice/SenseVoiceConfig.hpp"

#include "Corvane/ASR/Shared/WaveformFeatures.hpp"

namespace corvane {

int SenseVoiceConfig::pickBucket(int64_t frames) { return WaveformFeatures::pickBucket(buckets, frames); }

}  // namespace corvane
