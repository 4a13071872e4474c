#pragma once
// The voices of the diarizers' stand-in embedders: each voice a direction of its own.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::standin {

// Voice `voice` (1 ... `voiceCount`) as an embedder answers it alone: `length` along axis
// voice − 1 of `embeddingSize` values.
inline std::vector<float> voiceDirection(int voice, int voiceCount, std::int64_t embeddingSize, float length) {
  if (voice < 1 || voice > voiceCount) throw std::invalid_argument("no stand-in voice " + std::to_string(voice));
  std::vector<float> direction(static_cast<std::size_t>(embeddingSize), 0.0f);
  direction[static_cast<std::size_t>(voice - 1)] = length;
  return direction;
}

// Every voice's direction, one row each: [voiceCount, embeddingSize].
inline std::vector<float> voiceDirections(int voiceCount, std::int64_t embeddingSize, float length) {
  std::vector<float> rows;
  for (int voice = 1; voice <= voiceCount; ++voice) {
    const std::vector<float> direction = voiceDirection(voice, voiceCount, embeddingSize, length);
    rows.insert(rows.end(), direction.begin(), direction.end());
  }
  return rows;
}

}  // namespace corvane::standin
