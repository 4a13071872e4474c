#pragma once
#include <optional>
#include <vector>

namespace corvane::PocketTtsSynthesizer {

// One generation step's audio: 1920 mono samples (80 ms at 24 kHz). Frames arrive chunk by
// chunk and, within a chunk, by increasing frameIndex; appending their samples gives the audio.
struct AudioFrame {
  std::vector<float> samples;
  int frameIndex = 0;                 // step within the text chunk, from 0
  int chunkIndex = 0;                 // chunk within the text, from 0
  int chunkCount = 0;                 // chunks of the text
  std::optional<int> utteranceIndex;  // text within a session, from 0; absent outside sessions
};

}  // namespace corvane::PocketTtsSynthesizer
