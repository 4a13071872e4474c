// Words read together with what follows them: years after the words that
// introduce them ("in 1999"), Roman numerals after a title word ("Chapter IV",
// "World War II") or a monarch's or pope's name ("Louis XIV"), "St. Louis", "No. 5";
// and the common abbreviations ("Dr.", "e.g.").
#include <string>
#include <vector>

#include "text_processing/grammars/en/Classes.hpp"
#include "text_processing/grammars/en/Numbers.hpp"
#include "text_processing/grammars/en/Words.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars::english {

namespace {

// Accepts one of the words and writes it unchanged. The lists here hold small and capitalized
// forms separately, since the match is exact: a new word needs both if both occur.
Fst anyWord(const std::vector<std::string>& words) {
  std::vector<Fst> alternatives;
  for (const auto& word : words) alternatives.push_back(accept(word));
  return unionOf(alternatives);
}

// The word, kept as written, and the class after it.
Fst wordThen(const std::vector<std::string>& words, const std::vector<Fst>& taggedAfter) {
  // The word becomes a name token of its own, then whitespace is read, then whatever taggedAfter
  // holds. Any further whitespace in the input has to be among those parts, as only the gap after
  // the first word is read here.
  std::vector<Fst> parts{tagged(name(anyWord(words))), someSpace()};
  parts.insert(parts.end(), taggedAfter.begin(), taggedAfter.end());
  // One price for the whole sequence, 100 + 1 - 0.5 = 100.5, however many tokens it writes. "in
  // 1999" read apart costs 100 + 1 = 101, so the joint reading wins by 0.5. Without the bonus the
  // two would tie, and the year might be read as a count.
  return tokens(parts, kWordCost + kClassCost + kContextBonus);
}

// Words after which a number from 1000 to 2099 is far more often a year than a count.
// "of", "to" or "by" are not among them: "a total of 1234 votes" is no year.
const std::vector<std::string> kBeforeYears = {
    "in",     "In",     "since",  "Since",  "until",  "Until",  "till",   "before", "Before", "after", "After",
    "during", "During", "circa",  "c.",     "ca.",    "year",   "Year",   "early",  "late",   "mid",   "summer",
    "Summer", "winter", "Winter", "spring", "Spring", "autumn", "Autumn", "fall",   "Fall"};
// Two years of a span: "from 1990 to 1995", "between 1939 and 1945".
const std::vector<std::string> kBeforeSpans = {"from", "From", "between", "Between"};
// These words are not paired with those that open the span, so "from 1990 until 1995" and "between
// 1939 and 1945" both match, and so does any other combination.
const std::vector<std::string> kWithinSpans = {"to", "and", "until", "through"};

// Roman numerals after these are numbers: "Chapter IV" is chapter four.
const std::vector<std::string> kBeforeNumerals = {
    "Chapter", "Part",  "Volume", "Vol.",    "Book",     "Act",   "Scene", "Section", "Article", "Appendix",
    "Phase",   "Stage", "Level",  "Episode", "Season",   "Round", "Class", "Type",    "Grade",   "Title",
    "Psalm",   "Canto", "War",    "Bowl",    "Schedule", "Annex", "Unit",  "Plate"};

// After these names they are ordinals: "Louis XIV" is Louis the fourteenth.
const std::vector<std::string> kRegnalNames = {
    "Alexander", "Alfonso",  "Anne",        "Benedict", "Boniface", "Carlos",    "Catherine", "Charles",
    "Christian", "Clement",  "Constantine", "David",    "Edward",   "Elizabeth", "Ferdinand", "Felipe",
    "Francis",   "Franz",    "Frederick",   "George",   "Gregory",  "Gustav",    "Haakon",    "Harald",
    "Henry",     "Innocent", "Ivan",        "James",    "John",     "Joseph",    "Juan",      "Leo",
    "Leopold",   "Louis",    "Ludwig",      "Mary",     "Napoleon", "Nicholas",  "Olaf",      "Otto",
    "Paul",      "Pedro",    "Peter",       "Philip",   "Pius",     "Ptolemy",   "Ramesses",  "Richard",
    "Robert",    "Sixtus",   "Stephen",     "Urban",    "Victor",   "Wilhelm",   "William",   "Willem"};

// The written form and the words it is read as. Rows with and without the full stop are separate
// entries and are priced differently in contextTokens. "St." is street here; the reading as saint
// is built there, where the next word can be seen.
const std::vector<std::pair<std::string, std::string>> kAbbreviations = {{"Dr.", "doctor"},
                                                                         {"Mr.", "mister"},
                                                                         {"Mr", "mister"},
                                                                         {"Mrs.", "missus"},
                                                                         {"Mrs", "missus"},
                                                                         {"Ms.", "miz"},
                                                                         {"Ms", "miz"},
                                                                         {"Prof.", "professor"},
                                                                         {"Jr.", "junior"},
                                                                         {"Sr.", "senior"},
                                                                         {"St.", "street"},
                                                                         {"Mt.", "mount"},
                                                                         {"Ave.", "avenue"},
                                                                         {"Blvd.", "boulevard"},
                                                                         {"Rd.", "road"},
                                                                         {"Gen.", "general"},
                                                                         {"Gov.", "governor"},
                                                                         {"Sen.", "senator"},
                                                                         {"Rep.", "representative"},
                                                                         {"Capt.", "captain"},
                                                                         {"Lt.", "lieutenant"},
                                                                         {"Sgt.", "sergeant"},
                                                                         {"Col.", "colonel"},
                                                                         {"Rev.", "reverend"},
                                                                         {"Hon.", "honorable"},
                                                                         {"e.g.", "for example"},
                                                                         {"i.e.", "that is"},
                                                                         {"etc.", "et cetera"},
                                                                         {"vs.", "versus"},
                                                                         {"vs", "versus"},
                                                                         {"approx.", "approximately"},
                                                                         {"Inc.", "incorporated"},
                                                                         {"Ltd.", "limited"},
                                                                         {"Corp.", "corporation"},
                                                                         {"Dept.", "department"},
                                                                         {"a.k.a.", "also known as"},
                                                                         {"Fig.", "figure"}};

// "Mr." cheaper than "Mr" with the full stop split off.
constexpr float kAbbreviationCost = kClassCost + kPunctuationCost - 0.1f;

}  // namespace

// Joins the readings that need more than one word with the plain abbreviations. They may overlap
// on the same text, and the costs decide between them. "No. 5" as a whole costs 2, far below the
// 100 that a plain word "No" alone would cost.
Fst contextTokens() {
  const Fst years = wordThen(kBeforeYears, {tagged(yearClass())});
  // Covers four tokens, two years and two words, for 100.5. Read apart they would cost 100 + 1 +
  // 100 + 1 = 202, so a span is clearly preferred once it matches.
  const Fst spans = wordThen(kBeforeSpans, {tagged(yearClass()), someSpace(), tagged(name(anyWord(kWithinSpans))),
                                            someSpace(), tagged(yearClass())});
  // The numerals stop at 399, CCCXCIX, so none with D or M is read: 400 would already be CD. The
  // title word before them is what makes a lone "I" or "V" a number here.
  const Fst numerals =
      wordThen(kBeforeNumerals, {tagged(tokenClass("cardinal", field("integer", romanCardinal(1, 399))))});
  // "the" is inserted without reading any input, as it is not written in "Louis XIV"; hence no
  // whitespace is asked for between it and the ordinal. The limit of 39, XXXIX, keeps out numerals
  // with L or C, which begin at 40, XL.
  const Fst regnal = wordThen(kRegnalNames, {tagged(name(insert("the"))),
                                             tagged(tokenClass("ordinal", field("integer", romanOrdinal(1, 39))))});
  // "St. Louis": saint before a name, street elsewhere.
  const Fst capitalized = seq({byteRange('A', 'Z'), star(byteRange(1, 244, kWhitespace))});
  // The next word must begin with an ASCII capital and is kept as written. With an abbreviation at
  // 1 - 0.5 - 0.1 = 0.4, this reading costs 0.4 + 100 - 0.5 = 99.9, while street and a plain word
  // cost 0.4 + 100 = 100.4. So "St. Louis" is saint, and "Main St." at the end of a text, with no
  // name after it, stays street.
  const Fst saint = tokens(
      {tagged(name(unionOf({cross("St.", "saint"), cross("St", "saint")}))), someSpace(), tagged(name(capitalized))},
      kAbbreviationCost + kWordCost + kContextBonus);
  // "No. 5": number five.
  const Fst numbered =
      tokens({tagged(name(unionOf({cross("No.", "number"), cross("no.", "number"), cross("Nos.", "numbers")}))),
              someSpace(), tagged(tokenClass("cardinal", field("integer", positiveCardinal())))},
             2 * kClassCost);
  // Two lists because the prices differ. "Mr." costs 0.4 as a whole, less than "Mr" at 1 plus a
  // split full stop at -0.5, which makes 0.5. The full stop is thus taken into the abbreviation
  // and not read as punctuation. The last character decides the list, so no entry may be empty.
  Rewrites withStop, withoutStop;
  for (const auto& abbreviation : kAbbreviations) {
    (abbreviation.first.back() == '.' ? withStop : withoutStop).push_back(abbreviation);
  }
  // The abbreviations without a full stop cost as much as any class, still far less than the 100
  // of a plain word, so "vs" is read as versus wherever it stands as a token.
  return unionOf({years, spans, numerals, regnal, saint, numbered, token(name(stringMap(withStop)), kAbbreviationCost),
                  token(name(stringMap(withoutStop)), kClassCost)});
}

}  // namespace text_processing::grammars::english
