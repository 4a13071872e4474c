#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

// The rescorer's debug lines, written at debug level through its logger when its debug
// mode is on and nowhere otherwise. The search and the comparison say what happened;
// how it reads is kept here, in one place.
class RescorerDiagnostics {
 public:
  // `logger` is borrowed; null writes nothing.
  explicit RescorerDiagnostics(const AppLogger* logger) : logger_(logger) {}

  bool enabled() const { return logger_ != nullptr; }

  struct RunSettings {
    std::size_t words;
    std::size_t frames;
    double frameDuration;
    float cbw;
    double marginSeconds;
    float minSimilarity;
  };
  void termCentricHeader(const RunSettings& run) const;
  void wordCentricHeader(const RunSettings& run, std::size_t terms, bool useBKTree) const;

  // The search's skips and raised thresholds.
  void termTooShort(const std::string& term, int characters, int minTermLength) const;
  // `multiWordPass`: the term-centric pass over multi-word spans, which marks its line.
  void phraseOfAnotherTerm(const std::string& term, const std::string& phrase, bool multiWordPass) const;
  void wordOfAnotherTerm(const std::string& term, const std::string& word) const;
  void stopword(const std::string& normalizedWord, const std::string& term) const;
  void stopwordSpan(const std::vector<std::string>& normalizedWords, float threshold) const;
  void lengthRatio(const std::string& normalizedWord, float ratio, float threshold) const;
  void rescueBelowFloor(const std::string& term, const std::string& phrase, float similarity, float floor,
                        std::size_t spanWords) const;
  void rescueAccepted(const std::string& phrase, const std::string& term, float spotterScore, float similarity) const;

  struct TermMatch {
    std::string term;
    float similarity;
    std::int64_t spanLength;
  };
  void wordCandidates(const std::string& word, const std::vector<TermMatch>& matches) const;

  // One CTC comparison of a term against a recognized span.
  struct Comparison {
    std::string originalPhrase;
    std::string vocabTerm;
    float similarity;
    std::int64_t spanLength;
    double spanStartTime;
    double spanEndTime;
    float originalScore;
    float vocabScore;        // unboosted
    bool storedTokensInUse;  // the term's stored tokens rather than a fresh encoding
    float boost;             // after adaptation
    float baseCbw;
    std::size_t tokenCount;  // of the tokens in use
    bool adaptiveBoost;      // the boost was adapted to the token count
    bool replace;
  };
  void comparison(const Comparison& comparison) const;
  void noTokenizer(const std::string& originalPhrase) const;
  void emptyTokens(const std::string& originalPhrase) const;

  // The rewritten text at the end of a run.
  void finished(const std::string& text, std::size_t replacements) const;

 private:
  void write(const std::string& line) const;

  const AppLogger* logger_;
};

}  // namespace corvane
