/*
 * Refines a first clustering by iterating a Bayesian speaker mixture, then enforces optional
 * speaker-count bounds. The refinement turns the starting labels into a T × S matrix of
 * responsibilities, one row per embedding and one column per speaker, and hands it to the
 * iteration, which alternates between estimating speaker models and re-estimating the
 * responsibilities. The resulting flat matrix is cut into rows and reduced to one label per row.
 * When the bounds are broken, k-means replaces the labels but not the responsibilities, so a
 * reader of the output must look at its adjustment flag first.
 */
#include "Corvane/Diarizer/Offline/Clustering/VBxClustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/dsp/MatrixMultiply.hpp"

namespace corvane {
namespace {

constexpr double logTwoPi = 1.8378770664093453;
constexpr double initSmoothing = 7.0;

// NaN fails the first comparison, so one test catches zero, negative, infinite and undefined sums.
bool positiveFinite(double value) { return value > 0 && std::isfinite(value); }

// Divides the row by its sum, or makes it uniform when the sum is not positive and finite.
void normalizeRow(double* row, std::size_t count) {
  double sum = 0;
  for (std::size_t s = 0; s < count; ++s) sum += row[s];
  if (positiveFinite(sum)) {
    for (std::size_t s = 0; s < count; ++s) row[s] /= sum;
  } else {
    std::fill(row, row + count, 1.0 / static_cast<double>(count));
  }
}

// column sums of the T × S matrix: gammaᵀ · 1.
void columnSums(const std::vector<double>& gamma, const std::vector<double>& ones, std::size_t frames,
                std::size_t speakers, std::vector<double>& out) {
  platform::dsp::dgemm(true, false, static_cast<int>(speakers), 1, static_cast<int>(frames), 1.0, gamma.data(),
                       static_cast<int>(speakers), ones.data(), 1, 0.0, out.data(), 1);
}

// The matrix routine takes its sizes as int. Checking before the casts keeps a large size from
// turning into a wrong or negative one.
void checkRange(std::size_t value, const char* subject) {
  if (value > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw ASRError::processingFailed(std::string(subject) + " exceeds supported range");
  }
}

std::string histogramText(const std::map<int, int>& counts) {
  std::string text = "[";
  for (const auto& [cluster, count] : counts) {
    text += (text.size() > 1 ? ", " : "") + std::to_string(cluster) + ": " + std::to_string(count);
  }
  return text + "]";
}

// Picks the column with the largest responsibility. The strict comparison keeps the lowest column
// on ties, so a uniform row yields speaker 0.
std::vector<int> hardAssignments(const std::vector<std::vector<double>>& gamma) {
  std::vector<int> hard;
  hard.reserve(gamma.size());
  for (const auto& row : gamma) {
    std::size_t best = 0;
    for (std::size_t s = 1; s < row.size(); ++s) {
      if (row[s] > row[best]) best = s;
    }
    hard.push_back(static_cast<int>(best));
  }
  return hard;
}

}  // namespace

// Matrices are flat and row-major: gamma is T × S, rho is T × D, invL and alpha are S × D. Each
// round computes the speaker models from gamma, then gamma from the models, then the weights pi,
// so the order of the blocks matters. With a limit of zero rounds the prepared gamma and uniform
// weights come back with no bound values.
VBxClustering::Iterations VBxClustering::runVBx(const FeatureRows& features, std::size_t dimension,
                                                const std::vector<double>& phi, std::vector<double> gamma,
                                                std::size_t speakerCount, long long maxIterations, double epsilon,
                                                double Fa, double Fb, double smoothing) {
  const std::size_t T = features.size(), S = speakerCount, D = dimension;
  checkRange(T, "VBx frame count");
  checkRange(S, "VBx speaker count");
  checkRange(D, "VBx feature dimension");
  checkRange(S * D, "VBx speaker model size");

  // Softens hard starting labels with a softmax, so that no speaker starts at exactly zero. With
  // smoothing 7 and two speakers, the row (1, 0) becomes about (0.9991, 0.0009). A negative
  // smoothing skips this.
  if (smoothing >= 0) {
    for (std::size_t t = 0; t < T; ++t) {
      double* row = gamma.data() + t * S;
      double maximum = -std::numeric_limits<double>::infinity();
      for (std::size_t s = 0; s < S; ++s) maximum = std::max(maximum, smoothing * row[s]);
      // Subtracting the row's maximum makes the largest exponent 0, so the exponential cannot
      // overflow.
      for (std::size_t s = 0; s < S; ++s) row[s] = std::exp(smoothing * row[s] - maximum);
      normalizeRow(row, S);
    }
  }
  for (std::size_t t = 0; t < T; ++t) normalizeRow(gamma.data() + t * S, S);

  std::vector<double> pi(S, 1.0 / static_cast<double>(S));
  std::vector<double> Phi(D), rho(T * D), G(T);
  // The floor keeps the square root below defined for zero or negative variances.
  for (std::size_t d = 0; d < D; ++d) Phi[d] = phi[d] <= 1e-12 ? 1e-12 : phi[d];
  std::vector<double> scratch;
  for (std::size_t t = 0; t < T; ++t) {
    const std::span<const double> row = features.row(t, scratch);
    double squares = 0;
    for (std::size_t d = 0; d < D; ++d) {
      const double x = row[d];
      rho[t * D + d] = x * std::sqrt(Phi[d]);
      squares += x * x;
    }
    // The log density of the row under a standard normal. It is the same for every speaker, so it
    // cancels out of gamma but still counts in the log evidence.
    G[t] = -0.5 * (static_cast<double>(D) * logTwoPi + squares);
  }

  const double ratio = Fa / Fb;
  const std::vector<double> ones(T, 1.0);
  std::vector<double> counts(S), invL(S * D), alpha(S * D), q(S), logp(T * S), lpi(S);
  std::vector<double> elbos;
  for (long long i = 0; i < maxIterations; ++i) {
    columnSums(gamma, ones, T, S, counts);
    for (std::size_t s = 0; s < S; ++s) {
      for (std::size_t d = 0; d < D; ++d) {
        // The posterior precision of a speaker's model in one dimension; its inverse is the
        // variance. A speaker with no responsibility gets E = 1 and so keeps the prior variance 1.
        // With ratio 0.5, count 10 and Phi 2, E is 11 and the variance 1/11.
        const double E = ratio * counts[s] * Phi[d] + 1;
        invL[s * D + d] = E <= 1e-12 ? 1e12 : 1 / E;
      }
    }
    // alpha = ratio · invL ⊙ (gammaᵀ · rho)
    platform::dsp::dgemm(true, false, static_cast<int>(S), static_cast<int>(D), static_cast<int>(T), 1.0, gamma.data(),
                         static_cast<int>(S), rho.data(), static_cast<int>(D), 0.0, alpha.data(), static_cast<int>(D));
    // Scaling the weighted feature sums by the posterior variance turns them into the posterior
    // mean of each speaker.
    for (std::size_t k = 0; k < S * D; ++k) alpha[k] *= ratio * invL[k];
    for (std::size_t s = 0; s < S; ++s) {
      double sum = 0;
      for (std::size_t d = 0; d < D; ++d) {
        const double a = alpha[s * D + d];
        // The expected square of the speaker variable is its variance plus its squared mean;
        // weighted by Phi, it is the penalty subtracted from the speaker's score below.
        sum += (invL[s * D + d] + a * a) * Phi[d];
      }
      q[s] = sum;
    }
    // logp = Fa · (rho · alphaᵀ − q / 2 + G)
    platform::dsp::dgemm(false, true, static_cast<int>(T), static_cast<int>(S), static_cast<int>(D), 1.0, rho.data(),
                         static_cast<int>(D), alpha.data(), static_cast<int>(D), 0.0, logp.data(), static_cast<int>(S));
    // The floor gives a speaker whose weight fell to zero a log weight of about -18.4 instead of
    // minus infinity.
    for (std::size_t s = 0; s < S; ++s) lpi[s] = std::log(std::max(pi[s], 1e-8));

    double logEvidence = 0;
    for (std::size_t t = 0; t < T; ++t) {
      double* row = gamma.data() + t * S;
      double maximum = -std::numeric_limits<double>::infinity();
      for (std::size_t s = 0; s < S; ++s) {
        row[s] = Fa * (logp[t * S + s] - 0.5 * q[s] + G[t]) + lpi[s];
        maximum = std::max(maximum, row[s]);
      }
      double Z = 0;
      for (std::size_t s = 0; s < S; ++s) {
        // Works relative to the row's maximum, because the raw log scores can be far too negative
        // for the exponential and would all become 0.
        row[s] = std::exp(row[s] - maximum);
        Z += row[s];
      }
      if (positiveFinite(Z)) {
        for (std::size_t s = 0; s < S; ++s) row[s] /= Z;
        // Adds back the maximum that was subtracted, which gives the log of the summed, unshifted
        // exponentials.
        logEvidence += maximum + std::log(Z);
      } else {
        std::fill(row, row + S, 1.0 / static_cast<double>(S));
        logEvidence += maximum;
      }
    }
    // The new weights are each speaker's share of the total responsibility. They enter the scores
    // in the next round.
    columnSums(gamma, ones, T, S, pi);
    normalizeRow(pi.data(), S);

    double sumLogInvL = 0, sumInvL = 0, sumAlphaSquared = 0;
    for (std::size_t k = 0; k < S * D; ++k) {
      sumLogInvL += std::log(invL[k]);
      sumInvL += invL[k];
      sumAlphaSquared += alpha[k] * alpha[k];
    }
    // The bound is the evidence minus the cost of moving the speaker models away from their prior.
    // At the prior, with variance 1 and mean 0, each term is 0 - 1 - 0 + 1 = 0.
    const double elbo = logEvidence + Fb * 0.5 * (sumLogInvL - sumInvL - sumAlphaSquared + static_cast<double>(S * D));
    elbos.push_back(elbo);
    // The first round has no earlier value to compare with, so at least two rounds run before the
    // tolerance can end the loop.
    if (i > 0 && std::abs(elbo - elbos[elbos.size() - 2]) < epsilon) break;
  }
  return {std::move(gamma), std::move(pi), std::move(elbos)};
}

VBxOutput VBxClustering::refine(const FeatureRows& rhoFeatures, const std::vector<int>& initialClusters) const {
  const std::size_t T = rhoFeatures.size();
  if (T == 0) return {};
  const std::size_t D = rhoFeatures.length(0);
  if (D == 0) {
    logger_.error("VBx received empty feature vectors");
    return {};
  }
  const auto interval = signposter_.beginInterval("VBx Clustering Algorithm");

  // A local copy, so the identity fallback applies to this call only and the member stays as
  // configured.
  std::vector<double> psi = psi_;
  if (psi.size() != D) {
    logger_.warning("PLDA psi dimension (" + std::to_string(psi.size()) + ") mismatches rho dimension (" +
                    std::to_string(D) + "); falling back to identity");
    psi.assign(D, 1.0);
  }

  std::map<int, int> histogram;
  for (int cluster : initialClusters) ++histogram[cluster];
  // The number of distinct starting labels fixes the number of columns. Refinement can drain a
  // speaker of weight but cannot add one.
  const std::size_t S = std::max<std::size_t>(histogram.size(), 1);
  logger_.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: " + histogramText(histogram));

  bool sameLengths = true;
  for (std::size_t t = 0; t < T; ++t) sameLengths = sameLengths && rhoFeatures.length(t) == D;

  std::vector<double> initialGamma(T * S, 0.0);
  if (initialClusters.empty()) {
    std::fill(initialGamma.begin(), initialGamma.end(), 1.0 / static_cast<double>(S));
  } else {
    for (std::size_t j = 0; j < std::min(T, initialClusters.size()); ++j) {
      // The column is the label itself, not its rank, so labels should run from 0 without gaps:
      // with labels 0, 2 and 5, S is 3 and both 2 and 5 land in column 2.
      const int column = std::clamp(initialClusters[j], 0, static_cast<int>(S) - 1);
      initialGamma[j * S + static_cast<std::size_t>(column)] = 1.0;
    }
  }

  Iterations result;
  try {
    // Thrown inside the try block so that uneven rows take the same fallback as oversized
    // matrices.
    if (!sameLengths) throw ASRError::processingFailed("VBx features must all have " + std::to_string(D) + " values");
    // The starting matrix is passed as a copy, because the handler below needs it unsmoothed if
    // the run throws.
    result = runVBx(rhoFeatures, D, psi, initialGamma, S, config_.vbx.maxIterations, config_.vbx.convergenceTolerance,
                    config_.clustering.warmStartFa, config_.clustering.warmStartFb, initSmoothing);
  } catch (const ASRError& error) {
    logger_.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
    result = {std::move(initialGamma), std::vector<double>(S, 1.0 / static_cast<double>(S)), {}};
  }

  VBxOutput output;
  output.gamma.reserve(T);
  for (std::size_t t = 0; t < T; ++t) {
    output.gamma.emplace_back(result.gamma.begin() + static_cast<std::ptrdiff_t>(t * S),
                              result.gamma.begin() + static_cast<std::ptrdiff_t>((t + 1) * S));
  }
  if (result.pi.empty()) {
    logger_.debug("VBx mixture weights unavailable");
  } else {
    const auto [smallest, largest] = std::minmax_element(result.pi.begin(), result.pi.end());
    logger_.debug("VBx mixture weights \u2013 min: " + StringUtils::shortestDecimal(*smallest) +
                  ", max: " + StringUtils::shortestDecimal(*largest) + ", count: " + std::to_string(S));
  }
  output.hardClusters = {hardAssignments(output.gamma)};
  output.pi = std::move(result.pi);
  output.numClusters = static_cast<int>(S);
  output.elbos = std::move(result.elbos);
  return output;
}

// The bounds are compared with the number of speakers actually assigned, not with the number of
// columns. A count inside them returns the refinement unchanged.
VBxOutput VBxClustering::refineWithConstraints(const FeatureRows& rhoFeatures, const FeatureRows& trainingEmbeddings,
                                               const std::vector<int>& initialClusters,
                                               const std::optional<SpeakerCountConstraints>& constraints) const {
  VBxOutput output = refine(rhoFeatures, initialClusters);
  if (!constraints) return output;
  const int n = output.assignedClusterCount();
  std::int64_t target = n;
  if (n < constraints->minSpeakers) {
    target = constraints->minSpeakers;
  } else if (n > constraints->maxSpeakers) {
    target = constraints->maxSpeakers;
  } else {
    return output;
  }
  logger_.info("Speaker count " + std::to_string(n) + " outside bounds [" + std::to_string(constraints->minSpeakers) +
               ", " + std::to_string(constraints->maxSpeakers) + "]; re-clustering to " + std::to_string(target));
  // The rare fallback gets rows of its own: k-means reads them over and over.
  KMeansClustering::Result kmeans =
      KMeansClustering::clusterWithCentroidsNInit(trainingEmbeddings.copy(), static_cast<int>(target), 100, 10, 0);
  // Gamma and pi still describe the refinement before the adjustment, so centroids must come from
  // the k-means result; the flag set below tells computeCentroids to do that.
  output.hardClusters = {std::move(kmeans.clusters)};
  output.centroids = std::move(kmeans.centroids);
  output.numClusters = static_cast<int>(target);
  output.wasAdjusted = true;
  output.originalClusterCount = n;
  return output;
}

}  // namespace corvane
