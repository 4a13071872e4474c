#pragma once
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane::PhonemeChunker {

// ",", ".", ";", ":", "!", "?", "…" and "—".
const std::unordered_set<std::string>& defaultBoundaryPunctuation();

// Cuts a phoneme string (or text) into non-empty trimmed pieces of at most `maxLength`
// characters (grapheme clusters). A text that fits comes back as one piece. A longer text
// is cut greedily: each piece ends just after the last whitespace or boundary character
// of its window (the window's first character is never a cut point), or hard at
// `maxLength` when the window has none; whitespace after a cut is skipped. Boundary
// characters are single grapheme clusters. Throws TTSError.processingFailed when
// `maxLength` is below 1, which could never make progress.
std::vector<std::string> chunk(std::string_view text, int maxLength,
                               const std::unordered_set<std::string>& boundaryPunctuation);

}  // namespace corvane::PhonemeChunker
