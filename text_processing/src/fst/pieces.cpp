#include "text_processing/src/fst/pieces.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace text_processing::fst::pieces {

namespace {

// The whitespace the classify grammars read between chunks of text.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the ideographic full stop, exclamation or question mark (。！？) that
// `text` starts with, or 0: Chinese and Japanese end sentences with them and no space.
std::size_t endsIdeographicSentence(std::string_view text) {
  for (const std::string_view mark : {"\u3002", "\uFF01", "\uFF1F"}) {
    if (text.substr(0, mark.size()) == mark) return mark.size();
  }
  return 0;
}

// Words whose full stop rarely ends a sentence: titles, and abbreviations read
// together with the word or number after them ("St. Louis", "No. 5", "Jan. 3").
constexpr std::array<std::string_view, 44> kAbbreviations = {
    "Mr",  "Mrs",  "Ms",  "Dr",  "St",  "Prof", "Mt",  "Ft",   "Jr",  "Sr",   "Gen", "Gov", "Sen", "Rep", "Rev",
    "Hon", "Capt", "Lt",  "Sgt", "Col", "Adm",  "Maj", "Pres", "No",  "Nos",  "Vol", "Ch",  "Fig", "Art", "Sec",
    "Pt",  "Jan",  "Feb", "Mar", "Apr", "Jun",  "Jul", "Aug",  "Sep", "Sept", "Oct", "Nov", "Dec", "vs"};

// Ordered: a stronger gap is a better place to cut.
enum class Strength { insideNumber, space, clause, sentence };

// Whether a number that starts at `lead` in the chunk `before` stands apart from what
// precedes it: after no digit, decimal point, comma, colon or slash, nor after a hyphen
// or an "h" that follows a digit.
bool standsApart(std::string_view before, std::size_t lead) {
  if (lead == 0) return true;
  const char mark = before[lead - 1];
  if (isDigit(mark) || std::string_view(".,:/").find(mark) != std::string_view::npos) return false;
  return (mark != '-' && mark != 'h') || lead == 1 || !isDigit(before[lead - 2]);
}

// Whether `gap` is a space that groups the digits of one number, as the grammars tell it
// (grammars/shared/DigitGroups.hpp): one space after a run of one to three digits and
// before exactly three digits ("10 000"); the run before it stands apart, or is the
// second number of a range or a fraction whose first stands apart ("10-20 000", "1/10
// 000"; not "2027-10-03 933"). English and Spanish read "5 100" as two numbers, which a
// cut there keeps: the cuts need not know the language.
bool groupsDigits(std::string_view before, std::string_view gap, std::string_view after) {
  if (gap != " ") return false;
  std::size_t run = 0;
  while (run < before.size() && isDigit(before[before.size() - 1 - run])) ++run;
  if (run == 0 || run > 3) return false;
  std::size_t lead = before.size() - run;
  if (!standsApart(before, lead)) {
    if (lead < 2 || (before[lead - 1] != '-' && before[lead - 1] != '/') || !isDigit(before[lead - 2])) return false;
    // The first number, with any decimals: "10", "1,5".
    lead -= 2;
    while (lead > 0 &&
           (isDigit(before[lead - 1]) ||
            (lead > 1 && (before[lead - 1] == '.' || before[lead - 1] == ',') && isDigit(before[lead - 2]))))
      --lead;
    if (!standsApart(before, lead)) return false;
  }
  return after.size() >= 3 && isDigit(after[0]) && isDigit(after[1]) && isDigit(after[2]) &&
         (after.size() == 3 || !isDigit(after[3]));
}

// Whether the chunk `before` ends a sentence, judging by the chunk `after` too.
bool endsSentence(std::string_view before, std::string_view after) {
  std::size_t end = before.size();
  while (end > 0 && std::string_view("\"')]}").find(before[end - 1]) != std::string_view::npos) --end;
  // Closing curly quotes: ” and ’.
  while (end >= 3 && (before.substr(end - 3, 3) == "\u201D" || before.substr(end - 3, 3) == "\u2019")) end -= 3;
  if (end == 0 || std::string_view(".!?").find(before[end - 1]) == std::string_view::npos) return false;
  std::size_t start = 0;
  while (start < after.size() && std::string_view("\"'([{").find(after[start]) != std::string_view::npos) ++start;
  if (start == after.size() || !isUpper(after[start])) return false;
  if (before[end - 1] != '.') return true;
  std::string_view word = before.substr(0, end - 1);
  while (!word.empty() && std::string_view("\"'([{").find(word.front()) != std::string_view::npos)
    word.remove_prefix(1);
  // An initial, a word with full stops inside (U.S., a.m., e.g.), a number of two
  // digits (a German ordinal: "der 20. Platz") or an abbreviation.
  if (word.size() <= 2 && std::all_of(word.begin(), word.end(), isDigit)) return false;
  if (word.size() == 1 || word.find('.') != std::string_view::npos) return false;
  return std::find(kAbbreviations.begin(), kAbbreviations.end(), word) == kAbbreviations.end();
}

Strength strength(std::string_view before, std::string_view gap, std::string_view after) {
  if (groupsDigits(before, gap, after)) return Strength::insideNumber;
  if (endsSentence(before, after)) return Strength::sentence;
  if (std::string_view(",;:").find(before.back()) != std::string_view::npos && !isDigit(after.front()))
    return Strength::clause;
  return Strength::space;
}

struct Gap {
  std::size_t begin, end;  // the run of whitespace between two chunks
  Strength strength;
};

}  // namespace

std::vector<Piece> split(std::string_view text, std::size_t budget) {
  // Chunks (runs without whitespace, also ended by an ideographic sentence end) and
  // the gaps between them; the gap after such a sentence end holds no whitespace.
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  for (std::size_t at = 0; at < text.size();) {
    while (at < text.size() && isSpace(text[at])) ++at;
    const std::size_t begin = at;
    while (at < text.size() && !isSpace(text[at])) {
      const std::size_t mark = endsIdeographicSentence(text.substr(at));
      at += mark ? mark : 1;
      // A sentence end with more text right after it ends the chunk there.
      if (mark && at < text.size() && !isSpace(text[at])) break;
    }
    if (at > begin) chunks.emplace_back(begin, at);
  }
  std::vector<Piece> pieces;
  if (chunks.empty()) return pieces;
  std::vector<Gap> gaps;
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    const auto [beginBefore, endBefore] = chunks[i];
    const auto [beginAfter, endAfter] = chunks[i + 1];
    gaps.push_back({endBefore, beginAfter,
                    endBefore == beginAfter ? Strength::sentence
                                            : strength(text.substr(beginBefore, endBefore - beginBefore),
                                                       text.substr(endBefore, beginAfter - endBefore),
                                                       text.substr(beginAfter, endAfter - beginAfter))});
  }

  std::size_t start = chunks.front().first;
  const std::size_t end = chunks.back().second;
  bool afterSpace = true;
  std::size_t nextGap = 0;
  while (end - start > budget) {
    // The strongest gap that leaves a piece within the budget, the last of its kind.
    while (nextGap < gaps.size() && gaps[nextGap].end <= start) ++nextGap;
    const Gap* best = nullptr;
    for (std::size_t g = nextGap; g < gaps.size() && gaps[g].begin - start <= budget; ++g) {
      if (!best || gaps[g].strength >= best->strength) best = &gaps[g];
    }
    if (best) {
      pieces.push_back({text.substr(start, best->begin - start), afterSpace});
      start = best->end;
      afterSpace = best->end > best->begin;
      continue;
    }
    // One run of text longer than the budget: cut inside it, at a character boundary.
    std::size_t cut = start + budget;
    while (cut > start && isContinuationByte(text[cut])) --cut;
    if (cut == start) cut = start + budget;
    pieces.push_back({text.substr(start, cut - start), afterSpace});
    start = cut;
    afterSpace = false;
  }
  pieces.push_back({text.substr(start, end - start), afterSpace});
  return pieces;
}

}  // namespace text_processing::fst::pieces
