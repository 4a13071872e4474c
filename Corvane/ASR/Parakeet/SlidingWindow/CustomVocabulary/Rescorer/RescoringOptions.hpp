#pragma once
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

namespace corvane {

// The settings of one rescoring call, carried together from the entry point down to
// the comparison of each span.
struct RescoringOptions {
  double frameDuration = 0;                         // seconds per CTC frame, from the CTC model's output
  float cbw = ContextBiasingConstants::defaultCbw;  // boost of a term's CTC score before adaptation
  double marginSeconds = ContextBiasingConstants::defaultMarginSeconds;  // frames searched past a span's words
  float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;   // unless a term sets its own
};

}  // namespace corvane
