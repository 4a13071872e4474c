#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerTypes.hpp"

namespace corvane {

// The rows the clustering steps read, as doubles, without a copy of them: nested
// vectors of doubles, or one field of timed embeddings (all of them, or those at
// chosen indices). A float row is converted into the caller's scratch row, exactly,
// so every step computes what it would on a copy of doubles. Borrows what it reads.
class FeatureRows {
 public:
  using Rows = std::vector<std::vector<double>>;

  static FeatureRows of(const Rows& rows);
  // The embeddings (`embedding256`) of `timed`, or of those at `indices` when given.
  static FeatureRows embeddings(const std::vector<TimedEmbedding>& timed,
                                const std::vector<std::size_t>* indices = nullptr);
  // Their PLDA features (`rho128`).
  static FeatureRows plda(const std::vector<TimedEmbedding>& timed, const std::vector<std::size_t>* indices = nullptr);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The length of row i.
  std::size_t length(std::size_t i) const;
  // Row i; a row of floats is converted into `scratch`, which the result may point into.
  std::span<const double> row(std::size_t i, std::vector<double>& scratch) const;
  // A copy of every row, for a step that needs nested vectors.
  Rows copy() const;

 private:
  enum class Field { embedding, plda };
  // The tag keeps braced lists (nested vectors written in place) from reading as
  // this constructor's arguments.
  struct Parts {
    explicit Parts() = default;
  };
  FeatureRows(Parts, const Rows* rows, const std::vector<TimedEmbedding>* timed,
              const std::vector<std::size_t>* indices, Field field);
  const TimedEmbedding& entry(std::size_t i) const { return (*timed_)[indices_ ? (*indices_)[i] : i]; }

  const Rows* rows_ = nullptr;
  const std::vector<TimedEmbedding>* timed_ = nullptr;
  const std::vector<std::size_t>* indices_ = nullptr;
  Field field_ = Field::embedding;
  std::size_t count_ = 0;
};

}  // namespace corvane
