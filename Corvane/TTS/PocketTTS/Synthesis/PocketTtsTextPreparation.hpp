#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Corvane/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Corvane/TTS/PocketTTS/SentencePieceTokenizer.hpp"

// How PocketTTS prepares text: cut into chunks of at most a token budget (sentence ends
// first, then clause punctuation, then words), each chunk normalized just before it is
// spoken, its tokens turned into embedding rows and its frame cap estimated. The
// synthesizer is a namespace: the synthesis loop, streaming and sessions add to it
// elsewhere.
namespace corvane::PocketTtsSynthesizer {

// One chunk; a mid-sentence chunk continues a sentence an earlier chunk began (the later
// pieces of an oversized sentence) and is neither capitalized, terminated nor padded.
struct TextChunk {
  std::string text;
  bool isMidSentence = false;
  bool operator==(const TextChunk&) const = default;
};

// The English abbreviations (every language but French) and the French ones, lower case:
// a "." after one of them ends no sentence.
const std::unordered_set<std::string>& abbreviations();
const std::unordered_set<std::string>& frenchAbbreviations();

// The text trimmed and with its quotes unified, then within the budget as one chunk, or
// cut into sentences (oversized ones further at clauses and words) and neighbours merged
// back while the merge stays within the budget and both have the same mid-sentence flag.
// Never empty: empty text gives one empty chunk.
std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             std::int64_t maxTokens, PocketTtsLanguage language);

// Sentences end after "!", "?" and ".", except a "." after an abbreviation, after a single
// upper-case letter (an initial) or before a digit. Trimmed of spaces and tabs; empty
// ones dropped.
std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
// Clause pieces within the budget, words where a clause alone exceeds it; the sentence
// itself when nothing came of that.
std::vector<std::string> splitOversizedSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                                std::int64_t maxTokens);
// Pieces ending after ",", ";" or ":" (a "," between two digits stays inside).
std::vector<std::string> splitAtClauseBoundaries(std::string_view text);
// Runs of words within the budget (a single word over it stands alone); a lone last word
// borrows the last word of the piece before it.
std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               std::int64_t maxTokens);

struct NormalizedText {
  std::string text;
  // Frames generated after the end-of-speech frame (before the loop's own extra frames).
  std::int64_t framesAfterEos = 0;
};
// Trimmed, quotes unified, white space collapsed; a chunk that starts a sentence loses
// trailing clause punctuation, is capitalized and terminated, and when under five words
// is padded with eight leading spaces and given 3 frames after the end of speech (else 1).
NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);

// One row of `embeddingDim` floats per id, from a table of whole rows. Ids outside the
// table are clamped into it with a warning. Throws PocketTTSError::processingFailed for a
// table without a row.
std::vector<std::vector<float>> embedTokens(std::span<const int> ids, std::span<const float> textEmbedTable);

// (words + 2) × 12.5 frames, truncated: about a second per word plus two.
std::int64_t estimateMaxFrames(std::string_view text);

}  // namespace corvane::PocketTtsSynthesizer
