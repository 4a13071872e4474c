/*
 * Reads spoken text back into the numbers it says, as digit strings in the order they are spoken.
 * The text first becomes a list of Words: for spaced languages through a lexicon built once per
 * language, for Mandarin and Japanese by matching characters from left to right. Text that is no
 * number word stays in the list as Kind::none, because it ends the number before it. Reader then
 * steps through the list once, gathers a Phrase, and writes it out when a word arrives that cannot
 * continue it. Digits after a decimal word are collected apart and joined to their whole part at
 * the end.
 */
#include "text_processing/tests/ReadBack.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace text_processing::testing {

namespace {

// What a word is to a number: a value below a thousand (a unit, a tens word, a Spanish
// hundred), an ordinal's value, which ends its number, one that stands alone (a month, a fraction's denominator), a
// multiplier inside a group (hundred; 十, 百, 千), a scale (thousand, million; 万, 亿),
// the decimal word, the minus word, a word that joins two values ("and", "y", "et",
// "und"), a zero (a digit, or 零 where digits are skipped), a half (1 and 2 where no
// number precedes it), an article that is 1 before a fraction ("a half"), the space
// between two German words, or none.
enum class Kind { value, ordinal, alone, multiplier, scale, decimal, minus, joiner, zero, half, article, space, none };

// What value means depends on kind: an amount, a factor for a multiplier or scale, or nothing at
// all for marks such as decimal and joiner. A default Word is Kind::none, so pushing {} puts a
// break between numbers.
struct Word {
  Kind kind = Kind::none;
  long long value = 0;
};

using Lexicon = std::map<std::string, Word>;

Word value(long long v) { return {Kind::value, v}; }
Word alone(long long v) { return {Kind::alone, v}; }
Word ordinal(long long v) { return {Kind::ordinal, v}; }

// Gives word i the value first + i * step: "forty" is at index 2 of the English tens, so 20 + 2 *
// 10 = 40. An empty string holds a place in the count without adding a word. Entries already there
// are overwritten.
void addAll(Lexicon& lexicon, const std::vector<std::string>& words, Kind kind, long long first, long long step = 1) {
  for (std::size_t i = 0; i < words.size(); ++i)
    if (!words[i].empty()) lexicon[words[i]] = {kind, first + static_cast<long long>(i) * step};
}

const std::vector<std::string> kEnglishMonths = {"january", "february", "march",     "april",   "may",      "june",
                                                 "july",    "august",   "september", "october", "november", "december"};

Lexicon englishLexicon() {
  Lexicon l;
  addAll(l, {"zero",     "one",     "two",     "three",     "four",     "five",    "six",
             "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
             "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"},
         Kind::value, 0);
  addAll(l, {"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"}, Kind::value, 20, 10);
  addAll(l,
         {"first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth", "eleventh",
          "twelfth", "thirteenth", "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"},
         Kind::ordinal, 1);
  addAll(l, {"twentieth", "thirtieth", "fortieth", "fiftieth", "sixtieth", "seventieth", "eightieth", "ninetieth"},
         Kind::ordinal, 20, 10);
  // Plural denominators are Kind::alone, so "three quarters" reads as the two numbers 3 and 4, not
  // as one phrase.
  addAll(l, {"thirds", "quarters", "fifths", "sixths", "sevenths", "eighths", "ninths", "tenths"}, Kind::alone, 3);
  addAll(l, kEnglishMonths, Kind::alone, 1);
  // Must follow addAll, which entered "zero" as an ordinary value. As Kind::zero it is a digit
  // that nothing adds to, which "point zero five" relies on to give 05.
  l["zero"] = l["oh"] = {Kind::zero, 0};
  l["quarter"] = alone(4);
  l["half"] = l["halves"] = {Kind::half, 2};
  // The ordinal shares the cardinal's kind because it still has to multiply: "two hundredth" is 2
  // * 100 = 200. The same holds for the scale words below.
  l["hundred"] = l["hundredth"] = {Kind::multiplier, 100};
  l["thousand"] = l["thousandth"] = {Kind::scale, 1000};
  l["million"] = l["millionth"] = {Kind::scale, 1000000};
  l["billion"] = l["billionth"] = {Kind::scale, 1000000000};
  l["trillion"] = l["trillionth"] = {Kind::scale, 1000000000000};
  l["point"] = {Kind::decimal};
  l["minus"] = {Kind::minus};
  l["and"] = {Kind::joiner};
  l["a"] = l["an"] = {Kind::article, 1};
  return l;
}

Lexicon spanishLexicon() {
  Lexicon l;
  addAll(l, {"cero",         "uno",         "dos",        "tres",        "cuatro",     "cinco",
             "seis",         "siete",       "ocho",       "nueve",       "diez",       "once",
             "doce",         "trece",       "catorce",    "quince",      "dieciséis",  "diecisiete",
             "dieciocho",    "diecinueve",  "veinte",     "veintiuno",   "veintidós",  "veintitrés",
             "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"},
         Kind::value, 0);
  addAll(l, {"treinta", "cuarenta", "cincuenta", "sesenta", "setenta", "ochenta", "noventa"}, Kind::value, 30, 10);
  addAll(l,
         {"ciento", "doscientos", "trescientos", "cuatrocientos", "quinientos", "seiscientos", "setecientos",
          "ochocientos", "novecientos"},
         Kind::value, 100, 100);
  // The empty first entry stands where "ciento" is in the masculine list, so that "doscientas" at
  // index 1 gets 100 + 1 * 100 = 200.
  addAll(l,
         {"", "doscientas", "trescientas", "cuatrocientas", "quinientas", "seiscientas", "setecientas", "ochocientas",
          "novecientas"},
         Kind::value, 100, 100);
  addAll(l,
         {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
          "noviembre", "diciembre"},
         Kind::alone, 1);
  for (const auto& [masculine, n] : std::vector<std::pair<std::string, long long>>{
           {"primero", 1},        {"segundo", 2},     {"tercero", 3},       {"cuarto", 4},      {"quinto", 5},
           {"sexto", 6},          {"séptimo", 7},     {"octavo", 8},        {"noveno", 9},      {"décimo", 10},
           {"undécimo", 11},      {"duodécimo", 12},  {"vigésimo", 20},     {"trigésimo", 30},  {"cuadragésimo", 40},
           {"quincuagésimo", 50}, {"sexagésimo", 60}, {"septuagésimo", 70}, {"octogésimo", 80}, {"nonagésimo", 90},
           {"centésimo", 100}}) {
    std::string feminine = masculine;
    // Replacing one byte is enough, as every masculine form in the list ends in a plain "o":
    // "séptimo" gives "séptima".
    feminine.back() = 'a';
    // "vigésimo primero": the tens go on to the units.
    l[masculine] = l[feminine] = n >= 20 ? value(n) : ordinal(n);
    // Plurals are denominators and stand alone: "tres quintos" reads as 3 and 5.
    l[masculine + "s"] = l[feminine + "s"] = alone(n);
  }
  l["cero"] = {Kind::zero, 0};
  l["un"] = l["una"] = value(1);
  l["primer"] = ordinal(1);
  l["tercer"] = ordinal(3);
  addAll(
      l,
      {"decimotercero", "decimocuarto", "decimoquinto", "decimosexto", "decimoséptimo", "decimoctavo", "decimonoveno"},
      Kind::ordinal, 13);
  l["veintiún"] = l["veintiuna"] = value(21);
  // Spanish hundreds are values, not multipliers, so they reach Reader as a pending amount: "cien
  // mil" is 100 * 1000, and "doscientos cinco" is joined by adds().
  l["cien"] = value(100);
  l["tercio"] = l["tercios"] = alone(3);
  l["medio"] = l["medios"] = {Kind::half, 2};
  l["mil"] = {Kind::scale, 1000};
  l["millón"] = l["millones"] = {Kind::scale, 1000000};
  l["billón"] = l["billones"] = {Kind::scale, 1000000000000};
  l["coma"] = {Kind::decimal};
  l["menos"] = {Kind::minus};
  l["y"] = {Kind::joiner};
  return l;
}

Lexicon frenchLexicon() {
  Lexicon l;
  addAll(l,
         {"zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf", "dix", "onze", "douze",
          "treize", "quatorze", "quinze", "seize"},
         Kind::value, 0);
  addAll(l, {"vingt", "trente", "quarante", "cinquante", "soixante"}, Kind::value, 20, 10);
  addAll(l,
         {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre", "novembre",
          "décembre"},
         Kind::alone, 1);
  l["zéro"] = {Kind::zero, 0};
  l["une"] = value(1);
  l["premier"] = l["première"] = ordinal(1);
  l["second"] = l["seconde"] = ordinal(2);
  l["vingts"] = value(20);
  // Written without the first hyphen because spacedWords removes it from the text before looking
  // words up. The two must stay in step, or 80 would read as 4 and 20.
  l["quatrevingt"] = l["quatrevingts"] = value(80);
  l["tiers"] = alone(3);
  l["quart"] = l["quarts"] = alone(4);
  l["demi"] = l["demie"] = {Kind::half, 2};
  l["cent"] = l["cents"] = {Kind::multiplier, 100};
  l["mille"] = {Kind::scale, 1000};
  l["million"] = l["millions"] = {Kind::scale, 1000000};
  l["milliard"] = l["milliards"] = {Kind::scale, 1000000000};
  // A million millions here, as in Spanish and German, and a thousand times the English word of
  // the same spelling.
  l["billion"] = l["billions"] = {Kind::scale, 1000000000000};
  l["virgule"] = {Kind::decimal};
  l["moins"] = {Kind::minus};
  l["et"] = {Kind::joiner};
  // Ordinals: the cardinal's word and "ième" ("cinquième", "neuvième", "vingtième").
  Lexicon ordinals;
  // The new words go to a map of their own, so that the loop does not visit them and put a second
  // ending on them.
  for (const auto& [word, meaning] : l) {
    if (meaning.kind != Kind::value && meaning.kind != Kind::multiplier && meaning.kind != Kind::scale) continue;
    std::string stem = word;
    if (stem == "cinq") stem = "cinqu";
    if (stem == "neuf") stem = "neuv";
    // The plural spellings are skipped since their singulars already yield the ordinal.
    if (stem == "vingts" || stem == "cents" || stem == "quatrevingts") continue;
    // A final "e" gives way to the ending: "quatre" becomes "quatrième", "mille" becomes
    // "millième".
    if (!stem.empty() && stem.back() == 'e') stem.pop_back();
    // Values become ordinals, which end their number; multipliers and scales keep their kind so
    // that "deux centième" still multiplies to 200.
    ordinals[stem + "ième"] = meaning.kind == Kind::value ? ordinal(meaning.value) : meaning;
    ordinals[stem + "ièmes"] = alone(meaning.value);
  }
  l.insert(ordinals.begin(), ordinals.end());
  return l;
}

Lexicon hindiLexicon() {
  Lexicon l;
  // A word's place in this list is its value, ten words to a row from 0 to 99, so a word added or
  // dropped shifts all that follow it.
  addAll(l, {"शून्य",   "एक",      "दो",     "तीन",    "चार",    "पाँच",    "छह",      "सात",    "आठ",      "नौ",
             "दस",    "ग्यारह",   "बारह",   "तेरह",    "चौदह",   "पंद्रह",   "सोलह",    "सत्रह",   "अठारह",   "उन्नीस",
             "बीस",   "इक्कीस",   "बाईस",   "तेईस",    "चौबीस",  "पच्चीस",  "छब्बीस",   "सत्ताईस", "अट्ठाईस",  "उनतीस",
             "तीस",   "इकतीस",   "बत्तीस",  "तैंतीस",   "चौंतीस",  "पैंतीस",   "छत्तीस",   "सैंतीस",   "अड़तीस",   "उनतालीस",
             "चालीस", "इकतालीस", "बयालीस", "तैंतालीस", "चवालीस", "पैंतालीस", "छियालीस", "सैंतालीस", "अड़तालीस", "उनचास",
             "पचास",  "इक्यावन",  "बावन",   "तिरेपन",  "चौवन",   "पचपन",   "छप्पन",    "सत्तावन", "अट्ठावन",  "उनसठ",
             "साठ",   "इकसठ",    "बासठ",   "तिरेसठ",  "चौंसठ",   "पैंसठ",    "छियासठ",  "सड़सठ",   "अड़सठ",    "उनहत्तर",
             "सत्तर",  "इकहत्तर",  "बहत्तर",  "तिहत्तर", "चौहत्तर", "पचहत्तर", "छिहत्तर",  "सतहत्तर", "अठहत्तर",  "उनासी",
             "अस्सी",  "इक्यासी",  "बयासी",  "तिरासी", "चौरासी", "पचासी",  "छियासी",  "सत्तासी", "अट्ठासी",  "नवासी",
             "नब्बे",   "इक्यानबे",  "बानबे",   "तिरानबे", "चौरानबे", "पचानबे",  "छियानबे",  "सत्तानबे", "अट्ठानबे",  "निन्यानबे"},
         Kind::value, 0);
  // Ordinals: पहला, दूसरा, तीसरा, चौथा, छठा in each ending, the others with वाँ, वीं, वें.
  Lexicon ordinals;
  l["सौ"] = {Kind::multiplier, 100};
  l["हज़ार"] = {Kind::scale, 1000};
  l["लाख"] = {Kind::scale, 100000};
  l["करोड़"] = {Kind::scale, 10000000};
  l["अरब"] = {Kind::scale, 1000000000};
  l["खरब"] = {Kind::scale, 100000000000};
  l["नील"] = {Kind::scale, 10000000000000};
  // Puts the endings on everything in the lexicon so far without looking at its kind. It therefore
  // has to run before the months, fractions, decimal and minus words are added below.
  for (const auto& [word, meaning] : l) {
    for (const char* ending : {"वाँ", "वीं", "वें"})
      ordinals[word + ending] = meaning.kind == Kind::value ? ordinal(meaning.value) : meaning;
  }
  l.insert(ordinals.begin(), ordinals.end());
  for (const auto& [stem, n] :
       std::vector<std::pair<std::string, long long>>{{"पहल", 1}, {"दूसर", 2}, {"तीसर", 3}, {"चौथ", 4}, {"छठ", 6}}) {
    for (const char* ending : {"ा", "ी", "े"}) l[stem + ending] = alone(n);
  }
  addAll(l, {"जनवरी", "फ़रवरी", "मार्च", "अप्रैल", "मई", "जून", "जुलाई", "अगस्त", "सितंबर", "अक्टूबर", "नवंबर", "दिसंबर"},
         Kind::alone, 1);
  // Replaces the plain value 0 from the list above, so that a zero is read as a digit of its own.
  l["शून्य"] = {Kind::zero, 0};
  l["आधा"] = {Kind::half, 2};
  l["तिहाई"] = alone(3);
  l["चौथाई"] = alone(4);
  l["दशमलव"] = {Kind::decimal};
  l["ऋण"] = {Kind::minus};
  return l;
}

// German numbers below a million are one word: its parts ("zwei", "hundert", "vier",
// "und", "dreißig", "tausend") and an ordinal's or a fraction's ending.
Lexicon germanParts() {
  Lexicon l;
  addAll(l, {"null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun", "zehn", "elf", "zwölf"},
         Kind::value, 0);
  addAll(l, {"zwanzig", "dreißig", "vierzig", "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"}, Kind::value, 20,
         10);
  l["null"] = {Kind::zero, 0};
  l["ein"] = l["eine"] = l["einen"] = l["einer"] = l["einem"] = value(1);
  // Shortened stems that occur inside compounds: "sechzehn" is "sech" and "zehn", "siebzehn" is
  // "sieb" and "zehn".
  l["sech"] = value(6);
  l["sieb"] = value(7);
  l["hundert"] = {Kind::multiplier, 100};
  l["tausend"] = {Kind::scale, 1000};
  l["und"] = {Kind::joiner};
  l["halb"] = {Kind::half, 2};
  return l;
}

Lexicon germanWords() {
  Lexicon l;
  addAll(l,
         {"januar", "februar", "märz", "april", "mai", "juni", "juli", "august", "september", "oktober", "november",
          "dezember"},
         Kind::alone, 1);
  l["jänner"] = alone(1);
  l["million"] = l["millionen"] = {Kind::scale, 1000000};
  l["milliarde"] = l["milliarden"] = {Kind::scale, 1000000000};
  l["billion"] = l["billionen"] = {Kind::scale, 1000000000000};
  l["komma"] = {Kind::decimal};
  l["minus"] = {Kind::minus};
  return l;
}

// `text` as German number parts ("zwei", "hundert", "vier", "und", "dreißig").
bool splitGerman(const std::string& text, std::vector<Word>& parts) {
  static const Lexicon kParts = germanParts();
  if (text.empty()) return true;
  // Tries the longest part first and goes back to a shorter one if the rest cannot be split. In
  // "eineinhalb", "eine" leaves "inhalb", which fails, so "ein", "ein", "halb" is found instead.
  // Each failed part is popped, so on false the caller's list is as it was.
  for (std::size_t length = text.size(); length > 0; --length) {
    const auto found = kParts.find(text.substr(0, length));
    if (found == kParts.end()) continue;
    parts.push_back(found->second);
    if (splitGerman(text.substr(length), parts)) return true;
    parts.pop_back();
  }
  return false;
}

// The parts of a German compound, or nothing where it is no number word. An ordinal
// ("dritte", "zwanzigsten") or a fraction's denominator ("Viertel", "Hundertstel") ends
// in its ending, after the cardinal's parts or a stem of its own ("ers", "drit", "ach").
std::vector<Word> germanCompound(const std::string& word) {
  std::vector<Word> parts;
  if (splitGerman(word, parts)) return parts;
  // Stems that differ from the cardinal once the ending is off: "dritte" leaves "drit" and "achte"
  // leaves "ach", neither of which is among the number parts.
  const std::vector<std::pair<std::string, long long>> stems = {{"ers", 1}, {"drit", 3}, {"ach", 8}};
  for (const std::string ending :
       {"stel", "tel", "sten", "ster", "stes", "stem", "ste", "ten", "ter", "tes", "tem", "te"}) {
    if (word.size() <= ending.size() || word.compare(word.size() - ending.size(), ending.size(), ending) != 0) continue;
    const std::string stem = word.substr(0, word.size() - ending.size());
    parts.clear();
    bool read = splitGerman(stem, parts);
    // Where the stem does not split as it is, one of the special stems may close it. What stands
    // in front must still split, and an empty front does, so "drit" alone gives 3.
    for (const auto& [written, n] : stems) {
      if (read || stem.size() < written.size() ||
          stem.compare(stem.size() - written.size(), written.size(), written) != 0)
        continue;
      parts.clear();
      read = splitGerman(stem.substr(0, stem.size() - written.size()), parts);
      if (read) parts.push_back(value(n));
    }
    // A wrong ending is passed over for a later one: "erste" first loses "ste" and leaves "er",
    // which is no number, then loses "te" and leaves "ers", which is 1.
    if (!read) continue;
    // Ordinals go back as plain cardinal parts. The Kind::space before the next word ends them in
    // Reader::step, unless a scale, decimal or half word follows.
    if (ending != "tel" && ending != "stel") return parts;
    long long denominator = 0;
    // A denominator is one closed number, so its parts are worked out here: "dreihundertstel" has
    // the parts 3 and 100, giving 0 + 3 = 3, then 3 * 100 = 300. With nothing in front, max makes
    // "hundertstel" 1 * 100.
    for (const Word& part : parts)
      denominator = part.kind == Kind::multiplier ? std::max(denominator, 1LL) * part.value : denominator + part.value;
    return {alone(denominator)};
  }
  return {};
}

// Changes the bytes A to Z only, so the bytes of UTF-8 characters stay intact and an accented
// capital keeps its case.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool holdsAsciiDigit(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The words of a text written with spaces, as the lexicon reads them.
std::vector<Word> spacedWords(const std::string& language, const std::string& spoken) {
  static const std::map<std::string, Lexicon> kLexicons = {{"en", englishLexicon()},
                                                           {"es", spanishLexicon()},
                                                           {"fr", frenchLexicon()},
                                                           {"hi", hindiLexicon()},
                                                           {"de", germanWords()}};
  // Throws std::out_of_range for a language that has no lexicon above.
  const Lexicon& lexicon = kLexicons.at(language);
  std::string text = spoken;
  if (language == "fr") {
    // Drops the hyphen after the six bytes of "quatre", giving the lexicon's "quatrevingt". This
    // has to come before hyphens turn into spaces further down, which would part the word into 4
    // and 20.
    for (std::size_t at = text.find("quatre-vingt"); at != std::string::npos; at = text.find("quatre-vingt", at))
      text.erase(at + 6, 1);
  }
  // The percent's words hold no number.
  for (const std::string percent : {"por ciento", "pour cent"}) {
    // The "%" is in no lexicon and so ends the number before it. Left as it was, "cinq pour cent"
    // would give 5 and then 100.
    for (std::size_t at = text.find(percent); at != std::string::npos; at = text.find(percent, at))
      text.replace(at, percent.size(), "%");
  }
  // Marks end numbers ("quatre-vingts, seize" is two); a French word also parts at a
  // hyphen or an apostrophe.
  const std::vector<std::string> marks = {",", ".", ";", ":", "!", "?", "(", ")", "\"", "«", "»", "।", "॥", "'"};
  for (const auto& mark : marks) {
    // The search goes on three bytes further, past the " | " just put in. The bar becomes a word
    // of its own that no lexicon holds, hence a Kind::none.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 3))
      text.replace(at, mark.size(), " | ");
  }
  if (language == "fr") std::replace(text.begin(), text.end(), '-', ' ');
  std::vector<Word> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    // A number still written in digits was not spoken, so it is not reported; it only ends the
    // phrase before it.
    if (holdsAsciiDigit(word)) {
      words.push_back({});
      continue;
    }
    const std::string key = lowerAscii(word);
    // Compound parts and separate words land in the same list, so German needs the gap between
    // words marked: "vierundzwanzig" is 24, while "vier und zwanzig" is 4 and 20.
    if (language == "de" && !words.empty()) words.push_back({Kind::space});
    if (const auto found = lexicon.find(key); found != lexicon.end()) {
      words.push_back(found->second);
      continue;
    }
    const std::vector<Word> parts = language == "de" ? germanCompound(key) : std::vector<Word>{};
    if (parts.empty()) {
      words.push_back({});
    } else {
      words.insert(words.end(), parts.begin(), parts.end());
    }
  }
  return words;
}

// The characters of a Mandarin or Japanese text as the number words they are.
std::vector<Word> unspacedWords(const std::string& language, const std::string& spoken) {
  const bool japanese = language == "ja";
  // The first match wins, so longer entries must stand before the characters they begin with. With
  // 百 ahead of 百分之, the percent phrase would add a 100. Entries with an empty Word are units and
  // fraction words whose characters must not be read as numbers.
  const std::vector<std::pair<std::string, Word>> kWords = {{"百分之", {}},
                                                            {"分之", {}},
                                                            {"千克", {}},
                                                            {"千瓦", {}},
                                                            {"兆字节", {}},
                                                            {"分の", {}},
                                                            {"パーセント", {}},
                                                            {"ゼロ", {Kind::zero}},
                                                            {"マイナス", {Kind::minus}},
                                                            {"零", {Kind::zero}},
                                                            {"〇", {Kind::zero}},
                                                            {"一", value(1)},
                                                            {"二", value(2)},
                                                            {"两", value(2)},
                                                            {"三", value(3)},
                                                            {"四", value(4)},
                                                            {"五", value(5)},
                                                            {"六", value(6)},
                                                            {"七", value(7)},
                                                            {"八", value(8)},
                                                            {"九", value(9)},
                                                            {"十", {Kind::multiplier, 10}},
                                                            {"百", {Kind::multiplier, 100}},
                                                            {"千", {Kind::multiplier, 1000}},
                                                            {"万", {Kind::scale, 10000}},
                                                            {"亿", {Kind::scale, 100000000}},
                                                            {"億", {Kind::scale, 100000000}},
                                                            {"兆", {Kind::scale, 1000000000000}},
                                                            {"点", {Kind::decimal}},
                                                            {"负", {Kind::minus}}};
  std::vector<Word> words;
  std::size_t at = 0;
  while (at < spoken.size()) {
    const auto found = std::find_if(kWords.begin(), kWords.end(), [&](const auto& entry) {
      return spoken.compare(at, entry.first.size(), entry.first) == 0;
    });
    if (found == kWords.end()) {
      // An unknown character becomes one break. The position then moves over its UTF-8
      // continuation bytes, those of the form 10xxxxxx, so that the next match starts at a
      // character.
      words.push_back({});
      ++at;
      while (at < spoken.size() && (static_cast<unsigned char>(spoken[at]) & 0xC0) == 0x80) ++at;
      continue;
    }
    Word word = found->second;
    // 十四点三十分 is a time: 点 before minutes and 分 parts the hours from them.
    if (!japanese && word.kind == Kind::decimal) {
      // Looks past the digits and multipliers after 点 to see what they run into. In 三点十五分 they end
      // at 分, so 点 becomes a break and the result is 3 and 15; in 三点五 no 分 follows and it stays
      // the decimal 3.5. 分之 is left out since it makes a fraction, not minutes.
      std::size_t after = at + found->first.size();
      for (;;) {
        const auto digit = std::find_if(kWords.begin(), kWords.end(), [&](const auto& entry) {
          const Kind kind = entry.second.kind;
          return (kind == Kind::value || kind == Kind::zero || kind == Kind::multiplier) &&
                 spoken.compare(after, entry.first.size(), entry.first) == 0;
        });
        if (digit == kWords.end()) break;
        after += digit->first.size();
      }
      if (spoken.compare(after, 3, "分") == 0 && spoken.compare(after, 6, "分之") != 0) word = {};
    }
    words.push_back(word);
    at += found->first.size();
  }
  return words;
}

// Reads number phrases from words.
class Reader {
 public:
  Reader(const std::string& language, std::vector<Word> words)
      : language_(language), words_(std::move(words)), myriads_(language == "zh" || language == "ja") {}

  std::vector<std::string> read() {
    // Nothing here resets out_ or the open phrase, so a Reader serves for one reading. At the end
    // the last phrase is written before the fraction is closed, as its digits may belong to that
    // fraction.
    for (at_ = 0; at_ < words_.size(); ++at_) step(words_[at_]);
    endPhrase();
    closeFraction();
    return out_;
  }

 private:
  // One number being built, as a sum of three parts. In "two million three hundred four", scaled
  // holds 2000000, sub holds 300 and pending holds 4, which makes 2000304. Amounts in scaled are
  // already multiplied by their scale.
  struct Phrase {
    bool started = false, negative = false;
    std::vector<std::pair<long long, long long>> scaled;  // amount, scale
    // pending is the value a multiplier may still act on, sub is what multipliers have made of
    // this group so far, and lastMultiplier is 0 until the group has had one.
    long long sub = 0, pending = 0, lastMultiplier = 0;
    Kind last = Kind::none;
    long long value() const {
      long long total = sub + pending;
      for (const auto& [amount, scale] : scaled) total += amount;
      return total;
    }
  };

  const Word* next() const { return at_ + 1 < words_.size() ? &words_[at_ + 1] : nullptr; }

  // Replaces the current phrase without writing it, so a phrase that is open has to go through
  // endPhrase first. It also uses up a minus that was waiting.
  void start(long long pending, Kind last) {
    phrase_ = Phrase{};
    phrase_.started = true;
    phrase_.negative = negativeNext_;
    negativeNext_ = false;
    phrase_.pending = pending;
    phrase_.last = last;
  }

  void endPhrase() {
    // Without an open phrase this does nothing, so step can call it before any word that breaks a
    // number.
    if (!phrase_.started) return;
    // The sign is written apart from the value because a zero must keep it: "minus zero point
    // five" passes through "-0" to become -0.5.
    const std::string digits = (phrase_.negative ? "-" : "") + std::to_string(phrase_.value());
    phrase_ = Phrase{};
    // After a decimal word, digits are appended as text, not added up: "point zero five" ends two
    // phrases, "0" and "5", and gives "05".
    if (fractionOf_) {
      fraction_ += digits;
    } else {
      out_.push_back(digits);
    }
  }

  void closeFraction() {
    if (!fractionOf_) return;
    // canonicalNumber tidies both ends, so "3" with "50" gives 3.5, and a decimal word that no
    // digits follow leaves just "3".
    out_[*fractionOf_] = canonicalNumber(out_[*fractionOf_] + "." + fraction_);
    fractionOf_.reset();
    fraction_.clear();
  }

  // Two values said one after the other that make one number: "thirty four", "doscientos
  // cinco", "soixante-dix", "vier" "und" "zwanzig".
  bool adds(long long before, long long v) const {
    // Hindi says every number below a hundred in one word.
    if (language_ == "hi") return false;
    // Only the last two digits decide, so hundreds already in pending do not matter. "thirty four"
    // adds to 34, "soixante-douze" to 72, "dix-sept" to 17 and "dreizehn" to 13, while "twenty
    // twenty one" stays 20 and 21.
    const long long rest = before % 100;
    if (rest % 10 == 0 && rest >= 20 && v >= 1 && v <= 9) return true;
    if (language_ == "es" && before % 100 == 0 && before >= 100 && v < 100) return true;
    if (language_ == "fr" && ((rest == 60 || rest == 80) && v >= 10 && v <= 19)) return true;
    if (language_ == "fr" && rest == 10 && v >= 7 && v <= 9) return true;
    if (language_ == "de" && rest >= 1 && rest <= 9 && v == 10) return true;
    return false;
  }

  // Looks one word ahead before an "and" is taken into the number. "two hundred and five" is 205
  // but "two and five" stays two numbers; "treinta y cinco" is 35, "soixante et onze" 71, and
  // "vierundzwanzig" has its unit first. Hindi, Mandarin and Japanese have no such word.
  bool joins() const {
    const Word* after = next();
    if (!after || (after->kind != Kind::value && after->kind != Kind::ordinal) || !phrase_.started) return false;
    const long long rest = phrase_.pending % 100;
    if (language_ == "en")
      return (phrase_.last == Kind::multiplier || phrase_.last == Kind::scale) && after->value < 100;
    if (language_ == "es") return phrase_.last == Kind::value && rest >= 30 && rest % 10 == 0 && after->value < 10;
    if (language_ == "fr")
      return phrase_.last == Kind::value && rest >= 20 && rest <= 60 && rest % 10 == 0 &&
             (after->value == 1 || after->value == 11);
    if (language_ == "de") return phrase_.last == Kind::value && rest >= 1 && rest <= 9 && after->value >= 20;
    return false;
  }

  // Adds v to the open number if the word before allows it; otherwise writes that number and
  // starts a new one with v.
  void addValue(long long v) {
    if (!phrase_.started) return start(v, Kind::value);
    bool fits = false;
    switch (phrase_.last) {
      case Kind::value:
        fits = !myriads_ && adds(phrase_.pending, v);
        break;
      case Kind::multiplier:
      case Kind::zero:
        // After a multiplier or a skipped zero the value must be smaller than what came before: in
        // 一千零五, 5 is below 1000 and gives 1005.
        fits = phrase_.pending == 0 && (myriads_ ? phrase_.lastMultiplier == 0 || v < phrase_.lastMultiplier : v < 100);
        break;
      case Kind::scale:
      case Kind::joiner:
        // Any value may follow a scale, as in "two thousand three"; after a joiner, joins() has
        // already checked it.
        fits = true;
        break;
      default:
        break;
    }
    if (!fits) {
      endPhrase();
      return start(v, Kind::value);
    }
    phrase_.pending += v;
    phrase_.last = Kind::value;
  }

  void multiply(long long m) {
    // A multiplier with no number before it counts once: 十五 starts at 10 and goes on to 15.
    if (!phrase_.started) {
      start(0, Kind::multiplier);
      phrase_.sub = m;
      phrase_.lastMultiplier = m;
      return;
    }
    // Multipliers in one group have to fall, as in 三千二百, which is 3000 + 200; one that does not
    // fall begins a new number.
    const bool below = phrase_.lastMultiplier == 0 || m < phrase_.lastMultiplier;
    if (phrase_.last == Kind::value && (myriads_ ? phrase_.pending < 10 : phrase_.sub == 0 && phrase_.pending < 100) &&
        below) {
      // The limits on pending keep the factor to one digit in Mandarin and Japanese and to two
      // elsewhere, so "nineteen hundred" is 19 * 100 = 1900.
      phrase_.sub += phrase_.pending * m;
    } else if (phrase_.pending == 0 && phrase_.last != Kind::value && below) {
      // No value stands directly before the multiplier, so it counts once on top of what is there:
      // "mille cent" is 1000 + 100.
      phrase_.sub += m;
    } else {
      endPhrase();
      start(0, Kind::multiplier);
      phrase_.sub = m;
    }
    phrase_.pending = 0;
    phrase_.lastMultiplier = m;
    phrase_.last = Kind::multiplier;
  }

  void scale(long long s) {
    if (fractionOf_) {
      // "two point five million": the decimal times the scale.
      endPhrase();
      // endPhrase has just moved the last digits into fraction_, so both halves are complete here
      // and can be taken out of the reader's state.
      std::string number = out_[*fractionOf_];
      std::string fraction = fraction_;
      fractionOf_.reset();
      fraction_.clear();
      std::string zeros;
      for (long long power = s; power > 1; power /= 10) zeros += '0';
      // Moves the decimal point by shifting text, which keeps the result exact. For 2.5 and a
      // million, six zeros are due; the 5 takes the place of one, giving "25" and "00000", which
      // is 2500000. Digits left over stay behind the point.
      while (!zeros.empty() && !fraction.empty()) {
        number += fraction.front();
        fraction.erase(0, 1);
        zeros.pop_back();
      }
      // The whole part is still the last entry, since nothing is pushed while a fraction is open.
      // Canonical form is needed here too: 0.5 million arrives as "0500000".
      out_.back() = canonicalNumber(number + zeros + (fraction.empty() ? "" : "." + fraction));
      return;
    }
    if (!phrase_.started) start(0, Kind::scale);
    long long group = phrase_.sub + phrase_.pending;
    std::vector<std::pair<long long, long long>> kept;
    // Smaller scales already read are multiplied as well, larger or equal ones are kept apart:
    // "mil millones" turns 1000 into 1000 * 1000000, while "two million three thousand" keeps its
    // 2000000 and adds 3000.
    for (const auto& [amount, scale] : phrase_.scaled) {
      if (scale < s) {
        group += amount;
      } else {
        kept.emplace_back(amount, scale);
      }
    }
    // A scale with no amount before it counts once, so "mil" alone is 1000.
    if (group == 0) group = 1;
    kept.emplace_back(group * s, s);
    phrase_.scaled = kept;
    phrase_.sub = phrase_.pending = phrase_.lastMultiplier = 0;
    phrase_.last = Kind::scale;
  }

  void step(const Word& word) {
    switch (word.kind) {
      case Kind::space: {
        // German numbers below a million are one word: two words are one number only
        // beside a scale word ("eine Million", "zwei Millionen dreihundert"), the decimal
        // word or a half ("ein halb").
        const Word* after = next();
        const bool goesOn =
            after && (after->kind == Kind::scale || after->kind == Kind::decimal || after->kind == Kind::half);
        if (phrase_.last != Kind::scale && !goesOn) endPhrase();
        return;
      }
      case Kind::none:
        endPhrase();
        closeFraction();
        return;
      case Kind::minus:
        endPhrase();
        closeFraction();
        negativeNext_ = true;
        return;
      case Kind::value:
        return addValue(word.value);
      case Kind::ordinal:
        // The ordinal may finish a number, as in "twenty first", which is 21, but nothing can
        // follow it.
        addValue(word.value);
        return endPhrase();
      case Kind::alone:
        endPhrase();
        start(word.value, Kind::value);
        return endPhrase();
      case Kind::article:
        // Only a denominator next makes the article a 1: "a third" gives 1 and 3. Before any other
        // word it breaks the number as ordinary text does.
        if (const Word* after = next();
            after && (after->kind == Kind::half || after->kind == Kind::alone || after->kind == Kind::ordinal)) {
          endPhrase();
          start(1, Kind::value);
          return;
        }
        endPhrase();
        closeFraction();
        return;
      case Kind::half:
        // With no number before it a half is 1 and 2, while "three halves" is 3 and 2.
        if (!phrase_.started) {
          start(1, Kind::value);
        }
        endPhrase();
        start(2, Kind::value);
        return endPhrase();
      case Kind::zero:
        // 零 where digits are skipped (一千零五), after a unit or a scale; else a digit.
        if (myriads_ && phrase_.started && phrase_.pending == 0 && (phrase_.sub > 0 || !phrase_.scaled.empty()) &&
            phrase_.last != Kind::value) {
          phrase_.last = Kind::zero;
          return;
        }
        endPhrase();
        start(0, Kind::value);
        // Nothing adds to a zero: "zero five" is two digits.
        phrase_.last = Kind::alone;
        return;
      case Kind::multiplier:
        return multiply(word.value);
      case Kind::scale:
        return scale(word.value);
      case Kind::joiner:
        if (joins()) {
          phrase_.last = Kind::joiner;
          return;
        }
        endPhrase();
        closeFraction();
        return;
      case Kind::decimal:
        // "point five" has no whole part, so a 0 is put in for it. endPhrase must then run before
        // the index is taken, as it is what puts the whole part into out_.
        if (!phrase_.started) start(0, Kind::value);
        endPhrase();
        closeFraction();
        fractionOf_ = out_.size() - 1;
        return;
    }
  }

  std::string language_;
  std::vector<Word> words_;
  // Set for Mandarin and Japanese, where values are single digits: two in a row never add, and
  // multipliers run up to 千 inside a group.
  bool myriads_;
  std::size_t at_ = 0;
  Phrase phrase_;
  bool negativeNext_ = false;
  std::vector<std::string> out_;
  // Place in out_ of the whole part whose decimals are being read. While it is set, endPhrase
  // writes to fraction_ instead of out_.
  std::optional<std::size_t> fractionOf_;
  std::string fraction_;
};

}  // namespace

// Drops zeros that do not change the value, so that equal numbers compare equal as text: "-007.50"
// becomes "-7.5". The input is taken to be digits with an optional minus and point, and is not
// checked.
std::string canonicalNumber(const std::string& digits) {
  std::string sign, number = digits;
  if (!number.empty() && number[0] == '-') {
    sign = "-";
    number.erase(0, 1);
  }
  std::string whole = number, fraction;
  if (const auto point = number.find('.'); point != std::string::npos) {
    whole = number.substr(0, point);
    fraction = number.substr(point + 1);
  }
  while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
  // ".5" becomes "0.5", and an empty string becomes "0".
  if (whole.empty()) whole = "0";
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return sign + whole + (fraction.empty() ? "" : "." + fraction);
}

// Gives an empty list for text without number words. Fractions come back as two entries, numerator
// and denominator in the order they are spoken: "three quarters" gives 3, 4 and 四分之三 gives 4, 3.
std::vector<std::string> numbersReadBack(const std::string& language, const std::string& spoken) {
  const bool unspaced = language == "zh" || language == "ja";
  return Reader(language, unspaced ? unspacedWords(language, spoken) : spacedWords(language, spoken)).read();
}

}  // namespace text_processing::testing
