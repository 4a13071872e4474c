/*
 * Decides where long audio is cut into overlapping chunks. chunkLayout fixes the chunk length,
 * stride and context; the starts then come either from a regular grid or from a search for quiet
 * points near that grid. Samples are read from the source on demand in small ranges, and loudness
 * is judged by their mean square. The methods are const and keep no results between calls.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/ChunkProcessor.hpp"

namespace corvane {
namespace {

using chunkUnits::frameSamples;
using chunkUnits::modelSamples;
constexpr int64_t minimumOverlapSamples = 7680;

// Integer division drops the part frame: two and a half frames become two. Layout lengths pass
// through here so that chunk starts fall on whole frames.
int64_t alignedDown(int64_t samples) { return samples / frameSamples * frameSamples; }

float meanSquare(const std::vector<float>& samples) {
  if (samples.empty()) return 0;
  float sum = 0;
  for (float sample : samples) sum += sample * sample;
  return sum / static_cast<float>(samples.size());
}

// Takes a copy because sorting would reorder the caller's values. The list must not be empty; with
// an even count the upper middle is returned, so 1, 2, 3, 4 gives 3.
float median(std::vector<float> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, int64_t totalSamples,
                               AppLogger logger, double overlapSeconds, int64_t melContextSamples,
                               int64_t noMelWarmupPrefixFrames)
    : sampleSource_(std::move(sampleSource)),
      totalSamples_(totalSamples),
      logger_(std::move(logger)),
      merging_(overlapSeconds),
      melContextSamples_(melContextSamples),
      noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames) {}

// A reversed or empty range gives an empty vector without touching the source. Callers clamp the
// range to the audio themselves.
std::vector<float> ChunkProcessor::readSamples(int64_t from, int64_t to) const {
  std::vector<float> buffer(static_cast<size_t>(std::max<int64_t>(0, to - from)), 0.0f);
  if (!buffer.empty()) sampleSource_->copySamples(buffer.data(), from, static_cast<int64_t>(buffer.size()));
  return buffer;
}

ChunkProcessor::Layout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                   std::optional<AsrModelVersion> modelVersion) const {
  const int64_t mel = melChunkContext ? melContextSamples_ : 0;
  // Mel context takes room from the same model input, so turning it on shortens the chunk. The
  // lower bound of one frame keeps the length positive however large the context is.
  const int64_t chunk = alignedDown(std::max<int64_t>(modelSamples - mel - 160, frameSamples));
  // The warm-up applies only to v3 without mel context; an absent version compares unequal to v3
  // and gets none.
  const int64_t warmup =
      !melChunkContext && modelVersion == AsrModelVersion::v3 ? noMelWarmupPrefixFrames_ * frameSamples : 0;
  return {chunk, strideSamples(chunk), mel, warmup};
}

// Overlap is capped at half the chunk and the stride is at least one frame, so the start loops
// always advance. An overlap of 2 seconds asks for 32000 samples before the cap and the rounding
// down to frames.
int64_t ChunkProcessor::strideSamples(int64_t forChunkSamples) const {
  const auto wanted = static_cast<int64_t>(overlapSeconds() * 16000.0);
  const int64_t overlap = alignedDown(std::min(forChunkSamples / 2, wanted));
  return alignedDown(std::max(forChunkSamples - overlap, frameSamples));
}

// With 250 samples and a stride of 100 the starts are 0, 100 and 200; with exactly 200 samples the
// last is 100, as a start at the end would hold no audio. Empty audio still gives the start 0.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(int64_t stride) const {
  std::vector<ChunkStartDecision> starts{{0, false}};
  for (int64_t k = 1; k * stride < totalSamples_; ++k) starts.push_back({k * stride, false});
  return starts;
}

float ChunkProcessor::windowEnergy(int64_t position) const {
  return meanSquare(
      readSamples(std::max<int64_t>(position - frameSamples, 0), std::min(position + frameSamples, totalSamples_)));
}

float ChunkProcessor::boundaryEnergyScore(int64_t centeredAt, int64_t halfWindowSamples) const {
  return meanSquare(readSamples(std::max<int64_t>(centeredAt - halfWindowSamples, 0),
                                std::min(centeredAt + halfWindowSamples, totalSamples_)));
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(
    int64_t chunkSamples, int64_t stride, bool canUseWarmupPrefix) const {
  std::vector<ChunkStartDecision> starts{{0, false}};
  if (totalSamples_ <= stride) return starts;
  const int64_t lastFrame = (totalSamples_ - 1) / frameSamples;
  int64_t previous = 0;

  // The quietest frame start in [tf - halfWidth, tf + halfWidth] after the previous
  // start and early enough to keep the minimum overlap; the earliest of equal minima.
  struct Search {
    int64_t best;
    float bestEnergy = std::numeric_limits<float>::max();
    std::vector<float> energies;
  };
  // Targets stay on the regular grid whatever start was picked before, so shifts toward silence do
  // not add up over a long recording.
  for (int64_t target = stride; target < totalSamples_; target += stride) {
    const int64_t maxStart = previous + chunkSamples - minimumOverlapSamples;
    const int64_t minStart = previous + frameSamples;
    const int64_t targetFrame = target / frameSamples;
    // The grid point, pushed at least one frame past the previous start and then held to maxStart.
    // The upper limit is applied last and wins, since going beyond it would cut the overlap below
    // the minimum.
    const int64_t fallback = std::min(maxStart, std::max(minStart, targetFrame * frameSamples));
    auto search = [&](int64_t halfWidth) {
      Search result{fallback, std::numeric_limits<float>::max(), {}};
      for (int64_t f = std::max<int64_t>(targetFrame - halfWidth, 1); f <= std::min(targetFrame + halfWidth, lastFrame);
           ++f) {
        const int64_t p = f * frameSamples;
        if (p <= previous || p > maxStart) continue;
        const float energy = windowEnergy(p);
        result.energies.push_back(energy);
        if (energy < result.bestEnergy) {
          result.bestEnergy = energy;
          result.best = p;
        }
      }
      return result;
    };
    // Quiet is relative to the median of the searched range. With a median of 0.02 the wide search
    // accepts up to 0.001 and the narrow one up to 0.007. A median of zero accepts only complete
    // silence.
    auto quietEnough = [](const Search& s, float m, float factor) {
      return (m > 0 && s.bestEnergy <= factor * m) || (m <= 0 && s.bestEnergy <= 0);
    };

    int64_t start = fallback;
    bool useWarmup = false;
    // First looks 50 frames to each side with a strict limit; if that fails, 6 frames to each side
    // with a looser one. Without a hit in either, the grid fallback stands.
    Search primary = search(50);
    const float primaryMedian = primary.energies.empty() ? 0 : median(primary.energies);
    if (!primary.energies.empty() && quietEnough(primary, primaryMedian, 0.05f)) {
      start = primary.best;
      useWarmup = canUseWarmupPrefix && shouldUseWarmupPrefix(start);
      // A warm-up prefix is only worth it when the fallback point is itself in speech
      // and the chunk's far end is quiet; otherwise the grid point serves better.
      const int64_t farEnd = start + chunkSamples - minimumOverlapSamples;
      if (primaryMedian > 0 && useWarmup && start < fallback && farEnd < totalSamples_) {
        // With a median of 0.01 both points must exceed 0.008 for the grid start to win; if either
        // is quieter, the silent start and its warm-up stay.
        const float threshold = 0.8f * primaryMedian;
        if (boundaryEnergyScore(fallback, frameSamples) > threshold &&
            boundaryEnergyScore(farEnd, frameSamples) > threshold) {
          start = fallback;
          useWarmup = false;
        }
      }
    } else {
      Search secondary = search(6);
      if (!secondary.energies.empty() && quietEnough(secondary, median(secondary.energies), 0.35f)) {
        start = secondary.best;
      }
    }
    if (start <= previous) start = std::min(previous + stride, totalSamples_);
    starts.push_back({start, useWarmup});
    previous = start;
  }
  return starts;
}

// Scans windows of 320 samples from the start. The answer is false only after ten windows, 3200
// samples, below an RMS of 0.003 with audio still remaining; a louder window or the end of the
// audio gives true.
bool ChunkProcessor::shouldUseWarmupPrefix(int64_t at) const {
  int64_t position = std::max<int64_t>(at, 0);
  int64_t examined = 0;
  while (position < totalSamples_) {
    const int64_t end = std::min(position + 320, totalSamples_);
    if (std::sqrt(meanSquare(readSamples(position, end))) >= 0.003f) return true;
    examined += end - position;
    position += 320;
    if (position >= totalSamples_) return true;
    if (examined >= 3200) return false;
  }
  return true;
}

// Walks back from the end one frame at a time and returns the end of the last frame whose RMS
// reaches 0.0005. Audio that is quiet throughout returns its full length, not zero, so it is not
// trimmed away.
int64_t ChunkProcessor::speechEndSamples() const {
  if (totalSamples_ < 1) return totalSamples_;
  int64_t end = totalSamples_;
  while (true) {
    const int64_t start = end < frameSamples ? 0 : end - frameSamples;
    if (std::sqrt(meanSquare(readSamples(start, end))) >= 0.0005f) return end;
    if (end <= frameSamples) return totalSamples_;
    end = start;
  }
}

}  // namespace corvane
