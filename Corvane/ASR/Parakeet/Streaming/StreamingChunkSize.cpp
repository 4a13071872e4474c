/*
 * Answers questions about a chunk size from one constant row per case, so the numbers of a model
 * stay together. The accessors look the row up on each call; the frame duration is derived from
 * the row, and the repository is chosen by a switch of its own that must be extended along with
 * the table.
 */
#include "Corvane/ASR/Parakeet/Streaming/StreamingChunkSize.hpp"

namespace corvane {

namespace {

struct ChunkGeometry {
  int chunkSamples;
  int shiftSamples;
  int melFrames;
  int validOutputLen;
  int preCacheSize;
  int durationMs;
  const char* subdirectory;
};

const ChunkGeometry& geometry(StreamingChunkSize::Case value) {
  // Where the shift is smaller than the chunk, windows overlap: 320 ms chunks of 10080 samples
  // advance by 5120 and share 4960 with the next.
  static const ChunkGeometry ms160{2560, 1280, 17, 2, 16, 160, "160ms"};
  static const ChunkGeometry ms320{10080, 5120, 64, 4, 9, 630, "320ms"};
  static const ChunkGeometry ms1280{20480, 20480, 129, 16, 16, 1280, "1280ms"};
  switch (value) {
    case StreamingChunkSize::Case::ms160:
      return ms160;
    case StreamingChunkSize::Case::ms320:
      return ms320;
    // Leaves the switch for the final return, which therefore also serves a value outside the
    // enum.
    case StreamingChunkSize::Case::ms1280:
      break;
  }
  return ms1280;
}

}  // namespace

int StreamingChunkSize::chunkSamples() const { return geometry(value_).chunkSamples; }
int StreamingChunkSize::shiftSamples() const { return geometry(value_).shiftSamples; }
int StreamingChunkSize::melFrames() const { return geometry(value_).melFrames; }
int StreamingChunkSize::validOutputLen() const { return geometry(value_).validOutputLen; }
int StreamingChunkSize::preCacheSize() const { return geometry(value_).preCacheSize; }
int StreamingChunkSize::durationMs() const { return geometry(value_).durationMs; }
std::string StreamingChunkSize::modelSubdirectory() const { return geometry(value_).subdirectory; }

int StreamingChunkSize::frameDurationMs() const {
  // shift × 1000 / (frames × 16000), rounded to the nearest millisecond.
  const int denominator = validOutputLen() * 16;
  // Adding half the denominator rounds the integer division. For ms160 it is (1280 + 16) / 32 =
  // 40, for ms1280 (20480 + 128) / 256 = 80.
  return (shiftSamples() + denominator / 2) / denominator;
}

Repo StreamingChunkSize::repo() const {
  switch (value_) {
    case Case::ms160:
      return Repo::parakeetEou160;
    case Case::ms320:
      return Repo::parakeetEou320;
    case Case::ms1280:
      break;
  }
  return Repo::parakeetEou1280;
}

}  // namespace corvane
