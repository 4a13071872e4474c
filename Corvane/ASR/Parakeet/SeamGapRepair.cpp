/*
 * Looks for long gaps between the tokens of a transcript where the audio still sounds like speech,
 * decodes those places again and merges in the tokens found. speechLikeSeconds judges a gap
 * against a loudness threshold that the caller passes in, and adaptiveSpeechRmsThreshold can
 * derive one from the recording. Token times are frame numbers, and a frame is frameSamples
 * samples long, so gaps are measured in frames and audio in samples.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/AsrManager.hpp"
#include "Corvane/ASR/Parakeet/ChunkProcessor.hpp"
#include "Corvane/Shared/IcuStrings.hpp"

namespace corvane {
namespace {

using chunkUnits::frameSamples;
using chunkUnits::frameSeconds;
// Counts gaps over all passes of a call, not decodes: a gap may take two, so at most 64 windows
// are decoded.
constexpr int attemptLimit = 32;
constexpr int passLimit = 3;
constexpr int64_t duplicateReach = 6;

float sumOfSquares(const std::vector<float>& samples) {
  float sum = 0;
  for (float sample : samples) sum += sample * sample;
  return sum;
}

std::string secondsText(int64_t frame) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2fs", static_cast<double>(frame) * frameSeconds);
  return buffer;
}

}  // namespace

// Takes the level at the 75% position of the sorted frame levels, scales it by 0.3 and clamps it
// to 0.0005 to 0.008: a level of 0.02 gives 0.006, and 0.1 gives 0.008. With no whole frame, or
// only zeros, the upper bound is returned.
float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
  std::vector<float> values;
  for (int64_t w = 0; w + frameSamples <= totalSamples_; w += frameSamples) {
    const float sum = sumOfSquares(readSamples(w, w + frameSamples));
    // Frames of pure zeros are left out, or padding and digital silence would pull the percentile
    // down.
    if (sum == 0) continue;
    values.push_back(std::sqrt(sum / static_cast<float>(frameSamples)));
  }
  if (values.empty()) return 0.008f;
  std::sort(values.begin(), values.end());
  const float p = values[std::min(values.size() - 1, static_cast<size_t>(static_cast<double>(values.size()) * 0.75))];
  return std::min(std::max(0.3f * p, 0.0005f), 0.008f);
}

// Only whole frames count, so a remainder shorter than a frame at the end adds nothing.
double ChunkProcessor::speechLikeSeconds(int64_t from, int64_t to, float threshold) const {
  int64_t count = 0;
  for (int64_t w = from; w + frameSamples <= to; w += frameSamples) {
    if (std::sqrt(sumOfSquares(readSamples(w, w + frameSamples)) / static_cast<float>(frameSamples)) > threshold) {
      ++count;
    }
  }
  return static_cast<double>(count) * frameSeconds;
}

std::vector<ChunkToken> ChunkProcessor::repairSeamGaps(const std::vector<ChunkToken>& tokens, const AsrManager& manager,
                                                       int decoderLayers, int64_t maxModelSamples, double minGapSeconds,
                                                       float speechRmsThreshold,
                                                       const std::optional<SpliceSafeTokenIds>& spliceSafeTokenIds,
                                                       const AsrVocabulary& vocabulary,
                                                       std::optional<Language> language) const {
  // Held for the whole call, so the decoder stays alive while the worker uses it.
  const std::shared_ptr<const TdtWindowDecoder> decoder = manager.windowDecoder();
  if (!decoder) throw ASRError::notInitialized();
  Worker worker(*decoder, decoderLayers);
  return repairSeamGaps(tokens, worker, maxModelSamples, minGapSeconds, speechRmsThreshold, spliceSafeTokenIds,
                        vocabulary, language);
}

std::vector<ChunkToken> ChunkProcessor::repairSeamGaps(const std::vector<ChunkToken>& tokens, Worker& worker,
                                                       int64_t maxModelSamples, double minGapSeconds,
                                                       float speechRmsThreshold,
                                                       const std::optional<SpliceSafeTokenIds>& spliceSafeTokenIds,
                                                       const AsrVocabulary& vocabulary,
                                                       std::optional<Language> language) const {
  // Truncated to whole frames, and never below two.
  const int64_t minimumGap = std::max<int64_t>(2, static_cast<int64_t>(minGapSeconds / frameSeconds));
  // Rounded down to whole frames, with one frame as the least.
  const int64_t window = std::max(frameSamples, (maxModelSamples - 160) / frameSamples * frameSamples);
  if (tokens.size() < 2) return tokens;

  auto pieceOf = [&](int64_t id) -> const std::string* {
    auto found = vocabulary.find(static_cast<int>(id));
    return found == vocabulary.end() ? nullptr : &found->second;
  };
  auto isPunctuationToken = [&](const ChunkToken& token) {
    const std::string* piece = pieceOf(token.token);
    return piece != nullptr && pieceText::isPunctuationOrSymbolsOnly(*piece);
  };
  // True for the same id, or the same piece ignoring case, at most six frames away: beside an
  // anchor "the" at 100, "The" at 105 is a repeat and at 107 is not. Without a known piece nothing
  // counts as a repeat, even when the ids are equal.
  auto repeats = [&](const ChunkToken& token, const ChunkToken& anchor) {
    if (vocabulary.empty()) return false;
    const std::string* piece = pieceOf(token.token);
    if (piece == nullptr) return false;
    bool same = token.token == anchor.token;
    if (!same) {
      const std::string* anchorPiece = pieceOf(anchor.token);
      same = anchorPiece != nullptr && IcuStrings::lowercased(*piece) == IcuStrings::lowercased(*anchorPiece);
    }
    return same && std::abs(token.timestamp - anchor.timestamp) <= duplicateReach;
  };
  // One fresh decode of [start, start + window), clamped into the recording.
  auto decodeWindow = [&](int64_t candidate) -> std::vector<ChunkToken> {
    // The outer max wins when the recording is shorter than a window, giving a start of 0.
    int64_t windowStart = std::max<int64_t>(0, std::min(totalSamples_ - window, candidate));
    windowStart = windowStart / frameSamples * frameSamples;
    const int64_t windowEnd = std::min(totalSamples_, windowStart + window);
    if (windowStart >= windowEnd) return {};
    ChunkRequest request;
    request.samples = readSamples(windowStart, windowEnd);
    request.chunkStart = windowStart;
    request.isLastChunk = windowStart + window >= totalSamples_;
    // A decode whose lists disagree in length is unusable, not a failure.
    return worker.decode(std::move(request), language).value_or(std::vector<ChunkToken>{});
  };

  std::vector<ChunkToken> working = tokens;
  // Holds the starts of gaps already decoded, so later passes skip them. If gap 10 to 60 yields
  // one token at 30 lasting 2 frames, the next pass skips 10 to 30 but may try 32 to 60.
  std::set<int64_t> attempted;
  int attempts = 0;
  for (int pass = 0; pass < passLimit; ++pass) {
    // Collected apart, because inserting into working here would shift the indexes this loop and
    // the anchors rely on.
    std::vector<ChunkToken> added;
    for (size_t k = 0; k + 1 < working.size(); ++k) {
      if (attempts >= attemptLimit) break;
      // A token with zero duration still takes up one frame.
      const int64_t gapStart = working[k].timestamp + std::max<int64_t>(1, working[k].duration);
      const int64_t gapEnd = working[k + 1].timestamp;
      if (gapEnd - gapStart < minimumGap || attempted.contains(gapStart)) continue;
      const int64_t s = gapStart * frameSamples;
      const int64_t e = std::min(totalSamples_, gapEnd * frameSamples);
      // Comes after the cheap tests since it reads the audio; at least half a second of loud
      // frames is required.
      if (s >= e || speechLikeSeconds(s, e, speechRmsThreshold) < 0.5) continue;
      attempted.insert(gapStart);
      ++attempts;

      // The anchors step over punctuation so that repeats are checked against the nearest word,
      // not a comma.
      size_t leftAnchor = k;
      while (leftAnchor > 0 && isPunctuationToken(working[leftAnchor])) --leftAnchor;
      size_t rightAnchor = k + 1;
      while (rightAnchor + 1 < working.size() && isPunctuationToken(working[rightAnchor])) ++rightAnchor;

      auto filter = [&](const std::vector<ChunkToken>& decoded) {
        std::vector<ChunkToken> kept;
        for (const ChunkToken& token : decoded) {
          // Strict at both ends, to keep clear of the neighbours: a gap from 10 to 15 keeps 11, 12
          // and 13.
          if (token.timestamp > gapStart && token.timestamp < gapEnd - 1) kept.push_back(token);
        }
        auto dropLeadingWhile = [&](auto predicate) {
          auto first = std::find_if_not(kept.begin(), kept.end(), predicate);
          kept.erase(kept.begin(), first);
        };
        if (spliceSafeTokenIds)
          dropLeadingWhile([&](const ChunkToken& t) { return !spliceSafeTokenIds->contains(t.token); });
        dropLeadingWhile([&](const ChunkToken& t) { return repeats(t, working[leftAnchor]); });
        while (!kept.empty() && repeats(kept.back(), working[rightAnchor])) kept.pop_back();
        // Dropping repeats may expose an unsafe token or punctuation at the front, so the head is
        // trimmed again. With an empty vocabulary no repeat was dropped and the first trim still
        // holds.
        if (spliceSafeTokenIds) {
          dropLeadingWhile([&](const ChunkToken& t) {
            if (vocabulary.empty()) return false;
            if (!spliceSafeTokenIds->contains(t.token)) return true;
            const std::string* piece = pieceOf(t.token);
            return piece != nullptr && pieceText::isPunctuationOrSymbolsOnly(*piece);
          });
        }
        return kept;
      };

      std::vector<ChunkToken> recovered = filter(decodeWindow(s));
      // Second try, centred on the gap: for s 160000, e 320000 and a window of 240000 it starts at
      // 120000, which gives the decoder audio from before the gap.
      if (recovered.empty()) recovered = filter(decodeWindow((s + e) / 2 - window / 2));
      if (recovered.empty()) continue;
      logger_.info("Seam-gap repair: recovered " + std::to_string(recovered.size()) + " tokens in " +
                   secondsText(gapStart) + "\u2013" + secondsText(gapEnd) + " gap");
      added.insert(added.end(), recovered.begin(), recovered.end());
    }
    if (added.empty()) return working;
    working.insert(working.end(), added.begin(), added.end());
    // The next pass reads gaps from neighbouring tokens, so time order must be restored. A stable
    // sort keeps existing tokens ahead of recovered ones with the same timestamp.
    std::stable_sort(working.begin(), working.end(),
                     [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
  }
  return working;
}

}  // namespace corvane
