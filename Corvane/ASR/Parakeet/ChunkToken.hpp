#pragma once
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace corvane {

// One decoded token of long-audio processing, with its global encoder frame.
struct ChunkToken {
  int64_t token = 0;
  int64_t timestamp = 0;
  float confidence = 0;
  int64_t duration = 0;
  bool operator==(const ChunkToken&) const = default;
};

// Token ids in front of which a token list may be cut without splitting a word.
using SpliceSafeTokenIds = std::unordered_set<int64_t>;
// Token id to the canonical id of the pieces equal to it up to letter case.
using CaseVariantIds = std::unordered_map<int64_t, int64_t>;

}  // namespace corvane
