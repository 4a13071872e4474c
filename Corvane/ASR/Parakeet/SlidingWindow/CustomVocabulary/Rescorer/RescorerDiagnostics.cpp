/*
 * Turns the events of vocabulary rescoring into readable lines for a debug logger. The methods
 * take values already computed by the search and the rescorer, format them and pass each line to
 * `write`, which drops it when there is no logger. Except for the two warnings, the reporting
 * methods return early when diagnostics are off, which spares the string building. They are const
 * and return nothing, so they decide nothing about a replacement.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerDiagnostics.hpp"

#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

namespace {

using StringUtils::formatted;
using StringUtils::shortestDecimal;

// Rounds for display only, so a printed comparison can look equal when the values were not: a
// similarity of 0.546 under a floor of 0.55 prints as "0.55 < floor 0.55".
std::string twoDecimals(double value) { return formatted("%.2f", value); }

// Settings are printed in their shortest form, unlike measured scores, which get two fixed
// decimals.
std::string settingsLine(const RescorerDiagnostics::RunSettings& run) {
  return "CBW: " + shortestDecimal(run.cbw) + ", Margin: " + shortestDecimal(run.marginSeconds) +
         "s, MinSimilarity: " + shortestDecimal(run.minSimilarity);
}

// Four decimals, because a frame lasts a small fraction of a second: 0.08 prints as "0.0800s".
std::string frameDurationLine(const RescorerDiagnostics::RunSettings& run) {
  return "Frame duration: " + formatted("%.4f", run.frameDuration) + "s";
}

}  // namespace

void RescorerDiagnostics::write(const std::string& line) const {
  // This test also covers the warnings, which call here without asking `enabled()`.
  if (logger_) logger_->debug(line);
}

void RescorerDiagnostics::termCentricHeader(const RunSettings& run) const {
  if (!enabled()) return;
  write("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
  write("Words: " + std::to_string(run.words) + ", Frames: " + std::to_string(run.frames));
  write(frameDurationLine(run));
  write(settingsLine(run));
}

void RescorerDiagnostics::wordCentricHeader(const RunSettings& run, std::size_t terms, bool useBKTree) const {
  if (!enabled()) return;
  write("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
  write("Words: " + std::to_string(run.words) + ", Frames: " + std::to_string(run.frames) +
        ", Vocab: " + std::to_string(terms));
  write(frameDurationLine(run));
  write(settingsLine(run));
  // The line reflects the flag passed in; the search itself is not consulted.
  write(std::string("Mode: ") + (useBKTree ? "BK-tree O(W \u00d7 log V)" : "Linear scan O(W \u00d7 V)"));
}

void RescorerDiagnostics::termTooShort(const std::string& term, int characters, int minTermLength) const {
  if (!enabled()) return;
  write("  Skipping '" + term + "': too short (" + std::to_string(characters) + " < " + std::to_string(minTermLength) +
        " chars)");
}

// The flag only selects the "[MULTI]" tag, which tells the multi-word pass from the word-centric
// one in the log.
void RescorerDiagnostics::phraseOfAnotherTerm(const std::string& term, const std::string& phrase,
                                              bool multiWordPass) const {
  if (!enabled()) return;
  write(std::string(multiWordPass ? "  [MULTI] Skipping '" : "  Skipping '") + term + "': phrase '" + phrase +
        "' matches another vocab term");
}

void RescorerDiagnostics::wordOfAnotherTerm(const std::string& term, const std::string& word) const {
  if (!enabled()) return;
  write("  Skipping '" + term + "': word '" + word + "' matches another vocab term");
}

void RescorerDiagnostics::stopword(const std::string& normalizedWord, const std::string& term) const {
  if (!enabled()) return;
  write("    [STOPWORD] '" + normalizedWord + "' is a stopword, skipping replacement with '" + term + "'");
}

void RescorerDiagnostics::stopwordSpan(const std::vector<std::string>& normalizedWords, float threshold) const {
  if (!enabled()) return;
  std::string span;
  // The separator depends on the text so far, not on the position, so an empty first word leaves
  // no leading space: "" and "of" give "of".
  for (const std::string& word : normalizedWords) span += (span.empty() ? "" : " ") + word;
  write("    [STOPWORD] span '" + span + "' contains stopword, raising threshold to " + twoDecimals(threshold));
}

void RescorerDiagnostics::lengthRatio(const std::string& normalizedWord, float ratio, float threshold) const {
  if (!enabled()) return;
  write("    [LENGTH] '" + normalizedWord + "' too short (ratio=" + twoDecimals(ratio) + "), raising threshold to " +
        twoDecimals(threshold));
}

void RescorerDiagnostics::rescueBelowFloor(const std::string& term, const std::string& phrase, float similarity,
                                           float floor, std::size_t spanWords) const {
  if (!enabled()) return;
  write("  [SPOTTER-RESCUE] Skipping '" + term + "' over '" + phrase + "': similarity " + twoDecimals(similarity) +
        " < floor " + twoDecimals(floor) + " (span=" + std::to_string(spanWords) + ")");
}

void RescorerDiagnostics::rescueAccepted(const std::string& phrase, const std::string& term, float spotterScore,
                                         float similarity) const {
  if (!enabled()) return;
  write("  [SPOTTER-RESCUE] '" + phrase + "' \u2192 '" + term + "' spotter=" + twoDecimals(spotterScore) +
        ", sim=" + twoDecimals(similarity));
}

void RescorerDiagnostics::wordCandidates(const std::string& word, const std::vector<TermMatch>& matches) const {
  if (!enabled()) return;
  std::string line = "  '" + word + "' -> " + std::to_string(matches.size()) + " candidates: ";
  // At most five matches are listed, though the count before them is the full one: eight matches
  // print "8 candidates" and five entries.
  for (std::size_t i = 0; i < matches.size() && i < 5; ++i) {
    if (i > 0) line += ", ";
    line += matches[i].term + "(sim=" + twoDecimals(matches[i].similarity) +
            ", span=" + std::to_string(matches[i].spanLength) + ")";
  }
  write(line);
}

// Writes one scored comparison as a block: the phrase and term, the time span, both scores and the
// outcome.
void RescorerDiagnostics::comparison(const Comparison& c) const {
  if (!enabled()) return;
  write(std::string("  ") + (c.spanLength >= 2 ? "[MULTI] " : "") + "'" + c.originalPhrase + "' vs '" + c.vocabTerm +
        "' (sim=" + twoDecimals(c.similarity) + ", span=" + std::to_string(c.spanLength) + ")");
  write("    TDT span: [" + twoDecimals(c.spanStartTime) + "-" + twoDecimals(c.spanEndTime) + "s]");
  write("    CTC('" + c.originalPhrase + "'): " + twoDecimals(c.originalScore));
  // With an adaptive boost the line shows the boost in use and the base it came from; otherwise it
  // shows the base alone.
  const std::string boost = c.adaptiveBoost
                                ? "adaptive=" + twoDecimals(c.boost) + " (base=" + shortestDecimal(c.baseCbw) +
                                      ", tokens=" + std::to_string(c.tokenCount) + ")"
                                : twoDecimals(c.baseCbw);
  // The sum uses `c.boost` in both cases, so without an adaptive boost the caller has to set it to
  // the base value for the line to add up. A score of -3.2 with a boost of 3 prints "-3.20 +
  // cbw=3.00 = -0.20".
  write("    CTC('" + c.vocabTerm + "' [" + (c.storedTokensInUse ? "boundary" : "no-boundary") +
        "]): " + twoDecimals(c.vocabScore) + " + cbw=" + boost + " = " + twoDecimals(c.vocabScore + c.boost));
  // The outcome is the caller's flag and is not worked out again from the scores.
  write(std::string("    -> ") + (c.replace ? "REPLACE (vocab > original)" : "KEEP (vocab <= original)"));
}

// Does not ask `enabled()`, so whether the warning appears rests on the logger test in `write`.
void RescorerDiagnostics::noTokenizer(const std::string& originalPhrase) const {
  write("  [WARN] No tokenizer - skipping CTC comparison for '" + originalPhrase + "'");
}

void RescorerDiagnostics::emptyTokens(const std::string& originalPhrase) const {
  write("  [WARN] Empty tokens for '" + originalPhrase + "' - skipping");
}

void RescorerDiagnostics::finished(const std::string& text, std::size_t replacements) const {
  if (!enabled()) return;
  write("Final: " + text);
  write("Replacements: " + std::to_string(replacements));
  // The count comes first and the character second; swapped, both would convert silently and give
  // another string.
  write(std::string(43, '='));
}

}  // namespace corvane
