/*
 * Finds where a keyword was spoken by aligning its token ids with CTC frame log-probabilities. The
 * keyword is expanded into a chain of states with blanks around its symbols; the table fill
 * advances that chain frame by frame, keeping two rows of states and writing one table row per
 * frame. Spotting then reads the full-keyword column of those tables, picks the peaks over the end
 * rows and, on request, merges overlapping ones.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include <algorithm>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

namespace corvane::CtcDPAlgorithm {
namespace {

// Half the sentinel: a candidate at or below it counts as unreachable.
constexpr float unreachable = -1.7014117e38f;

// `id` has meaning for tokens only; blanks and wildcards leave it at 0.
struct ExpandedSymbol {
  enum class Kind { token, blank, wildcard };
  Kind kind;
  int id = 0;
};

// Blank, symbol 1, blank, ..., symbol N, blank: state 2j - 1 is symbol j.
std::vector<ExpandedSymbol> buildExpandedSequence(std::span<const int> tokens) {
  std::vector<ExpandedSymbol> expanded;
  expanded.reserve(2 * tokens.size() + 1);
  expanded.push_back({ExpandedSymbol::Kind::blank});
  for (int token : tokens) {
    if (token == ContextBiasingConstants::wildcardTokenId) {
      expanded.push_back({ExpandedSymbol::Kind::wildcard});
    } else {
      expanded.push_back({ExpandedSymbol::Kind::token, token});
    }
    expanded.push_back({ExpandedSymbol::Kind::blank});
  }
  return expanded;
}

// Whether state s may be entered from s - 2: a repeated token needs a blank between
// its two readings, and two wildcards in a row collapse into one.
bool maySkip(const std::vector<ExpandedSymbol>& expanded, std::size_t s) {
  if (s < 2) return false;
  const ExpandedSymbol& here = expanded[s];
  const ExpandedSymbol& back = expanded[s - 2];
  switch (here.kind) {
    case ExpandedSymbol::Kind::blank:
      // Entering a blank from the blank two states back would drop the symbol between them.
      return false;
    case ExpandedSymbol::Kind::token:
      return !(back.kind == ExpandedSymbol::Kind::token && back.id == here.id);
    case ExpandedSymbol::Kind::wildcard:
      return back.kind != ExpandedSymbol::Kind::wildcard;
  }
  return false;
}

}  // namespace

std::int64_t nonWildcardCount(std::span<const int> keywordTokens) {
  return std::count_if(keywordTokens.begin(), keywordTokens.end(),
                       [](int token) { return token != ContextBiasingConstants::wildcardTokenId; });
}

// A cell takes its best predecessor plus the frame's emission, so a score belongs to one best path
// and is not a sum over alignments. Time grows with frames × (2N + 1) states.
DPTables fillDPTable(std::span<const std::vector<float>> logProbs, std::span<const int> keywordTokens, int blankId) {
  const auto frameCount = static_cast<std::int64_t>(logProbs.size());
  const auto tokenCount = static_cast<std::int64_t>(keywordTokens.size());
  DPTables tables;
  tables.rows = frameCount + 1;
  tables.columns = tokenCount + 1;
  const auto cells = static_cast<std::size_t>(tables.rows * tables.columns);
  tables.dp.assign(cells, sentinel);
  tables.backtrack.assign(cells, 0);
  tables.lastMatch.assign(cells, 0);
  // Column 0 stands for an empty prefix, which costs nothing at any row. An empty keyword returns
  // with just this column.
  for (std::int64_t row = 0; row < tables.rows; ++row) tables.dp[static_cast<std::size_t>(row * tables.columns)] = 0;
  if (tokenCount == 0) return tables;

  const std::vector<ExpandedSymbol> expanded = buildExpandedSequence(keywordTokens);
  const std::size_t states = expanded.size();
  std::vector<bool> skipAllowed(states);
  // Which skips are allowed depends on the keyword alone, so it is worked out once and not per
  // frame.
  for (std::size_t s = 0; s < states; ++s) skipAllowed[s] = maySkip(expanded, s);

  // Two rolling rows of the state tables: score, start frame and last-emission row.
  std::vector<float> previous(states, sentinel), current(states, sentinel);
  std::vector<std::int64_t> previousStart(states, 0), currentStart(states, 0);
  std::vector<std::int64_t> previousLast(states, 0), currentLast(states, 0);

  const auto readOut = [&](std::int64_t row, const std::vector<float>& score, const std::vector<std::int64_t>& start,
                           const std::vector<std::int64_t>& last) {
    for (std::int64_t j = 1; j <= tokenCount; ++j) {
      std::size_t state = static_cast<std::size_t>(2 * j - 1);
      // A prefix of j tokens may end on its token or on the blank behind it. State 2j exists even
      // for the last token because the chain closes with a blank.
      if (score[state + 1] > score[state]) ++state;  // the blank after the token only when strictly better
      const auto cell = static_cast<std::size_t>(row * tables.columns + j);
      tables.dp[cell] = score[state];
      tables.backtrack[cell] = start[state];
      tables.lastMatch[cell] = last[state];
    }
  };

  // Before any frame only the leading blank is reachable, so row 0 reads out as the sentinel in
  // every column past 0.
  previous[0] = 0;
  readOut(0, previous, previousStart, previousLast);
  for (std::int64_t row = 1; row <= frameCount; ++row) {
    const std::int64_t frame = row - 1;
    const std::vector<float>& values = logProbs[static_cast<std::size_t>(frame)];
    const auto width = static_cast<std::int64_t>(values.size());
    const float blankEmission = blankId >= 0 && blankId < width ? values[static_cast<std::size_t>(blankId)] : 0.0f;
    // The leading blank never pays an emission, which makes audio before the keyword free and lets
    // a path start at any frame.
    current[0] = 0;
    currentStart[0] = row;
    currentLast[0] = 0;
    for (std::size_t s = 1; s < states; ++s) {
      const float stay = previous[s];
      const float step = previous[s - 1];
      const float skip = skipAllowed[s] ? previous[s - 2] : sentinel;
      // Ties go to staying, then stepping, then skipping.
      std::size_t from = s;
      float chosen = stay;
      if (step > stay) {
        from = s - 1;
        chosen = step;
      }
      if (skip > chosen) {
        from = s - 2;
        chosen = skip;
      }
      // Stopping here keeps the sentinel from being added to itself, which would overflow to minus
      // infinity. A token id outside the frame still ends up here on the next frame: -5 plus the
      // sentinel rounds back to the sentinel.
      if (chosen <= unreachable) {
        current[s] = sentinel;
        currentStart[s] = 0;
        currentLast[s] = 0;
        continue;
      }
      const ExpandedSymbol& symbol = expanded[s];
      float emission = 0;
      switch (symbol.kind) {
        case ExpandedSymbol::Kind::token:
          emission = symbol.id >= 0 && symbol.id < width ? values[static_cast<std::size_t>(symbol.id)] : sentinel;
          break;
        case ExpandedSymbol::Kind::blank:
          emission = blankEmission;
          break;
        case ExpandedSymbol::Kind::wildcard:
          emission = 0;
          break;
      }
      current[s] = emission + chosen;
      // The start is set when a path leaves the leading blank and is inherited afterwards. State 2
      // is a blank and cannot be skipped into, so no path gets past state 1 without setting it.
      currentStart[s] = (s == 1 && from == 0) ? frame : previousStart[from];
      // `row` is the frame plus one, an exclusive end. A token read in frame 4 sets 5, and blanks
      // in frames 5 and 6 keep it at 5; a wildcard moves the end as a token does.
      currentLast[s] = symbol.kind == ExpandedSymbol::Kind::blank ? previousLast[from] : row;
    }
    readOut(row, current, currentStart, currentLast);
    // The old buffers can be reused uncleared because each row writes every state, unreachable
    // ones included.
    std::swap(previous, current);
    std::swap(previousStart, currentStart);
    std::swap(previousLast, currentLast);
  }
  return tables;
}

std::vector<Detection> ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                           std::span<const int> keywordTokens, float minScore, bool mergeOverlap,
                                           int blankId) {
  const auto frameCount = static_cast<std::int64_t>(logProbs.size());
  const auto tokenCount = static_cast<std::int64_t>(keywordTokens.size());
  // Every symbol, wildcards included, takes at least one frame, so fewer frames than symbols
  // cannot hold the keyword. The row loops below start at `tokenCount` for the same reason.
  if (tokenCount == 0 || frameCount == 0 || frameCount < tokenCount) return {};
  const DPTables tables = fillDPTable(logProbs, keywordTokens, blankId);
  const std::int64_t counted = nonWildcardCount(keywordTokens);
  // Wildcards emit 0 and are left out of the divisor: a path score of -6 for two tokens and a
  // wildcard gives -3. A keyword of wildcards alone divides by 1 instead of 0.
  const float normalizer = counted == 0 ? 1.0f : static_cast<float>(counted);
  const auto normalized = [&](std::int64_t row) { return tables.score(row, tokenCount) / normalizer; };

  std::vector<Detection> records;
  for (std::int64_t row = tokenCount; row <= frameCount; ++row) {
    const float here = normalized(row);
    // Missing neighbours count as the sentinel, so the first and last rows can be peaks too.
    // Scores of -4, -2, -2, -3 give one peak, at the second -2.
    const float before = row > tokenCount ? normalized(row - 1) : sentinel;
    const float after = row < frameCount ? normalized(row + 1) : sentinel;
    // On a plateau the last row is the peak: equal neighbours are accepted on the left only.
    if (before <= here && after < here && here >= minScore) {
      records.push_back({here, tables.startFrame(row, tokenCount), tables.endFrame(row, tokenCount)});
    }
  }
  if (records.empty()) {
    std::int64_t best = tokenCount;
    for (std::int64_t row = tokenCount + 1; row <= frameCount; ++row) {
      if (normalized(row) > normalized(best)) best = row;
    }
    if (normalized(best) >= minScore) {
      records.push_back({normalized(best), tables.startFrame(best, tokenCount), tables.endFrame(best, tokenCount)});
    }
  }
  // Unmerged records stay in order of their end row; merging returns them by start frame.
  return mergeOverlap ? mergeOverlapping(std::move(records)) : records;
}

std::vector<Detection> mergeOverlapping(std::vector<Detection> records) {
  // The loop compares a record only with the last merged one, which is enough only when starts are
  // in ascending order.
  std::stable_sort(records.begin(), records.end(),
                   [](const Detection& a, const Detection& b) { return a.startFrame < b.startFrame; });
  std::vector<Detection> merged;
  for (const Detection& record : records) {
    // Ends are exclusive, yet the strict comparison joins neighbours that merely touch: 3–7 and
    // 7–9 merge, 3–7 and 8–9 stay apart.
    if (merged.empty() || merged.back().endFrame < record.startFrame) {
      merged.push_back(record);
      continue;
    }
    Detection& last = merged.back();
    const bool currentBetter = record.score > last.score;
    // Score -2 over 3–7 and score -1 over 5–6 become -1 over 5–7: the start follows the better
    // score, so it can move later, while the end never shrinks.
    last = {currentBetter ? record.score : last.score, currentBetter ? record.startFrame : last.startFrame,
            std::max(last.endFrame, record.endFrame)};
  }
  return merged;
}

}  // namespace corvane::CtcDPAlgorithm
