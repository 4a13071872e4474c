#pragma once
#include <vector>

namespace corvane {

// Frame-wise CTC scores: one row per frame, one natural-log probability per vocabulary
// id (index = token id, the blank included). Frame i starts at i × the frame duration.
using CtcFrames = std::vector<std::vector<float>>;

}  // namespace corvane
