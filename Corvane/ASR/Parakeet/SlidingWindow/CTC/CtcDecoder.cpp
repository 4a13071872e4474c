/*
 * Turns per-frame CTC log probabilities into text, either by taking the best id of each frame or
 * by a prefix beam search that can weigh in a word-level language model. Input in a
 * multi-dimensional array is first copied into plain frames, so both kinds of input follow the
 * same rules. The beam search carries a set of beams from frame to frame, merging the paths that
 * spell the same prefix, and cuts the set back after each frame. Both routes end in the same
 * conversion from token ids to trimmed text.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace corvane {

namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Mixes each id into the running hash with shifts, so order counts as well as content. A collision
// costs time only, since the map still compares whole prefixes.
struct PrefixHash {
  std::size_t operator()(const std::vector<int>& prefix) const {
    std::size_t hash = prefix.size();
    for (int id : prefix) hash ^= std::hash<int>()(id) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    return hash;
  }
};

// Beams keyed by their prefix, iterated in the order they were made.
class BeamSet {
 public:
  // The pointer leads into a vector, so it holds only until the next insert.
  CtcBeam* find(const std::vector<int>& prefix) {
    auto found = index_.find(prefix);
    return found == index_.end() ? nullptr : &beams_[found->second];
  }
  // Expects a prefix not yet in the set: for a known one the index would keep the old beam while a
  // second was appended. The index entry is made first because the move empties the prefix.
  void insert(CtcBeam beam) {
    index_.emplace(beam.prefix, beams_.size());
    beams_.push_back(std::move(beam));
  }
  std::vector<CtcBeam>& beams() { return beams_; }

 private:
  std::vector<CtcBeam> beams_;
  std::unordered_map<std::vector<int>, std::size_t, PrefixHash> index_;
};

std::string joined(const std::vector<std::string>& pieces) {
  return std::accumulate(pieces.begin(), pieces.end(), std::string());
}

// The [frames, vocabulary] view of a [batch, frames, vocabulary, ...] array: the first
// batch entry, element (t, v) read through the strides.
CtcFrames framesOf(const platform::ml::MLMultiArray& array) {
  const auto& shape = array.shape();
  // An array with fewer than three dimensions or no batch entry gives no frames, which decode to
  // empty text. Dimensions past the third stay at index 0.
  if (shape.size() < 3 || shape[0] < 1) return {};
  CtcFrames frames(static_cast<std::size_t>(std::max<std::int64_t>(shape[1], 0)),
                   std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(shape[2], 0))));
  std::vector<std::int64_t> index(shape.size(), 0);
  for (std::size_t t = 0; t < frames.size(); ++t) {
    index[1] = static_cast<std::int64_t>(t);
    for (std::size_t v = 0; v < frames[t].size(); ++v) {
      index[2] = static_cast<std::int64_t>(v);
      frames[t][v] = static_cast<float>(array.value(std::span<const std::int64_t>(index)));
    }
  }
  return frames;
}

}  // namespace

// Both sums cover alignments of one prefix, those ending in a blank and those ending in its last
// token. They are kept apart because a repeated token extends the prefix only after a blank.
float CtcBeam::totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }

float logAddExp(float a, float b) {
  // Two minus infinities would otherwise subtract to NaN. Taking out the larger value keeps the
  // exponentials from underflowing together: for -1000 and -1000 the result is -1000 + log 2.
  if (a == minusInfinity) return b;
  if (b == minusInfinity) return a;
  const float largest = std::max(a, b);
  return largest + std::log(std::exp(a - largest) + std::exp(b - largest));
}

std::string decodeCtcTokenIds(const std::vector<int>& ids, const AsrVocabulary& vocabulary) {
  std::string text;
  for (int id : ids) {
    // Ids the vocabulary lacks add nothing to the text.
    if (auto found = vocabulary.find(id); found != vocabulary.end()) text += found->second;
  }
  text = pieceText::replaceWordBoundary(text);
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::string ctcGreedyDecode(const CtcFrames& logProbs, const AsrVocabulary& vocabulary, int blankId) {
  std::vector<int> ids;
  int previous = -1;
  for (const std::vector<float>& frame : logProbs) {
    if (frame.empty()) continue;
    int best = 0;
    for (std::size_t id = 1; id < frame.size(); ++id) {
      if (frame[id] > frame[static_cast<std::size_t>(best)]) best = static_cast<int>(id);
    }
    // The previous id is updated on blanks too, so a blank separates repeats: with blank 0, best
    // ids 5 5 0 5 give 5 5.
    if (best != blankId && best != previous) ids.push_back(best);
    previous = best;
  }
  return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcGreedyDecode(const platform::ml::MLMultiArray& logProbs, const AsrVocabulary& vocabulary, int blankId) {
  std::vector<int> ids;
  int previous = -1;
  for (const std::vector<float>& frame : framesOf(logProbs)) {
    int best = 0;
    float bestValue = minusInfinity;
    for (std::size_t id = 0; id < frame.size(); ++id) {
      if (frame[id] > bestValue) {
        bestValue = frame[id];
        best = static_cast<int>(id);
      }
    }
    if (best != blankId && best != previous) ids.push_back(best);
    previous = best;
  }
  return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcBeamSearch(const CtcFrames& logProbs, const AsrVocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, int blankId, int tokenCandidates) {
  if (logProbs.empty() || logProbs.front().empty()) return "";
  const std::size_t classes = logProbs.front().size();
  const auto valueAt = [](const std::vector<float>& frame, std::size_t id) {
    // The first frame sets the number of classes; a shorter later frame counts as minus infinity
    // for the ids it lacks.
    return id < frame.size() ? frame[id] : minusInfinity;
  };
  const auto wordScore = [&](const std::string& word, const std::optional<std::string>& history) {
    return wordBonus + lmWeight * lm->score(word, history);
  };

  // The empty prefix starts with probability 1, log 0, as if after a blank.
  std::vector<CtcBeam> beams{{{}, 0.0f, minusInfinity, 0.0f, {}, std::nullopt}};
  std::vector<int> candidates;
  for (const std::vector<float>& frame : logProbs) {
    const float blank = blankId >= 0 && static_cast<std::size_t>(blankId) < frame.size()
                            ? frame[static_cast<std::size_t>(blankId)]
                            : minusInfinity;
    candidates.clear();
    for (std::size_t id = 0; id < classes; ++id) {
      if (static_cast<int>(id) != blankId) candidates.push_back(static_cast<int>(id));
    }
    // Equal scores keep the lower id first, so the cut below is deterministic.
    std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
      return valueAt(frame, static_cast<std::size_t>(a)) > valueAt(frame, static_cast<std::size_t>(b));
    });
    candidates.resize(std::min(candidates.size(), static_cast<std::size_t>(std::max(tokenCandidates, 0))));

    BeamSet next;
    for (const CtcBeam& beam : beams) {
      const float acoustic = beam.totalAcoustic();
      // An earlier beam may already have made this prefix by extension, as [] plus 5 makes [5].
      // Only the acoustic part is merged: the prefix determines its words, so the language model
      // state already agrees.
      if (CtcBeam* same = next.find(beam.prefix)) {
        same->pBlank = logAddExp(blank + acoustic, same->pBlank);
      } else {
        next.insert({beam.prefix, blank + acoustic, minusInfinity, beam.lmScore, beam.wordPieces, beam.prevWord});
      }
      for (int candidate : candidates) {
        const float lp = valueAt(frame, static_cast<std::size_t>(candidate));
        std::vector<std::string> pieces = beam.wordPieces;
        std::optional<std::string> previousWord = beam.prevWord;
        float delta = 0;
        if (lm) {
          const auto entry = vocabulary.find(candidate);
          const std::string piece = entry == vocabulary.end() ? std::string() : entry->second;
          if (piece.starts_with(pieceText::wordBoundary)) {
            const std::string word = joined(beam.wordPieces);
            // A word is scored once the next one begins: after "he" and "llo", a boundary piece
            // "you" scores "hello", makes it the history and starts the pieces anew with "you".
            if (!word.empty()) {
              delta = wordScore(word, beam.prevWord);
              previousWord = word;
            }
            const std::string rest = piece.substr(pieceText::wordBoundary.size());
            pieces = rest.empty() ? std::vector<std::string>{} : std::vector<std::string>{rest};
          } else {
            pieces.push_back(piece);
          }
        }
        std::vector<int> extended = beam.prefix;
        extended.push_back(candidate);
        float extendedProbability = acoustic + lp;
        if (beam.lastToken() == candidate) {
          // A repeat continues the last token; only a path through a blank starts it anew.
          if (CtcBeam* same = next.find(beam.prefix)) {
            // With prefix [5], pBlank -1, pNonBlank -2 and lp -0.5, another 5 adds a path of -2.5
            // to [5], while [5, 5] receives -1.5.
            same->pNonBlank = logAddExp(beam.pNonBlank + lp, same->pNonBlank);
          }
          extendedProbability = beam.pBlank + lp;
        }
        if (CtcBeam* existing = next.find(extended)) {
          existing->pNonBlank = logAddExp(extendedProbability, existing->pNonBlank);
        } else {
          next.insert({std::move(extended), minusInfinity, extendedProbability, beam.lmScore + delta, std::move(pieces),
                       std::move(previousWord)});
        }
      }
    }
    beams = std::move(next.beams());
    std::stable_sort(beams.begin(), beams.end(),
                     [](const CtcBeam& a, const CtcBeam& b) { return a.total() > b.total(); });
    // A width of zero or less leaves no beams, and the result is empty text.
    beams.resize(std::min(beams.size(), static_cast<std::size_t>(std::max(beamWidth, 0))));
  }

  const CtcBeam* best = nullptr;
  for (CtcBeam& beam : beams) {
    // No boundary follows the last word, so its score is added here, before the best beam is
    // picked. On a tie the beam ranked earlier stays.
    if (lm) {
      const std::string word = joined(beam.wordPieces);
      if (!word.empty()) beam.lmScore += wordScore(word, beam.prevWord);
    }
    if (!best || beam.total() > best->total()) best = &beam;
  }
  return best ? decodeCtcTokenIds(best->prefix, vocabulary) : "";
}

std::string ctcBeamSearch(const platform::ml::MLMultiArray& logProbs, const AsrVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates) {
  return ctcBeamSearch(framesOf(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace corvane
