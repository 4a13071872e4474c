/*
 * Presents rows stored in either of two layouts as spans of doubles. The factories keep pointers
 * to the caller's containers, so those must outlive the object, and the row count is taken once,
 * at construction. Later reads go through rows_ when it is set and otherwise through entry(),
 * which applies the optional index list.
 */
#include "Corvane/Diarizer/Offline/Clustering/FeatureRows.hpp"

namespace corvane {

FeatureRows::FeatureRows(Parts, const Rows* rows, const std::vector<TimedEmbedding>* timed,
                         const std::vector<std::size_t>* indices, Field field)
    : rows_(rows),
      timed_(timed),
      indices_(indices),
      field_(field),
      count_(rows      ? rows->size()
             : indices ? indices->size()
                       : timed->size()) {}

FeatureRows FeatureRows::of(const Rows& rows) { return {Parts(), &rows, nullptr, nullptr, Field::embedding}; }

FeatureRows FeatureRows::embeddings(const std::vector<TimedEmbedding>& timed, const std::vector<std::size_t>* indices) {
  return {Parts(), nullptr, &timed, indices, Field::embedding};
}

FeatureRows FeatureRows::plda(const std::vector<TimedEmbedding>& timed, const std::vector<std::size_t>* indices) {
  return {Parts(), nullptr, &timed, indices, Field::plda};
}

std::size_t FeatureRows::length(std::size_t i) const {
  if (rows_) return (*rows_)[i].size();
  return field_ == Field::embedding ? entry(i).embedding256.size() : entry(i).rho128.size();
}

// Only float embeddings pass through scratch; the other two cases return a view of the stored row.
// Finish with one row before asking for the next with the same scratch, which overwrites it.
std::span<const double> FeatureRows::row(std::size_t i, std::vector<double>& scratch) const {
  if (rows_) return (*rows_)[i];
  if (field_ == Field::plda) return entry(i).rho128;
  const std::vector<float>& values = entry(i).embedding256;
  scratch.assign(values.begin(), values.end());
  return scratch;
}

FeatureRows::Rows FeatureRows::copy() const {
  Rows rows;
  rows.reserve(count_);
  std::vector<double> scratch;
  for (std::size_t i = 0; i < count_; ++i) {
    const std::span<const double> values = row(i, scratch);
    rows.emplace_back(values.begin(), values.end());
  }
  return rows;
}

}  // namespace corvane
