/*
 * Projects speaker embeddings into rho vectors with a model and compares two such vectors by
 * cosine similarity. Input sizes are checked first, then a warm-up prediction runs, then the
 * embeddings go through the model in batches, whose rows are joined in input order. The
 * single-embedding overload takes the same path with a list of one. Scoring is separate: it needs
 * no model and expects vectors of the length that the projection returns.
 */
#include "Corvane/Diarizer/Offline/Extraction/PLDATransform.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

PLDATransform::PLDATransform(std::shared_ptr<platform::ml::MLModel> pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      logger_("OfflinePLDA") {}

// All sizes are checked before the model runs, so one bad embedding fails the call without any
// partial work. Row i of the result belongs to embedding i.
std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings) const {
  if (embeddings.empty()) return {};
  for (const auto& embedding : embeddings) {
    if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension) {
      throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                          "-dim embeddings, got " + std::to_string(embedding.size()));
    }
  }
  // The warm-up is optional: its failure is only logged, and a lasting model fault shows up again
  // in the first real batch, where it does reach the caller.
  try {
    performWarmup();
  } catch (const std::exception& error) {
    logger_.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
  }
  std::vector<std::vector<double>> rows;
  rows.reserve(embeddings.size());
  // The last batch takes what is left: with a limit of 32, 70 embeddings run as 32, 32 and 6.
  // Cancellation is checked before each batch, and the rows gathered so far are then discarded.
  for (std::size_t start = 0; start < embeddings.size(); start += maxBatchSize) {
    platform::net::checkCancellation();
    const std::size_t count = std::min<std::size_t>(maxBatchSize, embeddings.size() - start);
    auto batch = transformBatch(embeddings.data() + start, count);
    rows.insert(rows.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  }
  return rows;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding) const {
  if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension) {
    throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                        "-dim embedding, got " + std::to_string(embedding.size()));
  }
  auto rows = transform(std::vector<std::vector<float>>{embedding});
  return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

// Cosine similarity, so only direction counts: vectors starting 3, 4 and 4, 3 with zeros after
// that score 24 / 25 = 0.96. A wrong length, a zero vector or a NaN norm gives 0 instead of an
// error, which can't be told apart from a true score of 0.
double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) {
  if (static_cast<std::int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0;
  const double dot = platform::dsp::dotProduct(a.data(), b.data(), a.size());
  const double denominator = std::sqrt(platform::dsp::dotProduct(a.data(), a.data(), a.size())) *
                             std::sqrt(platform::dsp::dotProduct(b.data(), b.data(), b.size()));
  return denominator > 0 ? dot / denominator : 0;
}

void PLDATransform::performWarmup() const {
  auto input = memoryOptimizer_->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                                 {1, embeddingDimension}, MLMultiArrayDataType::float32);
  // Clears the pooled buffer so that the warm-up input doesn't depend on what it held before.
  input->reset(0);
  predict(input);
}

platform::ml::MLDictionaryFeatureProvider PLDATransform::predict(const std::shared_ptr<MLMultiArray>& input) const {
  const ZeroCopyDiarizerFeatureProvider provider({{"embeddings", input}});
  prefetchToNeuralEngine(*input);
  return pldaRhoModel_->prediction(provider);
}

// Reads count consecutive embeddings from first, whose sizes transform has already checked; the
// batch limit is checked again here.
std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<float>* first,
                                                               std::size_t count) const {
  if (count == 0) return {};
  if (static_cast<std::int64_t>(count) > maxBatchSize) {
    throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                    ", got " + std::to_string(count));
  }
  const auto n = static_cast<std::int64_t>(count);
  auto input = memoryOptimizer_->createAlignedArray({n, embeddingDimension}, MLMultiArrayDataType::float32);
  // Embeddings are packed end to end, with embedding i starting at i * embeddingDimension, to
  // match the {n, embeddingDimension} shape.
  for (std::int64_t i = 0; i < n; ++i) {
    memoryOptimizer_->optimizedCopy(first[i], *input, i * embeddingDimension, false);
  }
  const auto result = predict(input);
  const std::shared_ptr<MLMultiArray> rho = result.multiArray("rho");
  const std::int64_t needed = n * rhoDimension;
  // A larger output is accepted and its surplus ignored; a smaller one would make the row reads
  // below run past its end.
  if (!rho || rho->count() < needed) {
    throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
  }
  std::vector<std::vector<double>> rows(count, std::vector<double>(static_cast<std::size_t>(rhoDimension)));
  // Raw pointer reads are right only for float32 values stored without gaps; other outputs go
  // through value(), which is slower.
  const bool dense = rho->dataType() == MLMultiArrayDataType::float32 && rho->isContiguous();
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t offset = static_cast<std::int64_t>(i) * rhoDimension;
    if (dense) {
      const float* row = rho->data<float>() + offset;
      std::copy(row, row + rhoDimension, rows[i].begin());
    } else {
      // Another element type or layout: element by element, widened exactly.
      for (std::int64_t d = 0; d < rhoDimension; ++d) rows[i][static_cast<std::size_t>(d)] = rho->value(offset + d);
    }
  }
  return rows;
}

}  // namespace corvane
