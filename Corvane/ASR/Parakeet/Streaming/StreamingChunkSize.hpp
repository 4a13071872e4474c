#pragma once
#include <string>

#include "Corvane/Shared/Download/Repo.hpp"

namespace corvane {

// The chunk geometries of the end-of-utterance engine, one per published model: how many
// samples one encoder call sees, how far the window then moves, and what the encoder
// makes of it. A fixed table: the 320 ms model's chunk spans 630 ms, and only it carries
// a pre-encode cache of 9 mel frames.
class StreamingChunkSize {
 public:
  enum class Case { ms160, ms320, ms1280 };

  constexpr StreamingChunkSize(Case value) : value_(value) {}
  static const StreamingChunkSize ms160, ms320, ms1280;

  Case value() const { return value_; }
  // Samples handed to one encoder call: 2560, 10080, 20480.
  int chunkSamples() const;
  // Samples the window advances after each chunk: 1280, 5120, 20480.
  int shiftSamples() const;
  // Mel frames of a full chunk (centred frames, hop 160): 17, 64, 129.
  int melFrames() const;
  // The first this-many encoder frames of a chunk are decoded: 2, 4, 16.
  int validOutputLen() const;
  // Mel frames of the encoder's pre-encode cache: 16, 9, 16.
  int preCacheSize() const;
  // The chunk's span for display and log texts: 160, 630, 1280.
  int durationMs() const;
  // The chunk-size folder: "160ms", "320ms", "1280ms".
  std::string modelSubdirectory() const;
  // Milliseconds of one decoded encoder frame: 40 for ms160, 80 otherwise.
  int frameDurationMs() const;
  // The repository of the chunk size's model.
  Repo repo() const;

  bool operator==(const StreamingChunkSize& other) const { return value_ == other.value_; }

 private:
  Case value_;
};

inline constexpr StreamingChunkSize StreamingChunkSize::ms160{Case::ms160};
inline constexpr StreamingChunkSize StreamingChunkSize::ms320{Case::ms320};
inline constexpr StreamingChunkSize StreamingChunkSize::ms1280{Case::ms1280};

}  // namespace corvane
