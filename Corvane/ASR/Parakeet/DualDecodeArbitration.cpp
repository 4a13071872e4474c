/*
 * Chooses between three ways of cutting a recording by trying them on its first chunks, then
 * decodes the rest with the winner. Layout A starts chunks at quiet places, B does the same but
 * may add a warm-up prefix, and C uses the regular grid. Token counts, mean confidence and
 * agreement with A decide, and A is kept unless another clearly passes. Chunk 0 and the winning
 * probe lists are reused, so just the remaining chunks are decoded before all lists are merged in
 * order. All decoding goes through one worker, one chunk at a time.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/ChunkProcessor.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {
namespace {

using chunkUnits::frameSamples;
// With 1,280-sample frames this is 187 whole frames, and the warm-up limit below is 7.
constexpr int64_t layoutChunkSamples = 239360;
constexpr int64_t maxWarmupSamples = 8960;
// Counts the chunks compared after chunk 0, which is decoded once and shared by all layouts.
constexpr int64_t maxProbeChunks = 3;

// Without a precision argument to_chars writes the fewest digits that read back as the same float,
// and 32 characters are enough for that. An empty probe's mean prints as -inf.
std::string shortest(float value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

// Stable, so tokens on the same frame keep their decoded order.
void sortByTimestamp(std::vector<ChunkToken>& tokens) {
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
}

}  // namespace

// Decodes the chunk that starts at chunkStart with warmupSamples of earlier audio in front, and
// returns an empty list if the start lies at or beyond the end. The caller must keep warmupSamples
// no larger than chunkStart.
std::vector<ChunkToken> ChunkProcessor::decodeOneChunk(int64_t chunkStart, int64_t chunkSamples, int64_t warmupSamples,
                                                       int64_t speechEnd, Worker& worker,
                                                       std::optional<Language> language) const {
  const int64_t s = chunkStart;
  const int64_t total = totalSamples_;
  int64_t w = warmupSamples;
  const int64_t remaining = std::min(total, speechEnd) - s;
  if (s >= 1 && remaining >= 1 && s + std::max(chunkSamples - w, frameSamples) >= total) {
    // Fills a short last window with earlier audio. With 239,360-sample chunks and 100,000 samples
    // left, the spare 139,360 holds 108 whole frames, so w grows to 138,240 if that much audio
    // precedes s. The chunk's own span shrinks to 101,120, which still covers what is left.
    const int64_t extra = (chunkSamples - remaining) / frameSamples * frameSamples;
    if (extra >= 1) w = std::max(w, std::min(extra, s / frameSamples * frameSamples));
  }
  const int64_t length = std::max(chunkSamples - w, frameSamples);
  const int64_t nominalEnd = s + length;
  // The end of speech cuts only a window that reaches the end of the recording; an earlier window
  // keeps its full length.
  const int64_t end = nominalEnd < total ? nominalEnd : std::min(speechEnd, total);
  if (s >= std::min(nominalEnd, total) || s >= end) return {};
  ChunkRequest request;
  request.samples = readSamples(s - w, end);
  request.chunkStart = s - w;
  // Reaching the end of speech ends the stream, so that the decoder flushes.
  request.isLastChunk = nominalEnd >= total || nominalEnd >= speechEnd;
  // The window starts w samples early, so the decoder is given the frame where the chunk's own
  // audio begins.
  if (w >= 1) request.emitFrame = s / frameSamples;
  return worker.decodeAligned(std::move(request), language);
}

ASRResult ChunkProcessor::processWithDualDecodeArbitration(const TdtWindowDecoder& decoder, Worker& worker,
                                                           Clock::time_point startTime,
                                                           const ProgressHandler& progressHandler,
                                                           std::optional<Language> language) const {
  const int64_t stride = strideSamples(layoutChunkSamples);
  const int64_t speechEnd = speechEndSamples();
  const auto layoutA = silenceAlignedChunkStarts(layoutChunkSamples, stride, false);
  const auto layoutB = silenceAlignedChunkStarts(layoutChunkSamples, stride, true);
  const auto layoutC = regularChunkStarts(stride);
  if (layoutA.empty()) return buildResult(decoder, {}, startTime);

  auto decode = [&](int64_t start, int64_t warmup) {
    return decodeOneChunk(start, layoutChunkSamples, warmup, speechEnd, worker, language);
  };
  const auto countA = static_cast<double>(layoutA.size());
  // Progress is measured against A's chunk count whichever layout wins, so it is capped at 1 in
  // case the winner has more chunks.
  auto report = [&](double chunksDone) {
    if (progressHandler) progressHandler(std::min(chunksDone / countA, 1.0));
  };

  // Decoded without warm-up and placed first, as the base that later lists are merged into.
  std::vector<std::vector<ChunkToken>> results{decode(layoutA[0].start, 0)};
  report(1);

  struct Probe {
    std::vector<std::vector<ChunkToken>> lists;
    int64_t count = 0;
    float confidenceSum = 0;
    void add(std::vector<ChunkToken> tokens) {
      count += static_cast<int64_t>(tokens.size());
      for (const ChunkToken& token : tokens) confidenceSum += token.confidence;
      lists.push_back(std::move(tokens));
    }
    // Negative infinity makes a probe without tokens lose any confidence comparison and avoids
    // dividing by zero.
    float mean() const {
      return count == 0 ? -std::numeric_limits<float>::infinity() : confidenceSum / static_cast<float>(count);
    }
  };
  Probe a;
  Probe b;
  Probe c;
  // A one-chunk recording gives 0 here: the probe loop is skipped, A's count stays 0 and A is
  // kept.
  const auto probeCount =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(layoutA.size()) - 1, maxProbeChunks));
  for (size_t u = 1; u <= probeCount; ++u) {
    platform::net::checkCancellation();
    std::vector<ChunkToken> listA = decode(layoutA[u].start, 0);
    // B and C start as copies of A's list and are decoded only where their chunk differs, which
    // saves decodes and keeps the counts comparable.
    std::vector<ChunkToken> listB = listA;
    if (u < layoutB.size()) {
      const ChunkStartDecision& d = layoutB[u];
      // Limited to the audio that exists before the chunk, so the read does not begin before the
      // recording.
      const int64_t warmup = d.useWarmupPrefix ? std::min(d.start, maxWarmupSamples) : 0;
      if (d.start != layoutA[u].start || warmup != 0) listB = decode(d.start, warmup);
    }
    std::vector<ChunkToken> listC = listA;
    if (u < layoutC.size() && layoutC[u].start != layoutA[u].start) listC = decode(layoutC[u].start, 0);
    a.add(std::move(listA));
    b.add(std::move(listB));
    c.add(std::move(listC));
  }

  float ratioB = 1;
  float ratioC = 1;
  float agreement = 1;
  if (a.count > 0) {
    ratioB = static_cast<float>(b.count) / static_cast<float>(a.count);
    ratioC = static_cast<float>(c.count) / static_cast<float>(a.count);
    // Half the overlap in frames of 0.08 s: an overlap of 2 s is 25 frames, giving a tolerance of
    // 12.
    const int64_t tolerance = static_cast<int64_t>(overlapSeconds() / 0.08) / 2;
    int64_t agreeing = 0;
    for (size_t j = 0; j < a.lists.size(); ++j) {
      for (const ChunkToken& token : a.lists[j]) {
        // Looks only within the same probe chunk. A match is not used up, so one token of C can
        // confirm several equal tokens of A.
        const bool found = std::any_of(c.lists[j].begin(), c.lists[j].end(), [&](const ChunkToken& other) {
          return other.token == token.token && std::abs(other.timestamp - token.timestamp) <= tolerance;
        });
        if (found) ++agreeing;
      }
    }
    agreement = static_cast<float>(agreeing) / static_cast<float>(a.count);
  }
  const float meanA = a.mean();
  const float meanB = b.mean();
  const float meanC = c.mean();
  char letter = 'A';
  // The order of these tests matters. C is tried before B and needs at least 15% more tokens than
  // A, three quarters of A's tokens confirmed, and a mean confidence within 0.03. B is considered
  // only with 60% to 90% of A's tokens, and then must beat A's mean by more than 0.001. With 40
  // tokens in A, 48 in C gives 1.2 and passes the count test, while 32 in B gives 0.8 and goes on
  // to the confidence test.
  if (a.count == 0) {
    letter = 'A';
  } else if (ratioC >= 1.15f && agreement >= 0.75f && meanC <= meanA + 0.03f && meanC >= meanA - 0.03f) {
    letter = 'C';
  } else if (ratioB < 0.6f || ratioB > 0.9f) {
    letter = 'A';
  } else if (meanA + 0.001f < meanB) {
    letter = 'B';
  }
  logger_.debug("[dual-decode probe] A=(n=" + std::to_string(a.count) + ", conf=" + shortest(meanA) +
                ") B=(n=" + std::to_string(b.count) + ", conf=" + shortest(meanB) +
                ") C=(n=" + std::to_string(c.count) + ", conf=" + shortest(meanC) + ") B/A=" + shortest(ratioB) +
                " C/A=" + shortest(ratioC) + " C-agree=" + shortest(agreement) + " -> " + letter);

  const Probe& chosenProbe = letter == 'B' ? b : (letter == 'C' ? c : a);
  const auto& chosen = letter == 'B' ? layoutB : (letter == 'C' ? layoutC : layoutA);
  // Appended straight after chunk 0, so that results stays in recording order for the merge.
  for (const auto& list : chosenProbe.lists) results.push_back(list);
  if (probeCount >= 1) report(static_cast<double>(probeCount + 1));
  // Chunks 0 to probeCount are already in results, so decoding resumes with the next one.
  for (size_t p = probeCount + 1; p < chosen.size(); ++p) {
    platform::net::checkCancellation();
    const ChunkStartDecision& d = chosen[p];
    // Only B was probed with warm-up, so the other layouts continue without it, as they were
    // judged.
    const int64_t warmup = letter == 'B' && d.useWarmupPrefix ? std::min(d.start, maxWarmupSamples) : 0;
    results.push_back(decode(d.start, warmup));
    report(static_cast<double>(p + 1));
  }

  std::vector<ChunkToken> merged;
  if (results.size() == 1) {
    merged = std::move(results.front());
    sortByTimestamp(merged);
  } else {
    const AsrVocabulary& vocabulary = decoder.vocabulary();
    const auto safe = spliceSafeTokenIds(vocabulary);
    const auto caseIds = caseVariantCanonicalIds(vocabulary);
    merged = results.front();
    // Each list is merged into the result so far, so the order of results is the order of the
    // seams.
    for (size_t i = 1; i < results.size(); ++i) merged = mergeChunks(merged, results[i], safe, caseIds);
    // Sorted before the seam clean-up, which then works on tokens in time order.
    sortByTimestamp(merged);
    merged = collapseSeamWordDuplicates(merged, vocabulary);
  }
  return buildResult(decoder, merged, startTime);
}

}  // namespace corvane
