/*
 * Cuts text for speech into pieces under a length limit, falling from coarse breaks to finer ones.
 * chunk splits off paragraphs and keeps those that fit; a longer one goes to packSentences, which
 * hands an oversized sentence to packCommas, which hands an oversized part to packWords. The three
 * packing functions append to the same output vector, each through its own Packer, so a level must
 * flush before it calls the next one or the text comes out in the wrong order. splitToFit is a
 * separate pass that asks a caller's predicate instead of counting characters, and it can also cut
 * inside a word.
 */
#include "Corvane/TTS/Supertonic3/Supertonic3TextChunker.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane::Supertonic3TextChunker {

namespace {

// Horizontal spaces: space separators and tab.
bool isWhitespace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// Strips code points from both ends while `drop` accepts them. U8_NEXT and U8_PREV give a negative
// value for malformed bytes, which neither predicate used here accepts, so trimming stops there.
template <typename Predicate>
std::string trimmed(std::string_view text, Predicate drop) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0, end = length;
  while (start < end) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (!drop(c)) break;
    start = next;
  }
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    // `start` is the lower bound here, so the backward pass cannot step into what the forward pass
    // removed.
    U8_PREV(bytes, start, previous, c);
    if (!drop(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string trimmedAll(std::string_view text) {
  return trimmed(text, [](UChar32 c) { return isWhitespaceOrNewline(static_cast<char32_t>(c)); });
}

int length(std::string_view text) { return StringUtils::characterCount(text); }

std::string utf8(const icu::UnicodeString& text, int32_t start, int32_t end) {
  return IcuStrings::toUtf8(text.tempSubStringBetween(start, end));
}

std::vector<std::string> splitParagraphs(const std::string& text) {
  const icu::UnicodeString unicode = IcuStrings::fromUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  // The greedy \s* takes in further blank lines, so a run of them is one break: "a\n\n\nb" gives
  // "a" and "b".
  static const icu::RegexPattern& blankLine = IcuStrings::compiledPattern("\\n\\s*\\n");
  std::unique_ptr<icu::RegexMatcher> matcher(blankLine.matcher(unicode, status));
  if (U_FAILURE(status)) return {text};
  std::vector<std::string> paragraphs;
  int32_t previousEnd = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    paragraphs.push_back(utf8(unicode, previousEnd, matcher->start(status)));
    previousEnd = matcher->end(status);
  }
  if (previousEnd < unicode.length()) paragraphs.push_back(utf8(unicode, previousEnd, unicode.length()));
  if (paragraphs.empty()) return {text};
  return paragraphs;
}

bool endsWithAbbreviation(std::string_view candidate) {
  static constexpr std::array<std::string_view, 21> abbreviations{
      "Dr.",   "Mr.",  "Mrs.", "Ms.", "Prof.", "Sr.",  "Jr.", "St.",  "Ave.", "Rd.",  "Blvd.",
      "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D."};
  for (const std::string_view abbreviation : abbreviations)
    if (candidate.ends_with(abbreviation)) return true;
  return false;
}

std::vector<std::string> splitSentences(const std::string& text) {
  const icu::UnicodeString unicode = IcuStrings::fromUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  static const icu::RegexPattern& sentenceEnd = IcuStrings::compiledPattern("([.!?])\\s+");
  std::unique_ptr<icu::RegexMatcher> matcher(sentenceEnd.matcher(unicode, status));
  if (U_FAILURE(status)) return {text};
  std::vector<std::string> sentences;
  int32_t start = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t matchStart = matcher->start(status);
    // The candidate runs from the last accepted break, not from the last match. In "Dr. Smith
    // left. He ran." the first match yields "Dr." and is skipped without moving `start`; the
    // second yields "Dr. Smith left." and cuts there.
    const std::string candidate =
        trimmed(utf8(unicode, start, matchStart), isWhitespace) + IcuStrings::toUtf8(matcher->group(1, status));
    if (endsWithAbbreviation(candidate)) continue;
    sentences.push_back(utf8(unicode, start, matcher->end(status)));
    start = matcher->end(status);
  }
  if (start < unicode.length()) sentences.push_back(utf8(unicode, start, unicode.length()));
  if (sentences.empty()) return {text};
  return sentences;
}

// The greedy scheme every level shares: pieces joined by `joiner` while they fit.
class Packer {
 public:
  Packer(std::vector<std::string>& chunks, int maxLen, std::string joiner)
      : chunks_(chunks), maxLen_(maxLen), joiner_(std::move(joiner)) {}

  void add(const std::string& piece) {
    const int pieceLength = length(piece);
    // With a limit of 10, "Hello" and "there" need 5 + 5 + 1 = 11 and land in two chunks. A piece
    // over the limit is still taken when it starts a chunk, which is how an overlong word ends up
    // alone: the next piece no longer fits beside it.
    if (!current_.empty() && currentLength_ + pieceLength + length(joiner_) > maxLen_) {
      chunks_.push_back(current_);
      current_ = piece;
      currentLength_ = pieceLength;
    } else if (current_.empty()) {
      current_ = piece;
      currentLength_ = pieceLength;
    } else {
      current_ += joiner_ + piece;
      // Counted afresh instead of summed, since characters at the seam may combine into one.
      currentLength_ = length(current_);
    }
  }

  // Leaves the Packer empty, so the caller can go on adding after a nested level has written its
  // chunks.
  void flush() {
    const std::string last = trimmedAll(current_);
    if (!last.empty()) chunks_.push_back(last);
    current_.clear();
    currentLength_ = 0;
  }

 private:
  // The caller's vector, which nested levels write to as well; it must outlive the Packer.
  std::vector<std::string>& chunks_;
  const int maxLen_;
  const std::string joiner_;
  std::string current_;
  int currentLength_ = 0;
};

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  int32_t wordStart = 0;
  for (int32_t at = 0; at < size;) {
    const int32_t here = at;
    UChar32 c;
    U8_NEXT(bytes, at, size, c);
    if (u_isUWhiteSpace(c)) {
      // Bytes are only sliced, so malformed ones stay in their word. The comparison keeps a run of
      // spaces from yielding empty words.
      if (here > wordStart) result.push_back(text.substr(wordStart, here - wordStart));
      wordStart = at;
    }
  }
  if (size > wordStart) result.push_back(text.substr(wordStart));
  return result;
}

void packWords(const std::string& text, int maxLen, std::vector<std::string>& chunks) {
  Packer packer(chunks, maxLen, " ");
  for (const std::string& word : words(text)) packer.add(word);
  packer.flush();
}

// The commas are cut off here and put back by the joiner, so they return only between parts that
// share a chunk.
void packCommas(const std::string& text, int maxLen, std::vector<std::string>& chunks) {
  Packer packer(chunks, maxLen, ", ");
  std::size_t start = 0;
  // When no comma is left, `comma` becomes text.size() and `start` moves past it, which ends the
  // loop. After a trailing comma one last empty part is read and skipped.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string part = trimmedAll(std::string_view(text).substr(start, comma - start));
    start = comma + 1;
    if (part.empty()) continue;
    if (length(part) > maxLen) {
      // The parts gathered so far must go out before the words of this one. Its last word group is
      // not joined with the part that follows.
      packer.flush();
      packWords(part, maxLen, chunks);
    } else {
      packer.add(part);
    }
  }
  packer.flush();
}

void packSentences(const std::string& text, int maxLen, std::vector<std::string>& chunks) {
  Packer packer(chunks, maxLen, " ");
  for (const std::string& raw : splitSentences(text)) {
    const std::string sentence = trimmedAll(raw);
    if (sentence.empty()) continue;
    if (length(sentence) > maxLen) {
      packer.flush();
      packCommas(sentence, maxLen, chunks);
    } else {
      packer.add(sentence);
    }
  }
  packer.flush();
}

}  // namespace

bool isWhitespaceOrNewline(char32_t c) {
  return isWhitespace(static_cast<UChar32>(c)) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Paragraphs are not merged, so two short ones give two chunks even when both would fit in one. A
// limit of zero or less puts each word in a chunk of its own.
std::vector<std::string> chunk(std::string_view text, int maxLen) {
  const std::string whole = trimmedAll(text);
  if (whole.empty()) return {};
  std::vector<std::string> chunks;
  for (const std::string& raw : splitParagraphs(whole)) {
    const std::string paragraph = trimmedAll(raw);
    if (paragraph.empty()) continue;
    if (length(paragraph) > maxLen)
      packSentences(paragraph, maxLen, chunks);
    else
      chunks.push_back(paragraph);
  }
  return chunks;
}

std::vector<std::string> splitToFit(const std::vector<std::string>& chunks,
                                    const std::function<bool(const std::string&)>& fits) {
  std::vector<std::string> result;
  // Appends `pieces` joined by `joiner` in the largest groups that fit.
  const auto pack = [&](const std::vector<std::string>& pieces, const std::string& joiner, auto& tooLong) {
    std::string current;
    for (const std::string& piece : pieces) {
      // The test is made on the joined text, so `fits` sees exactly what would be emitted.
      const std::string joined = current.empty() ? piece : current + joiner + piece;
      if (fits(joined)) {
        current = joined;
        continue;
      }
      // What is gathered goes out before the refused piece is dealt with, which keeps the order
      // when `tooLong` appends to `result` itself.
      if (!current.empty()) result.push_back(current);
      current.clear();
      if (fits(piece))
        current = piece;
      else
        tooLong(piece);
    }
    if (!current.empty()) result.push_back(current);
  };
  const auto keepAsIs = [&](const std::string& character) { result.push_back(character); };
  // The same packing one level down, over characters with no joiner; keepAsIs ends the descent
  // there.
  const auto byCharacters = [&](const std::string& word) { pack(StringUtils::characters(word), "", keepAsIs); };
  for (const std::string& piece : chunks) {
    if (fits(piece))
      result.push_back(piece);
    else
      pack(words(piece), " ", byCharacters);
  }
  return result;
}

}  // namespace corvane::Supertonic3TextChunker
