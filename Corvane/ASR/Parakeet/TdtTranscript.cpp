/*
 * Converts decoded token lists into text, token timings and a confidence, and cuts tokens that
 * overlapping windows decoded twice. Ids, frames, confidences and durations are parallel lists in
 * which one index means one token, so the functions compare lengths before pairing them and fall
 * back when they differ. Deduplication first handles a repeated punctuation token, then tries a
 * suffix-prefix match and finally a bounded search. No state is kept between calls, but the timing
 * code reads its emission delay from the environment.
 */
#include "Corvane/ASR/Parakeet/TdtTranscript.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/SequenceMatcher.hpp"

namespace corvane {
namespace {

struct TimedToken {
  int id;
  int timestamp;  // -1 when unknown
};

// Times are used for the whole list or not at all. If the lengths differ, each token gets -1 and
// is later compared by id alone, which avoids pairing ids with the wrong frames.
std::vector<TimedToken> timed(std::span<const int> ids, const std::optional<std::vector<int>>& timestamps) {
  bool useTimes = timestamps && timestamps->size() == ids.size();
  std::vector<TimedToken> out;
  out.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) out.push_back({ids[i], useTimes ? (*timestamps)[i] : -1});
  return out;
}

// Decimal with an optional sign and digits only; frame delays beyond +/-2^31 are
// rejected like unparsable text so that the frame arithmetic cannot overflow.
std::optional<int64_t> parseDelay(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  const char* p = text;
  bool negative = false;
  // Steps past the sign, so a lone "-" reaches the end of the text and is rejected below. "+3"
  // gives 3, "-2" gives -2, and "3 " fails on the space.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p == '\0') return std::nullopt;
  int64_t value = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + (*p - '0');
    // Tested after each digit, so value is below 2^31 before every multiplication and the int64_t
    // cannot overflow however long the text is.
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

float TdtTranscript::calculateConfidence(int tokenCount, bool isEmpty, std::span<const float> tokenConfidences,
                                         const AppLogger& logger) {
  if (isEmpty) return ASRConstants::minConfidence;
  // Past this check tokenCount equals a non-zero size, so the division below cannot be by zero.
  if (tokenConfidences.empty() || static_cast<int>(tokenConfidences.size()) != tokenCount) {
    logger.warning("Expected token confidences but got none - this should not happen");
    return 0.5f;
  }
  float sum = 0;
  for (float confidence : tokenConfidences) sum += confidence;
  float mean = sum / static_cast<float>(tokenCount);
  // NaN needs its own test: std::min would return it and the comparison with the minimum would be
  // false, so it would pass through both limits.
  float capped = std::isnan(mean) ? ASRConstants::maxConfidence : std::min(mean, ASRConstants::maxConfidence);
  return capped < ASRConstants::minConfidence ? ASRConstants::minConfidence : capped;
}

// Unset, empty or unparsable text gives 1. "0" turns the shift off, and a negative value moves
// starts later.
int64_t TdtTranscript::emissionDelayFrames() {
  return parseDelay(std::getenv("TDT_EMISSION_DELAY_FRAMES")).value_or(1);
}

std::vector<TokenTiming> TdtTranscript::createTokenTimings(
    const AsrVocabulary& vocabulary, std::span<const int> tokenIds, std::span<const int> timestamps,
    std::span<const float> confidences, std::span<const int> tokenDurations, const AppLogger& logger) {
  if (tokenIds.empty()) return {};
  if (timestamps.size() != tokenIds.size() || confidences.size() != tokenIds.size()) {
    logger.warning("Token timings not built: " + std::to_string(tokenIds.size()) + " tokens, " +
                   std::to_string(timestamps.size()) + " timestamps, " + std::to_string(confidences.size()) +
                   " confidences");
    return {};
  }
  bool durationsGiven = !tokenDurations.empty();
  if (durationsGiven && tokenDurations.size() != tokenIds.size()) {
    logger.warning("Token durations ignored: " + std::to_string(tokenIds.size()) + " tokens, " +
                   std::to_string(tokenDurations.size()) + " durations");
    durationsGiven = false;
  }
  // Sorts indices rather than the lists, so each token keeps its own frame, confidence and
  // duration. The stable sort leaves tokens of the same frame in decoding order.
  std::vector<size_t> order(tokenIds.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return timestamps[a] < timestamps[b]; });

  const int64_t delay = emissionDelayFrames();
  const double frame = ASRConstants::secondsPerEncoderFrame;
  auto startOf = [&](size_t index) {
    // With a delay of 1, a token emitted at frame 10 starts at frame 9, and frames 0 and 1 both
    // start at time 0.
    return static_cast<double>(std::max<int64_t>(0, timestamps[index] - delay)) * frame;
  };
  std::vector<TokenTiming> timings;
  timings.reserve(order.size());
  for (size_t position = 0; position < order.size(); ++position) {
    size_t index = order[position];
    double start = startOf(index);
    double end;
    int duration = durationsGiven ? tokenDurations[index] : 0;
    // A start at frame 9 with duration 3 ends at frame 12. Without a positive duration the token
    // lasts until the next one starts, but at least one frame, so two tokens on the same frame
    // still get a non-zero length. The last token gets one frame.
    if (duration > 0) {
      end = start + std::max(duration * frame, frame);
    } else if (position + 1 < order.size()) {
      end = std::max(startOf(order[position + 1]), start + frame);
    } else {
      end = start + frame;
    }
    int id = tokenIds[index];
    auto piece = vocabulary.find(id);
    // An id absent from the vocabulary stays visible, as "token_42" for id 42, whereas
    // convertTokensToText leaves it out.
    std::string text = piece != vocabulary.end() ? normalizedTimingToken(piece->second) : "token_" + std::to_string(id);
    timings.push_back({std::move(text), id, start, end, confidences[index]});
  }
  return timings;
}

TdtTranscript::Deduplication TdtTranscript::removeDuplicateTokenSequence(
    std::span<const int> previous, std::span<const int> current, int maxOverlap,
    const std::optional<std::vector<int>>& previousTimestamps, const std::optional<std::vector<int>>& currentTimestamps,
    int frameTolerance, int boundarySearchFrames, const AppLogger& logger) {
  int removed = 0;
  std::optional<std::vector<int>> currentTimes = currentTimestamps;
  if (!previous.empty() && !current.empty() && previous.back() == current.front() &&
      ASRConstants::isPunctuationToken(current.front())) {
    current = current.subspan(1);
    // The time goes together with its token. Otherwise the lengths would differ and timed() would
    // discard all of current's times.
    if (currentTimes && !currentTimes->empty()) currentTimes->erase(currentTimes->begin());
    removed = 1;
  }
  std::vector<TimedToken> previousTimed = timed(previous, previousTimestamps);
  std::vector<TimedToken> currentTimed = timed(current, currentTimes);
  auto matcher = [frameTolerance](const TimedToken& a, const TimedToken& b) {
    if (a.id != b.id) return false;
    // With a tolerance of 2, equal ids at frames 100 and 102 match, and at 100 and 103 they do
    // not. If either time is unknown, equal ids are enough.
    if (a.timestamp >= 0 && b.timestamp >= 0) return std::abs(a.timestamp - b.timestamp) <= frameTolerance;
    return true;
  };
  // Captures current by reference, so drop counts from the list as it stands after any punctuation
  // removal.
  auto rest = [&](size_t drop) {
    return std::vector<int>(current.begin() + static_cast<std::ptrdiff_t>(drop), current.end());
  };

  if (auto overlap = SequenceMatcher::findSuffixPrefixMatch(
          std::span<const TimedToken>(previousTimed), std::span<const TimedToken>(currentTimed), maxOverlap, matcher)) {
    logger.debug("Found exact suffix-prefix overlap of length " + std::to_string(overlap->length));
    return {rest(static_cast<size_t>(overlap->length)), removed + overlap->length};
  }
  int maxSearchLength = std::min(static_cast<int>(previous.size()), 15);
  if (auto run = SequenceMatcher::findBoundedSubstringMatch(std::span<const TimedToken>(previousTimed),
                                                            std::span<const TimedToken>(currentTimed), maxSearchLength,
                                                            boundarySearchFrames, matcher)) {
    logger.debug("Found duplicate sequence length=" + std::to_string(run->length) +
                 " at currStart=" + std::to_string(run->rightStartIndex) +
                 " (boundarySearch=" + std::to_string(boundarySearchFrames) + ")");
    // Unmatched tokens ahead of the run are dropped too: a run of 3 starting at index 2 removes 5
    // tokens, and removed adds the punctuation token if there was one.
    int drop = run->rightStartIndex + run->length;
    return {rest(static_cast<size_t>(drop)), removed + drop};
  }
  return {rest(0), removed};
}

std::string TdtTranscript::convertTokensToText(const AsrVocabulary& vocabulary, std::span<const int> tokenIds) {
  if (tokenIds.empty()) return {};
  std::string joined;
  for (int id : tokenIds) {
    auto piece = vocabulary.find(id);
    if (piece != vocabulary.end()) joined += piece->second;
  }
  // Boundaries are replaced after joining, and trimming removes the space that the first piece's
  // word mark leaves at the front. Timing tokens keep that space.
  return pieceText::trimHorizontalWhitespace(pieceText::replaceWordBoundary(joined));
}

std::string TdtTranscript::normalizedTimingToken(std::string_view piece) {
  return pieceText::replaceWordBoundary(piece);
}

}  // namespace corvane
