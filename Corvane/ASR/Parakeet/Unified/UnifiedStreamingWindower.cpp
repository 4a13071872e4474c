/*
 * Decides which stretch of samples to encode next from the total received and the position already
 * committed. Planning changes nothing; committing advances the position and, after the final
 * flush, ends the stream.
 */
#include "Corvane/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"

#include <algorithm>

namespace corvane {

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::peek(int64_t totalSamples,
                                                                                   bool isFinal) const {
  if (finalFlushEmitted) return std::nullopt;
  const int64_t need = config.chunkSamples() + (consumedSamples == 0 ? config.rightSamples() : 0);
  int64_t end = consumedSamples + need;
  if (totalSamples < end) {
    if (!isFinal) return std::nullopt;
    // With all samples consumed a flush is still due, because the last window held back its
    // look-ahead frames; an empty stream yields none.
    const bool rest = totalSamples > consumedSamples || (totalSamples == consumedSamples && totalSamples > 0);
    if (!rest) return std::nullopt;
    end = totalSamples;
  }
  const bool finalFlush = isFinal && end >= totalSamples;
  const int64_t frame = config.frameSamples;
  // Rounds up to the frame grid so the window never exceeds its length: 3000 with frames of 1280
  // becomes 3840.
  const int64_t start = (std::max<int64_t>(0, end - config.windowSamples()) + frame - 1) / frame * frame;
  return WindowPlan{start, end, start / frame, finalFlush ? 0 : config.rightFrames, finalFlush};
}

void UnifiedStreamingWindower::commit(const WindowPlan& plan) {
  consumedSamples = plan.windowEnd;
  if (plan.finalFlush) finalFlushEmitted = true;
}

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(int64_t totalSamples,
                                                                                         bool isFinal) {
  auto plan = peek(totalSamples, isFinal);
  if (plan) commit(*plan);
  return plan;
}

}  // namespace corvane
