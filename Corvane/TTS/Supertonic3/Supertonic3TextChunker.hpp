#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Cuts text into chunks of at most `maxLen` user-perceived characters for one pass of
// the models, preferring natural breaks: paragraphs (an empty line), then sentences
// (". ", "! ", "? ", not after a known abbreviation), then comma parts, then words. It
// never cuts inside a word, so a single word longer than `maxLen` is a chunk of its own.
// Every chunk is non-empty and trimmed.
namespace Supertonic3TextChunker {

std::vector<std::string> chunk(std::string_view text, int maxLen);

// Whitespace (space separators and tab) or a line end (U+000A to U+000D, U+0085, U+2028,
// U+2029): what the chunks and the processed text are trimmed of.
bool isWhitespaceOrNewline(char32_t c);

// Splits every chunk that `fits` refuses into word groups that it accepts (greedy,
// words joined by one space), and a word that still does not fit into runs of
// characters. A single character is always kept, even when refused.
std::vector<std::string> splitToFit(const std::vector<std::string>& chunks,
                                    const std::function<bool(const std::string&)>& fits);

}  // namespace Supertonic3TextChunker

}  // namespace corvane
