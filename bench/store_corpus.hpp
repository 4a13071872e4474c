#pragma once
// English-like text for the store benchmarks: common function words mixed with a
// Zipf-distributed vocabulary of content words, and a fake embedding model that
// returns random unit vectors (seeded by the text, so repeatable).
#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vesk-core/src/knowledge/Embedder.hpp"

namespace store_bench {

class Corpus {
 public:
  explicit Corpus(unsigned seed = 42) : rng_(seed) {
    static const char* const kSyllables[] = {"ba",  "ker", "lo", "mi",  "nu",  "pra", "ste",  "tion", "ver", "al",
                                             "con", "di",  "en", "for", "gra", "in",  "ment", "or",   "re",  "sum"};
    for (size_t i = 0; content_.size() < 5000; ++i) {
      std::string word;
      for (size_t n = i + 20; n > 0; n /= 20) word += kSyllables[n % 20];
      content_.push_back(word);
    }
    double total = 0.0;
    for (size_t rank = 1; rank <= content_.size(); ++rank) total += 1.0 / std::pow(rank, 1.05);
    double running = 0.0;
    for (size_t rank = 1; rank <= content_.size(); ++rank) {
      running += 1.0 / std::pow(rank, 1.05) / total;
      cumulative_.push_back(running);
    }
  }

  std::string sentence(size_t words) {
    static const char* const kFunction[] = {"the", "of",  "and",  "to", "a",     "in",  "is",   "that", "for",  "it",
                                            "as",  "was", "with", "be", "by",    "on",  "not",  "he",   "this", "are",
                                            "or",  "his", "from", "at", "which", "but", "have", "we",   "they", "you"};
    std::string text;
    for (size_t i = 0; i < words; ++i) {
      if (!text.empty()) text += ' ';
      text += coin_(rng_) ? std::string(kFunction[rng_() % 30]) : content_word();
    }
    return text;
  }
  // A dictation-sized text: 20 to 80 words.
  std::string dictation() { return sentence(20 + rng_() % 61); }
  // Two or three content words of middle frequency, as people search.
  std::string query() {
    std::string text;
    const size_t words = 2 + rng_() % 2;
    for (size_t i = 0; i < words; ++i) {
      if (!text.empty()) text += ' ';
      text += content_[5 + rng_() % 300];
    }
    return text;
  }
  std::mt19937& rng() { return rng_; }

 private:
  std::string content_word() {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin();
    return content_[std::min<size_t>(static_cast<size_t>(at), content_.size() - 1)];
  }
  std::mt19937 rng_;
  std::bernoulli_distribution coin_{0.45};
  std::vector<std::string> content_;
  std::vector<double> cumulative_;
};

// Random unit vectors seeded by the text, made in a few hundred nanoseconds so that the
// benchmarks measure the store's own work.
class RandomUnitModel : public vesk_core::knowledge::EmbeddingModel {
 public:
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string> texts) override {
    std::vector<std::vector<float>> vectors;
    vectors.reserve(texts.size());
    for (const auto& text : texts) {
      uint64_t state = std::hash<std::string>{}(text);
      std::vector<float> v(384);
      float norm = 0.0f;
      for (float& x : v) {
        // splitmix64, then the top 24 bits as a value in [-1, 1)
        state += 0x9E3779B97F4A7C15ULL;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        x = static_cast<float>(z >> 40) / static_cast<float>(1 << 23) - 1.0f;
        norm += x * x;
      }
      for (float& x : v) x /= std::sqrt(norm);
      vectors.push_back(std::move(v));
    }
    return vectors;
  }
};

inline vesk_core::knowledge::EmbeddingModelFactory random_unit_factory() {
  return [](const std::string&) -> std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string> {
    return std::make_unique<RandomUnitModel>();
  };
}

inline vesk_core::knowledge::EmbeddingModelFactory no_model_factory() {
  return [](const std::string&) -> std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string> {
    return std::unexpected(std::string("keyword-only"));
  };
}

// CPU time of the calling thread in milliseconds (user and system): on a shared,
// loaded machine a latency in CPU time is what the same work takes on an idle one.
inline double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(std::ceil(p * values.size())) - 1);
  return values[index];
}

}  // namespace store_bench
