/*
 * Turns the model output for one chunk into confirmed and tentative probabilities and advances the
 * caller's streaming state. Core frames join the end of the FIFO; once that exceeds fifoLen, its
 * oldest rows feed the silence mean and move to the end of the speaker cache. When the cache in
 * turn exceeds spkcacheLen, its rows are scored per speaker, weak ones disabled, strong ones
 * boosted, and the best picked in speaker order. Embeddings and probabilities are kept in separate
 * matrices whose rows must stay paired, so each append, pop or selection is applied to both.
 */
#include "Corvane/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#include "Corvane/Diarizer/Sortformer/SortformerError.hpp"

namespace corvane {

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// The cast checks nothing: a negative value would wrap to a huge size.
std::size_t toSize(std::int64_t value) { return static_cast<std::size_t>(value); }

// `rows` rows of `values`, `cols` values each, as a matrix.
Matrix<float> matrixOf(std::span<const float> values, std::size_t cols) {
  return Matrix<float>({values.size() / cols, cols}, std::vector<float>(values.begin(), values.end()));
}

// `front` followed by the rows of `back`.
Matrix<float> stacked(MatrixView<const float> front, MatrixView<const float> back) {
  // The column count comes from `front`, so even an empty `front` must carry the right width, as
  // the 0-row matrices of a new state do.
  std::vector<float> values;
  values.reserve(front.size() + back.size());
  values.insert(values.end(), front.values().begin(), front.values().end());
  values.insert(values.end(), back.values().begin(), back.values().end());
  return Matrix<float>({front.rows() + back.rows(), front.cols()}, std::move(values));
}

// Rows [begin, end) of `matrix`.
MatrixView<const float> rowRange(MatrixView<const float> matrix, std::size_t begin, std::size_t end) {
  // This borrows the matrix's storage and copies nothing, so the view must not be used once that
  // matrix is reassigned.
  return {matrix.data() + begin * matrix.cols(), {end - begin, matrix.cols()}};
}
Matrix<float> copyOf(MatrixView<const float> rows) { return matrixOf(rows.values(), rows.cols()); }

std::string counts(std::int64_t needed, std::size_t available) {
  return std::to_string(needed) + " > " + std::to_string(available);
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config) : config_(std::move(config)) {}

// streamingUpdate does not call this; it takes `preds` as probabilities already.
std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> logits) {
  std::vector<float> result(logits.size());
  std::transform(logits.begin(), logits.end(), result.begin(), [](float v) { return 1 / (1 + std::exp(-v)); });
  return result;
}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, std::int64_t leftContext,
                                                              std::int64_t rightContext) const {
  const std::int64_t n = config_.numSpeakers;
  const std::int64_t dims = config_.preEncoderDims;
  // Both lengths are read before anything is appended, because they describe the rows the model
  // was given and so fix the offsets into `preds`.
  const std::int64_t cached = state.spkcacheLength();
  const std::int64_t queued = state.fifoLength();

  if (queued > 0) {
    const std::int64_t needed = n * (cached + queued);
    if (preds.size() < toSize(needed))
      throw SortformerError::insufficientPredsLength("Not enough predictions for FIFO in streaming update: " +
                                                     counts(needed, preds.size()));
    // The FIFO rows carry the model's latest probabilities for them.
    state.fifoPreds = matrixOf(preds.subspan(toSize(n * cached), toSize(n * queued)), toSize(n));
  }

  const std::int64_t frames = static_cast<std::int64_t>(chunk.size()) / dims;
  const std::int64_t core = frames - leftContext - rightContext;
  if (core < 0 || leftContext < 0 || rightContext < 0)
    throw SortformerError::insufficientChunkLength("Not enough chunk embeddings for streaming update: " +
                                                   counts((leftContext + rightContext) * dims, chunk.size()));

  // Offsets count values, not rows. With n = 4, 10 cached rows, 5 queued, and a chunk of 9 frames
  // with contexts 1 and 2, core is 6, start = 4 × 16 = 64, end = 64 + 24 = 88 and full = 4 × 24 =
  // 96. That gives 6 confirmed rows and 2 tentative ones; the left context is skipped.
  const std::int64_t start = n * (cached + queued + leftContext);
  const std::int64_t end = start + n * core;
  const std::int64_t full = n * (cached + queued + frames);
  if (preds.size() < toSize(full)) {
    // Reaching `end` means that only the right-context rows are short, which picks the message.
    if (preds.size() >= toSize(end))
      throw SortformerError::insufficientPredsLength(
          "Not enough predictions for tentative predictions in streaming update: " + counts(full, preds.size()));
    throw SortformerError::insufficientPredsLength("Not enough predictions for chunk in streaming update: " +
                                                   counts(end, preds.size()));
  }
  StreamingUpdateResult result{matrixOf(preds.subspan(toSize(start), toSize(end - start)), toSize(n)),
                               matrixOf(preds.subspan(toSize(end), toSize(full - end)), toSize(n))};

  const Matrix<float> coreEmbeddings =
      matrixOf(chunk.subspan(toSize(leftContext * dims), toSize(core * dims)), toSize(dims));
  // Only core frames are stored. The right-context rows are returned as tentative and leave no
  // trace in the state.
  state.fifo = stacked(state.fifo, coreEmbeddings);
  state.fifoPreds = state.fifoPreds ? stacked(*state.fifoPreds, result.confirmed) : result.confirmed;

  const std::int64_t fifoRows = state.fifoLength();
  if (fifoRows > config_.fifoLen) {
    // At least an update period is popped at once, so that the cache is not touched for every
    // chunk, and always enough to get back to fifoLen. With fifoLen 40 and a period of 30, 46 rows
    // pop max(30, 6) = 30 and leave 16, while 80 rows pop 40 and leave 40.
    const std::int64_t popOut = std::min(fifoRows, std::max(config_.spkcacheUpdatePeriod, fifoRows - config_.fifoLen));
    const auto popped = toSize(popOut);
    // A view into state.fifo, so the silence update and the cache append must both come before
    // state.fifo is replaced below.
    const MatrixView<const float> poppedEmbeddings = rowRange(state.fifo, 0, popped);
    // Copied rather than viewed, because these rows are still needed after state.fifoPreds has
    // been replaced.
    const Matrix<float> poppedPreds = copyOf(rowRange(*state.fifoPreds, 0, popped));
    // Runs before any compression, so that the mean written into the cache already covers the
    // frames popped now.
    updateSilenceProfile(state, poppedEmbeddings, poppedPreds);
    state.spkcache = stacked(state.spkcache, poppedEmbeddings);
    state.fifo = copyOf(rowRange(state.fifo, popped, state.fifo.rows()));
    state.fifoPreds = copyOf(rowRange(*state.fifoPreds, popped, state.fifoPreds->rows()));
    if (state.spkcachePreds) state.spkcachePreds = stacked(*state.spkcachePreds, poppedPreds);
    if (state.spkcacheLength() > config_.spkcacheLen) {
      // `cached` is the length before the pop, so these rows plus the popped ones match the cache
      // row for row. From here on the stored probabilities are carried along and no longer taken
      // from `preds`.
      if (!state.spkcachePreds)
        // The model's fresh probabilities for the cache rows it was given, then the new rows.
        state.spkcachePreds = stacked(matrixOf(preds.subspan(0, toSize(n * cached)), toSize(n)), poppedPreds);
      compressSpkcache(state);
    }
  }
  return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, MatrixView<const float> embeddings,
                                                  MatrixView<const float> preds) const {
  std::vector<float>& mean = state.meanSilenceEmbedding;
  // After cleanup the mean is empty, so this is 0 and no value is averaged, though the frame count
  // still rises.
  const std::size_t dims = std::min(mean.size(), embeddings.cols());
  for (std::size_t i = 0; i < preds.rows(); ++i) {
    float sum = 0;
    for (float p : preds.row(i)) sum += p;
    // A frame is silent when its probabilities summed over all speakers stay below the threshold.
    // Written as a negation, the test also skips a frame whose sum is NaN.
    if (!(config_.silenceThreshold > sum)) continue;
    const auto c = static_cast<float>(state.silenceFrameCount);
    const std::span<const float> row = embeddings.row(i);
    // Running mean without stored history: with 3 frames averaging 2 and a new value of 6, it
    // becomes (2 × 3 + 6) / 4 = 3.
    for (std::size_t j = 0; j < dims; ++j) mean[j] = (mean[j] * c + row[j]) / (c + 1);
    ++state.silenceFrameCount;
  }
}

// The score is ln(2 · p · product of (1 − q) over the other speakers q), so it is positive only
// when this speaker talking alone has a probability above one half. For a frame (0.9, 0.1) the
// first speaker gets ln 1.62 ≈ 0.48 and the second ln 0.02 ≈ −3.91; for the overlap (0.9, 0.9)
// both get ln 0.18 ≈ −1.71.
Matrix<float> SortformerStateUpdater::getLogPredScores(MatrixView<const float> preds) const {
  const float threshold = config_.predScoreThreshold;
  const float ceiling = 1 - threshold;
  Matrix<float> scores({preds.rows(), preds.cols()});
  std::vector<double> silent(preds.cols());
  // Each score is worked out in double and rounded once, so equal evidence gives
  // equal scores whatever order a frame's speakers come in.
  for (std::size_t f = 0; f < preds.rows(); ++f) {
    const std::span<const float> row = preds.row(f);
    double allSilent = 0;
    for (std::size_t s = 0; s < row.size(); ++s) {
      // Capping at 1 − threshold, like the floor applied to `present`, keeps a positive
      // threshold's logarithms finite for probabilities of exactly 1 or 0.
      silent[s] = std::log1p(-static_cast<double>(std::min(std::max(row[s], 0.0f), ceiling)));
      allSilent += silent[s];
    }
    for (std::size_t s = 0; s < row.size(); ++s) {
      const double present = std::log(static_cast<double>(std::max(row[s], threshold)));
      scores(f, s) = static_cast<float>(present - silent[s] + allSilent + std::numbers::ln2);
    }
  }
  return scores;
}

// Negative infinity marks a frame as unusable for a speaker; boosting and selection both skip it.
// Frames at or below 0.5 are dropped outright. Frames above 0.5 with a score of 0 or less,
// typically overlapping speech, are dropped only if the speaker has at least minPosScores positive
// ones, so a speaker with little clear speech keeps them.
void SortformerStateUpdater::disableLowScores(MatrixView<const float> preds, Matrix<float>& scores,
                                              std::int64_t minPosScores) const {
  const std::size_t n = preds.cols();
  for (std::size_t s = 0; s < n; ++s) {
    std::int64_t positive = 0;
    // The count must be complete before the next loop starts overwriting scores.
    for (std::size_t f = 0; f < preds.rows(); ++f) positive += preds(f, s) > 0.5f && scores(f, s) > 0;
    for (std::size_t f = 0; f < preds.rows(); ++f) {
      if (!(preds(f, s) > 0.5f))
        scores(f, s) = negativeInfinity;
      else if (scores(f, s) <= 0 && positive >= minPosScores)
        scores(f, s) = negativeInfinity;
    }
  }
}

// Adds scaleFactor · ln 2 to the k best enabled frames of each speaker. As scores are logarithms,
// a factor of 1 doubles the underlying value and a factor of 2 quadruples it. `frameCount` must
// not exceed the rows of `scores`.
void SortformerStateUpdater::boostTopKScores(Matrix<float>& scores, std::int64_t frameCount, std::int64_t k,
                                             float scaleFactor) {
  const float boost = scaleFactor * std::numbers::ln2_v<float>;
  std::vector<std::size_t> frames;
  for (std::size_t s = 0; s < scores.cols(); ++s) {
    frames.clear();
    for (std::size_t f = 0; f < toSize(frameCount); ++f)
      if (scores(f, s) != negativeInfinity) frames.push_back(f);
    const std::size_t chosen = std::min(frames.size(), toSize(std::max<std::int64_t>(k, 0)));
    // std::partial_sort is not stable, so equal scores are ordered by frame to keep the choice
    // deterministic.
    std::partial_sort(frames.begin(), frames.begin() + static_cast<long>(chosen), frames.end(),
                      [&](std::size_t a, std::size_t b) {
                        return scores(a, s) > scores(b, s) || (scores(a, s) == scores(b, s) && a < b);
                      });
    for (std::size_t i = 0; i < chosen; ++i) scores(frames[i], s) += boost;
  }
}

SortformerStateUpdater::TopK SortformerStateUpdater::getTopKIndices(MatrixView<const float> scores,
                                                                    std::int64_t k) const {
  TopK result;
  if (k < 1) return result;
  const std::size_t frameCount = scores.rows();
  const std::size_t n = scores.cols();
  // Candidates in speaker-major order: flat index s × frameCount + f.
  std::vector<std::size_t> candidates;
  candidates.reserve(frameCount * n);
  for (std::size_t s = 0; s < n; ++s)
    for (std::size_t f = 0; f < frameCount; ++f)
      if (scores(f, s) != negativeInfinity) candidates.push_back(s * frameCount + f);
  // Undoes the flat index: with 10 frames, 23 is frame 3 of speaker 2.
  const auto value = [&](std::size_t d) { return scores(d % frameCount, d / frameCount); };
  const std::size_t kept = std::min(candidates.size(), toSize(k));
  std::partial_sort(
      candidates.begin(), candidates.begin() + static_cast<long>(kept), candidates.end(),
      [&](std::size_t a, std::size_t b) { return value(a) > value(b) || (value(a) == value(b) && a < b); });
  candidates.resize(kept);
  // Selection went by score; sorting by flat index now groups the slots by speaker, in time order
  // within each. A frame chosen for two speakers takes two slots.
  std::sort(candidates.begin(), candidates.end());

  const std::size_t silenceFrom = frameCount - toSize(config_.spkcacheSilFramesPerSpk);
  result.indices.assign(toSize(k), 0);
  // Every slot starts disabled, so those beyond `kept` stay empty without further work.
  result.isDisabled.assign(toSize(k), true);
  for (std::size_t j = 0; j < kept; ++j) {
    const std::size_t frame = candidates[j] % frameCount;
    if (frame >= silenceFrom) continue;  // a silence pseudo-frame
    result.indices[j] = static_cast<std::int64_t>(frame);
    result.isDisabled[j] = false;
  }
  return result;
}

// Picks spkcacheLen slots from the overfull cache and rebuilds both cache matrices from them. The
// scores only steer the choice and are discarded.
void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
  if (!state.spkcachePreds) return;
  const std::int64_t n = config_.numSpeakers;
  const std::int64_t capacity = config_.spkcacheLen;
  const std::int64_t silenceRows = config_.spkcacheSilFramesPerSpk;
  const std::int64_t frames = state.spkcacheLength();
  // A view into the state, valid only until spkcachePreds is replaced at the end.
  const MatrixView<const float> preds = *state.spkcachePreds;

  // Each speaker's even share of the cache, less its silence rows: 20 rows for 2 speakers with 2
  // silence rows each give 10 − 2 = 8. The rates scale this share, truncated, so 0.75 gives 6.
  // These counts govern boosting and disabling; they do not cap how many rows a speaker ends up
  // with.
  const std::int64_t perSpeaker = capacity / n - silenceRows;
  const auto strongK = static_cast<std::int64_t>(static_cast<float>(perSpeaker) * config_.strongBoostRate);
  const auto weakK = static_cast<std::int64_t>(static_cast<float>(perSpeaker) * config_.weakBoostRate);
  const auto minPos = static_cast<std::int64_t>(static_cast<float>(perSpeaker) * config_.minPosScoresRate);

  Matrix<float> scores = getLogPredScores(preds);
  // Comes before the bonuses, since it tests the sign of the raw scores. A disabled score stays
  // negative infinity whatever finite bonus is added.
  disableLowScores(preds, scores, minPos);
  // Rows past the capacity have just entered the cache.
  for (std::int64_t f = capacity; f < frames; ++f)
    for (float& score : scores.row(toSize(f))) score += config_.scoresBoostLatest;
  if (n >= 1 && frames >= 1) {
    // The two boosts add up: a frame within both counts gains 3 · ln 2 ≈ 2.08, one within only the
    // weaker count gains ln 2 ≈ 0.69.
    if (strongK >= 1) boostTopKScores(scores, frames, std::min(frames, strongK), 2);
    if (weakK >= 1) boostTopKScores(scores, frames, std::min(frames, weakK), 1);
  }
  // Silence pseudo-frames that every speaker prefers: each speaker's kept rows end
  // with its silence rows.
  Matrix<float> extended({toSize(frames + silenceRows), toSize(n)}, std::numeric_limits<float>::infinity());
  // Fills the leading rows only; the last silenceRows rows keep their infinity and so outrank
  // every finite score.
  std::copy(scores.values().begin(), scores.values().end(), extended.values().begin());
  const TopK top = getTopKIndices(extended, capacity);

  const std::size_t dims = state.spkcache.cols();
  // New matrices are filled because the rows are still being read from the old cache, possibly
  // more than once.
  Matrix<float> cache({toSize(capacity), dims});
  Matrix<float> cachePreds({toSize(capacity), toSize(n)});
  for (std::size_t j = 0; j < toSize(capacity); ++j) {
    // Covers both silence pseudo-frames and unfilled slots: they receive the mean silence
    // embedding, and their probability row is left as constructed.
    if (top.isDisabled[j]) {
      const std::size_t count = std::min(dims, state.meanSilenceEmbedding.size());
      std::copy_n(state.meanSilenceEmbedding.begin(), count, cache.row(j).begin());
      continue;
    }
    const auto source = toSize(top.indices[j]);
    std::ranges::copy(state.spkcache.row(source), cache.row(j).begin());
    std::ranges::copy(state.spkcachePreds->row(source), cachePreds.row(j).begin());
  }
  state.spkcache = std::move(cache);
  state.spkcachePreds = std::move(cachePreds);
}

}  // namespace corvane
