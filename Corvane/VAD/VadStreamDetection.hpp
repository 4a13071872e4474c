#pragma once
#include <cstdint>

#include "Corvane/VAD/VadConfig.hpp"
#include "Corvane/VAD/VadTypes.hpp"

namespace corvane::VadStreamDetection {

// One step of streaming detection: `scored` is the detector's result for a chunk of
// `chunkLength` samples that followed `state`. A chunk at or above the positive threshold
// cancels a pending silence and starts speech (reported `speechPadding` before the
// chunk); one below the negative threshold while speaking opens or extends a silence,
// which ends speech once it has lasted `minSilenceDuration` past the end of the chunk
// that opened it (reported `speechPadding` after that chunk's start); anything else
// changes nothing. With `returnSeconds`, event times are rounded to `timeResolution`
// decimal places, halves away from zero. `config` must be valid.
VadStreamResult advance(const VadStreamState& state, const VadResult& scored, int64_t chunkLength,
                        const VadSegmentationConfig& config, VadThresholds thresholds, bool returnSeconds,
                        int timeResolution);

}  // namespace corvane::VadStreamDetection
