// How German writes and says numbers, amounts, measures, dates, times and telephone
// numbers. Numbers below a million are one word ("dreihunderteinundzwanzigtausend");
// Million, Milliarde and Billion are nouns of their own.
#include "text_processing/grammars/de/GermanForms.hpp"

#include <array>
#include <string>
#include <vector>

namespace text_processing::grammars::german {

namespace {

// Indexed by the number itself, so the order is fixed. The teens are listed rather than put
// together from their parts because some are irregular: "sechzehn" and "siebzehn" drop letters of
// "sechs" and "sieben".
constexpr std::array<const char*, 20> kUnits = {
    "null", "eins", "zwei",  "drei",     "vier",     "fünf",     "sechs",    "sieben",   "acht",     "neun",
    "zehn", "elf",  "zwölf", "dreizehn", "vierzehn", "fünfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn"};
// Indexed by the tens digit. Places 0 and 1 are never read, as below100 answers everything under
// 20 from kUnits first; they only keep "zwanzig" at place 2.
constexpr std::array<const char*, 10> kTens = {"",        "",        "zwanzig", "dreißig", "vierzig",
                                               "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"};

// n must lie between 0 and 19, as nothing checks the index. Larger numbers have to be taken apart
// by the callers first.
std::string unit(int n) { return kUnits[static_cast<std::size_t>(n)]; }

// 1 to 99; `one` is what 1 at the end is said as: "eins" counting, "ein" or "eine"
// before a noun, "ein" inside a compound.
std::string below100(int n, const std::string& one) {
  // Only a bare 1 takes the form asked for. In 21 to 91 the 1 stands before "und" and stays "ein"
  // whatever `one` is.
  if (n == 1) return one;
  if (n < 20) return unit(n);
  const int units = n % 10;
  // German says the units before the tens: 21 is "ein" + "und" + "zwanzig", 45 is "fünf" + "und" +
  // "vierzig". Round tens such as 40 have no units and so no "und" either.
  const std::string head = units == 0 ? "" : (units == 1 ? std::string("ein") : unit(units)) + "und";
  return head + kTens[static_cast<std::size_t>(n / 10)];
}

// Words for 0 to 999, where 0 gives no words at all rather than "null". `one` reaches only the
// last two digits, so with "eins" 101 is "einhunderteins", while the hundreds digit 1 is "ein" in
// any case.
std::string below1000(int n, const std::string& one) {
  std::string words;
  if (n >= 100) words = (n / 100 == 1 ? std::string("ein") : unit(n / 100)) + "hundert";
  // Without this test 300 would end in "null", since below100 reads 0 as a word.
  if (n % 100 != 0) words += below100(n % 100, one);
  return words;
}

// The form of a final 1 for the noun that follows. "ein" serves masculine and neuter nouns alike,
// since the two are the same in the nominative.
std::string oneFor(Agreement agreement) {
  switch (agreement) {
    case Agreement::counting:
      return "eins";
    case Agreement::masculine:
      return "ein";
    case Agreement::feminine:
      return "eine";
  }
  // Reached only by a value that none of the cases names; it falls back to counting.
  return "eins";
}

// Words for one group of three digits, group 0 being the lowest. Only group 0 agrees with the noun
// after the number; the 1 of a higher group agrees with its own scale word, hence "eintausend" but
// "eine Million". The value of a higher group must not be 0, which would leave a bare "tausend" or
// " Millionen ".
std::string groupWords(int value, std::size_t group, Agreement agreement) {
  switch (group) {
    case 0:
      return below1000(value, oneFor(agreement));
    case 1:
      // No space on either side, as thousands are written as one word with what follows: 321 in
      // this group and 45 below give "dreihunderteinundzwanzigtausend" and "fünfundvierzig" run
      // together. The nouns from Million up bring their own spaces.
      return below1000(value, "ein") + "tausend";
    case 2:
      return value == 1 ? "eine Million " : below1000(value, "ein") + " Millionen ";
    case 3:
      return value == 1 ? "eine Milliarde " : below1000(value, "ein") + " Milliarden ";
    default:
      return value == 1 ? "eine Billion " : below1000(value, "ein") + " Billionen ";
  }
}

// Five groups of three digits, one for each index groupWords tells apart, 0 to 4. A sixth group
// would need a new case there, or it would be called Billion as well.
const NumberSystem kNumbers{{3, 3, 3, 3, 3},
                            {"."},
                            groupWords,
                            {"null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun"}};

// The stem of an ordinal, which takes an adjective's ending: "erst", "dritt",
// "zwanzigst", "hunderteinundzwanzigst".
std::string ordinal(int n) {
  // The last two digits choose the ending: 1 to 19 take "t" or an irregular stem, the rest take
  // "st". So 20 is "zwanzigst" and 112 is "einhundertzwölft". n must be from 1 to 999, the range
  // below1000 can say.
  const int rest = n % 100;
  if (rest == 0 || rest >= 20) return below1000(n, "eins") + "st";
  // n - rest is a round hundred, so the second argument is not used: 103 gives "einhundert" here
  // and "dritt" below.
  const std::string head = n >= 100 ? below1000(n - rest, "") : "";
  switch (rest) {
    case 1:
      return head + "erst";
    case 3:
      return head + "dritt";
    case 7:
      return head + "siebt";
    case 8:
      // "acht" already ends in the t that the default case would double.
      return head + "acht";
    default:
      return head + unit(rest) + "t";
  }
}

// "Drittel", "Viertel", "Zwanzigstel", "Hundertstel" (not "Einhundertstel").
std::string denominator(int d) {
  // These three are irregular; the rule below would give "Dreitel", "Siebentel" and "Achttel".
  if (d == 3) return "Drittel";
  if (d == 7) return "Siebtel";
  if (d == 8) return "Achtel";
  // Up to 19 the ending is "tel", from 20 on "stel": 4 is "viertel", 20 "zwanzigstel". The number
  // words are lower case, so the noun's capital is put on afterwards.
  std::string words = d < 20 ? unit(d) + "tel" : (d == 100 ? "hundert" : below1000(d, "eins")) + "stel";
  // Plain ASCII arithmetic is enough, since no number word begins with an umlaut; in "fünf" and
  // "zwölf" it is a later letter.
  words[0] = static_cast<char>(words[0] - 'a' + 'A');
  return words;
}

// After a whole number a half is said as "einhalb" and other fractions are joined with "und": 3/4
// alone is "drei Viertel", after a whole "und drei Viertel". The numerator goes through below100
// and so must be from 1 to 99.
std::string fraction(int numerator, int d, bool afterWhole) {
  if (d == 2) return afterWhole ? "einhalb" : "ein halb";
  const std::string words = (numerator == 1 ? std::string("ein") : below100(numerator, "eins")) + " " + denominator(d);
  return afterWhole ? "und " + words : words;
}

std::string year(int y) {
  // Years from 1100 to 1999 are said in hundreds: 1999 is 19 and 99,
  // "neunzehnhundertneunundneunzig", and 1900 stops after "neunzehnhundert". Years outside this
  // span, such as 1066 or 2024, are said like any count.
  if (y >= 1100 && y < 2000) {
    return below100(y / 100, "eins") + "hundert" + (y % 100 != 0 ? below100(y % 100, "eins") : "");
  }
  return numberWords(kNumbers, y, Agreement::counting);
}

std::vector<std::string> writtenTimes(int h, int m) {
  std::vector<std::string> hours{std::to_string(h)};
  // Hours below 10 are accepted with and without the leading zero, so 9 gives "9" and "09".
  if (h < 10) hours.push_back(padded(h, 2));
  std::vector<std::string> written;
  for (const auto& hour : hours) {
    const std::string clock = hour + ":" + padded(m, 2);
    // For 9:05 these are "9:05", "9:05 Uhr" and "9.05 Uhr", then the same with "09". The form with
    // a full stop is listed only with "Uhr" behind it; a bare "9.05" is not taken for a time.
    written.insert(written.end(), {clock, clock + " Uhr", hour + "." + padded(m, 2) + " Uhr"});
    // The minutes may be left out only on the full hour: "9 Uhr" for 9:00.
    if (m == 0) written.push_back(hour + " Uhr");
  }
  return written;
}

SpokenTime spokenTime(int h, int m) {
  // "Uhr" belongs to the hour's part, because the minutes are said after it: 14:30 is "vierzehn
  // Uhr" and "dreißig". One o'clock is "ein Uhr", where counting would give "eins Uhr", but a
  // single minute stays "eins". On the full hour the minutes are left empty.
  return {(h == 1 ? std::string("ein") : numberWords(kNumbers, h, Agreement::counting)) + " Uhr",
          m == 0 ? "" : numberWords(kNumbers, m, Agreement::counting)};
}

}  // namespace

// Fills the whole table of German forms from the helpers above and the word lists below. The local
// lists are built first, as the rows of endings and cases copy them.
LanguageForms forms() {
  LanguageForms german;
  german.numbers = kNumbers;
  german.minus = "minus";
  german.plus = "plus";
  german.decimalSeparator = ",";
  german.decimalWord = "Komma";
  // Writes the stem only: "3." becomes "dritt", and the ending comes from ordinalEndings.
  german.ordinals = [](int n) { return Rewrites{{std::to_string(n) + ".", ordinal(n)}}; };
  // A count at the end of a sentence is also written "3.", so the written form alone does not tell
  // an ordinal.
  german.ordinalOnlyBeforeWord = true;
  // The ordinal's endings after the articles, the possessives and the prepositions
  // joined with an article, by the noun's gender: "der erste Platz", "dem ersten Platz",
  // "mein erster Platz", "mein erstes Auto", "meine erste Reise"; after any other word
  // as without an article ("erster Platz", "erstes Mal", "erste Reise").
  const std::vector<std::string> possessives = {"mein", "dein", "sein", "ihr", "unser", "euer", "kein"};
  // Each possessive with the ending, small and capitalized: for "en" this gives "meinen", "Meinen"
  // and so on. An empty ending gives the bare words.
  const auto withEnding = [&](const std::string& ending) {
    std::vector<std::string> words;
    for (const auto& possessive : possessives) {
      // "euer" loses its second e when an ending follows: "euer" and "en" make "euren".
      const std::string word = possessive == "euer" && !ending.empty() ? "eur" + ending : possessive + ending;
      words.push_back(word);
      words.push_back(static_cast<char>(word[0] - 'a' + 'A') + word.substr(1));
    }
    return words;
  };
  // The words, and those that begin with an ASCII letter capitalized too ("Über" is
  // listed where it is needed).
  const auto capitalizedToo = [](std::vector<std::string> words) {
    // Taken before the loop because push_back makes the list longer; only the words handed in are
    // to be looked at.
    const std::size_t count = words.size();
    for (std::size_t i = 0; i < count; ++i) {
      // A copy rather than a reference, since push_back may move the strings while the loop runs.
      std::string capital = words[i];
      // An umlaut at the start is more than one byte in UTF-8, and changing its first byte as if
      // it were a letter would break the character. Such words pass through with no capitalized
      // twin.
      if (capital[0] < 'a' || capital[0] > 'z') continue;
      capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
      words.push_back(capital);
    }
    return words;
  };
  // "der" after a preposition is the dative (or the genitive) of "die": "in der ersten Runde".
  std::vector<std::string> prepositionsAndDer;
  // These go in as two words because "der" alone belongs to the plain list: "der erste Platz", but
  // "in der ersten Runde".
  for (const char* preposition : {"in", "an", "auf", "aus", "bei", "mit", "nach", "seit", "von", "vor", "zu"})
    prepositionsAndDer.push_back(std::string(preposition) + " der");
  // After these the ordinal ends in "en" in every gender: "am ersten Tag", "zur ersten Runde".
  // "bis" is among them for dates such as "bis 3. Mai", "bis dritten Mai".
  std::vector<std::string> oblique =
      capitalizedToo({"dem", "den", "des", "am", "im", "zum", "zur", "beim", "vom", "einem", "einen", "einer", "eines",
                      "diesem", "diesen", "jedem", "jeden", "bis"});
  // The declined possessives mark the case themselves, so the ordinal takes "en": "meinem ersten
  // Auto", "meiner ersten Reise". The forms in "e" and the bare ones behave differently and join
  // the other two lists.
  for (const char* ending : {"em", "en", "er", "es"}) {
    const auto words = withEnding(ending);
    oblique.insert(oblique.end(), words.begin(), words.end());
  }
  const auto afterPrepositions = capitalizedToo(prepositionsAndDer);
  oblique.insert(oblique.end(), afterPrepositions.begin(), afterPrepositions.end());
  // These already show the gender or are feminine, so a plain "e" follows: "das erste Mal",
  // "dieser erste Platz", "eine erste Reise".
  std::vector<std::string> plain = capitalizedToo({"der", "die", "das", "ins", "ans", "aufs", "fürs", "ums", "durchs",
                                                   "eine", "diese", "dieser", "dieses", "jede", "jeder", "jedes"});
  const auto possessivesWithE = withEnding("e");
  plain.insert(plain.end(), possessivesWithE.begin(), possessivesWithE.end());
  // "ein" and "mein" look the same before masculine and neuter nouns, so the ordinal has to show
  // the gender: "ein erster Platz", "ein erstes Auto".
  std::vector<std::string> mixed = capitalizedToo({"ein"});
  const auto bare = withEnding("");
  mixed.insert(mixed.end(), bare.begin(), bare.end());
  // Each row has the words before the ordinal and its endings for masculine, feminine and neuter.
  // The last row has no words and stands for any other word before it; its endings are those of
  // the mixed row.
  german.ordinalEndings = {
      {plain, "e", "e", "e"}, {oblique, "en", "en", "en"}, {mixed, "er", "e", "es"}, {{}, "er", "e", "es"}};
  // The function itself, giving the stem without an ending: day 3 is "dritt", which "am" turns
  // into "dritten".
  german.dayBeforeEnding = ordinal;
  german.wordsBeforeDates = {"der", "Der", "dem", "Dem", "den",  "Den",  "des", "Des", "am",     "Am",
                             "vom", "Vom", "zum", "Zum", "beim", "Beim", "bis", "Bis", "dieser", "jeder"};
  // In "der 1. und 2. Platz" the first ordinal is followed by one of these and not by its noun.
  german.wordsJoiningOrdinals = {"bis", "und", "oder"};
  // A capital after "3." may belong to a noun or to a new sentence. These words, hardly ever
  // nouns, point to the new sentence.
  german.wordsBeginningSentences = {"Der", "Die", "Das", "Den",  "Dem",  "Ein",    "Eine", "Er",  "Sie",  "Es",
                                    "Ich", "Wir", "Ihr", "Man",  "Dann", "Danach", "Aber", "Und", "Doch", "Heute",
                                    "Im",  "Am",  "In",  "Auch", "Nun",  "So",     "Da",   "Wie", "Was",  "Wer"};
  german.fraction = fraction;
  // Each row has the written signs, then one and several of the unit, then one and several of its
  // hundredths. Euro, Dollar and Pfund do not change after a number: "fünf Euro". Rupie does, and
  // is feminine: "eine Rupie", "zwei Rupien".
  german.currencies = {{{"€", "EUR"}, "Euro", "Euro", "Cent", "Cent"},
                       {{"$", "USD"}, "Dollar", "Dollar", "Cent", "Cent"},
                       {{"£", "GBP"}, "Pfund", "Pfund", "Penny", "Pence"},
                       {{"CHF"}, "Franken", "Franken", "Rappen", "Rappen"},
                       {{"¥", "JPY"}, "Yen", "Yen", "Sen", "Sen"},
                       {{"₹", "INR"}, "Rupie", "Rupien", "Paisa", "Paise", "", Agreement::feminine}};
  german.minorJoin = "und";
  // The plural forms, for amounts other than one: "3 Mio." is "drei Millionen". Short forms are
  // listed with and without the full stop where both are in use.
  german.scaleWords = {{"Tsd.", "tausend"},         {"Mio.", "Millionen"},  {"Mio", "Millionen"},
                       {"Millionen", "Millionen"},  {"Mrd.", "Milliarden"}, {"Mrd", "Milliarden"},
                       {"Milliarden", "Milliarden"}};
  // The singular for "1 Mio.", "eine Million". "Tsd." has no row because "tausend" has no separate
  // singular.
  german.scaleWordsAfterOne = {{"Mio.", "Million"},   {"Mio", "Million"},   {"Million", "Million"},
                               {"Mrd.", "Milliarde"}, {"Mrd", "Milliarde"}, {"Milliarde", "Milliarde"}};
  german.scaleAgreement = Agreement::feminine;
  const auto feminine = Agreement::feminine;
  // Each row has the written unit, its singular and its plural. Nouns that take "eine" are marked
  // feminine: "1 t" is "eine Tonne". In "km/h" the noun that counts is Kilometer, so the row is
  // not feminine although it ends in "Stunde".
  german.units = {{"mm", "Millimeter", "Millimeter"},
                  {"cm", "Zentimeter", "Zentimeter"},
                  {"m", "Meter", "Meter"},
                  {"km", "Kilometer", "Kilometer"},
                  {"mg", "Milligramm", "Milligramm"},
                  {"g", "Gramm", "Gramm"},
                  {"kg", "Kilogramm", "Kilogramm"},
                  {"t", "Tonne", "Tonnen", feminine},
                  {"ml", "Milliliter", "Milliliter"},
                  {"l", "Liter", "Liter"},
                  {"km/h", "Kilometer pro Stunde", "Kilometer pro Stunde"},
                  {"m/s", "Meter pro Sekunde", "Meter pro Sekunde"},
                  {"°C", "Grad Celsius", "Grad Celsius"},
                  {"°F", "Grad Fahrenheit", "Grad Fahrenheit"},
                  {"°", "Grad", "Grad"},
                  {"%", "Prozent", "Prozent"},
                  {"h", "Stunde", "Stunden", feminine},
                  {"Std.", "Stunde", "Stunden", feminine},
                  {"min", "Minute", "Minuten", feminine},
                  {"Min.", "Minute", "Minuten", feminine},
                  {"s", "Sekunde", "Sekunden", feminine},
                  {"kB", "Kilobyte", "Kilobyte"},
                  {"MB", "Megabyte", "Megabyte"},
                  {"GB", "Gigabyte", "Gigabyte"},
                  {"TB", "Terabyte", "Terabyte"},
                  {"W", "Watt", "Watt"},
                  {"kW", "Kilowatt", "Kilowatt"},
                  {"kWh", "Kilowattstunde", "Kilowattstunden", feminine},
                  {"V", "Volt", "Volt"},
                  {"m²", "Quadratmeter", "Quadratmeter"},
                  {"km²", "Quadratkilometer", "Quadratkilometer"},
                  {"ha", "Hektar", "Hektar"}};
  // The written names come first, the spoken one last, so a regional form such as "Jänner" is
  // accepted but read as "Januar".
  german.months = {{{"Januar", "Jan.", "Jänner"}, "Januar"},
                   {{"Februar", "Feb."}, "Februar"},
                   {{"März", "Mär."}, "März"},
                   {{"April", "Apr."}, "April"},
                   {{"Mai"}, "Mai"},
                   {{"Juni", "Jun."}, "Juni"},
                   {{"Juli", "Jul."}, "Juli"},
                   {{"August", "Aug."}, "August"},
                   {{"September", "Sep.", "Sept."}, "September"},
                   {{"Oktober", "Okt."}, "Oktober"},
                   {{"November", "Nov."}, "November"},
                   {{"Dezember", "Dez."}, "Dezember"}};
  german.year = year;
  // The day's full stop is part of the written day, which is why the separator to the month is
  // only a space: "3. Mai". A day with a leading zero is not listed here.
  german.writtenDays = [](int d) { return std::vector<std::string>{std::to_string(d) + "."}; };
  german.dayMonthWritten = " ";
  german.monthYearWritten = " ";
  german.numericDateSeparators = {"."};
  // Words that stand before a year, as in "seit 1999". It matters from 1100 to 1999, where year()
  // says "neunzehnhundert..." and a count would be "eintausendneunhundert...".
  german.yearWords = {"Jahr",   "Jahre", "Jahres", "seit",   "Seit",   "bis",      "von",    "Von", "vor", "nach",
                      "Anfang", "Ende",  "Mitte",  "Sommer", "Winter", "Frühjahr", "Herbst", "ab",  "Ab"};
  german.dayMonthSpoken = " ";
  german.monthYearSpoken = " ";
  german.writtenTimes = writtenTimes;
  german.spokenTime = spokenTime;
  // The lengths of the two groups of digits in a number, 10 to 12 digits in all, counting the
  // leading 0.
  german.nationalGroups = {{3, 7}, {3, 8}, {4, 6}, {4, 7}, {4, 8}, {5, 5}, {5, 6}};
  german.nationalFirstDigits = "0";
  german.capitalizedNouns = true;
  // 1 before a noun in the dative after the prepositions that take it (and "in", "an",
  // where they say where or when); in the accusative after the prepositions and the
  // common verbs that take it ("für 1 Tag" für einen Tag, "Ich habe 1 Hund" einen Hund),
  // else in the nominative.
  german.casesOfOne = {
      {capitalizedToo({"mit", "von", "vor", "nach", "seit", "aus", "bei", "zu", "in", "an", "ab", "außer", "binnen",
                       "gegenüber", "mitsamt", "samt", "nebst"}),
       "einem"},
      {capitalizedToo(
           {"für",       "durch",     "gegen",    "ohne",     "um",       "habe",      "hast",      "hat",
            "haben",     "habt",      "hatte",    "hattest",  "hatten",   "hattet",    "hätte",     "hätten",
            "brauche",   "brauchst",  "braucht",  "brauchen", "brauchte", "brauchten", "kaufe",     "kaufst",
            "kauft",     "kaufen",    "kaufte",   "kauften",  "suche",    "suchst",    "sucht",     "suchen",
            "suchte",    "suchten",   "finde",    "findest",  "findet",   "finden",    "fand",      "fanden",
            "gibt",      "gab",       "bekomme",  "bekommst", "bekommt",  "bekommen",  "bekam",     "bekamen",
            "nehme",     "nimmst",    "nimmt",    "nehmen",   "nahm",     "nahmen",    "bestelle",  "bestellt",
            "bestellen", "bestellte", "möchte",   "möchten",  "sehe",     "siehst",    "sieht",     "sehen",
            "sah",       "sahen",     "kenne",    "kennt",    "kennen",   "trage",     "trägt",     "tragen",
            "bringe",    "bringt",    "bringen",  "brachte",  "schreibe", "schreibt",  "schreiben", "schrieb",
            "lese",      "liest",     "lesen",    "las",      "esse",     "isst",      "essen",     "aß",
            "trinke",    "trinkt",    "trinken",  "trank",    "mache",    "macht",     "machen",    "machte",
            "baue",      "baut",      "bauen",    "baute",    "verkaufe", "verkauft",  "verkaufen", "verkaufte",
            "gewinne",   "gewinnt",   "gewinnen", "gewann",   "verliere", "verliert",  "verlieren", "verlor",
            "zahle",     "zahlt",     "zahlen",   "zahlte",   "miete",    "mietet",    "mieten",    "besitze",
            "besitzt",   "besitzen",  "erhalte",  "erhält",   "erhalten", "erhielt",   "schicke",   "schickt",
            "schicken",  "schickte",  "hole",     "holt",     "holen",    "holte",     "plane",     "plant",
            "planen",    "plante",    "gründete", "eröffnete"}),
       "einen"}};
  // Focus particles and words of about keep the case: "mit nur 1 Kind" mit nur einem
  // Kind. Not "etwa", which after "in" is "in etwa", about ("in etwa 1 Meter" ein Meter).
  german.wordsBetweenCaseAndOne = {"nur",        "noch",      "schon", "auch",  "genau", "bloß",
                                   "mindestens", "höchstens", "circa", "knapp", "rund"};
  // Words that open a sentence before a count, as in "Nur 5 Kinder". By their capital alone they
  // would look like nouns.
  german.wordsBeforeCounts = {"Nur", "Noch", "Etwa", "Rund",  "Fast",  "Knapp", "Genau", "Über", "Unter",   "Bis",
                              "Um",  "Für",  "Ohne", "Gegen", "Durch", "Pro",   "Je",    "Mehr", "Weniger", "Insgesamt",
                              "Es",  "Das",  "Die",  "Der",   "Ich",   "Wir",   "Sie",   "Er",   "Man"};
  // Compounds take their last noun's gender: "Arbeitszeit", "Autobahn".
  german.feminineEndings = {"ung",   "heit",  "keit",    "schaft", "ion",    "tät",  "ik",    "ei",
                            "ie",    "e",     "in",      "ur",     "enz",    "anz",  "zeit",  "bahn",
                            "hand",  "wand",  "zahl",    "wahl",   "tür",    "welt", "stadt", "nacht",
                            "sicht", "kunft", "schrift", "fahrt",  "arbeit", "frau", "richt"};
  // Whole nouns are needed beside the endings for three reasons: some have no telling ending
  // ("Art"), some have a misleading one ("Erlaubnis" ends like a neuter in "nis"), and "Nacht" by
  // itself has a capital that the ending "nacht" lacks.
  german.feminineNouns = {
      "Frau",      "Nacht",   "Zeit",      "Stadt", "Welt",      "Hand",     "Tür",        "Zahl",       "Art",
      "Arbeit",    "Person",  "Milch",     "Wahl",  "Fahrt",     "Kraft",    "Angst",      "Bank",       "Wand",
      "Maus",      "Nuss",    "Burg",      "Last",  "Post",      "Tat",      "Schicht",    "Sicht",      "Pflicht",
      "Mutter",    "Tochter", "Schwester", "Kuh",   "Gans",      "Wurst",    "Haut",       "Luft",       "Macht",
      "Schrift",   "Antwort", "Geburt",    "Mark",  "Flucht",    "Frist",    "Gruppe",     "Liste",      "Uhr",
      "Bahn",      "Zukunft", "Stunde",    "Firma", "Erlaubnis", "Kenntnis", "Erkenntnis", "Finsternis", "Wildnis",
      "Besorgnis", "Chance",  "Idee",      "Reise", "Klasse",    "Runde",    "Etage",      "Liga",       "Auflage"};
  // Many of these have the ending of another gender: "Name" and "Junge" end in "e", "Termin" in
  // "in", "Bericht" in "richt", "Moment" in "ment", "Irrtum" in "tum". When an ending is added to
  // the other lists, look here for nouns it would catch wrongly.
  german.masculineNouns = {"Name",     "Junge",    "Kunde",  "Käse",    "Gedanke", "Glaube", "Friede",   "Buchstabe",
                           "Affe",     "Löwe",     "Hase",   "Kollege", "Experte", "Zeuge",  "Termin",   "Kamin",
                           "Delfin",   "Kaffee",   "Tee",    "Schnee",  "See",     "Brei",   "Schrei",   "Papagei",
                           "Offizier", "Urin",     "Euro",   "Moment",  "Zement",  "Irrtum", "Reichtum", "Wein",
                           "Stein",    "Schein",   "Verein", "Rhein",   "Flur",    "Schwur", "Bericht",  "Unterricht",
                           "Verzicht", "Franzose", "Bote",   "Neffe",   "Riese",   "Rabe",   "Preis",    "Platz"};
  german.neuterEndings = {"chen", "lein", "ment", "tum", "nis", "ium", "eum", "zeug"};
  // Here too are nouns with feminine endings, such as "Auge", "Benzin", "Abitur" and "Gesicht",
  // beside those whose ending tells nothing, such as "Kind".
  german.neuterNouns = {
      "Kind",     "Jahr",     "Auto",      "Buch",        "Haus",        "Zimmer",     "Bild",        "Glas",
      "Problem",  "Spiel",    "Land",      "Mal",         "Haar",        "Tier",       "Bier",        "Papier",
      "Turnier",  "Klavier",  "Revier",    "Quartier",    "Abitur",      "Ei",         "Knie",        "Genie",
      "Auge",     "Ende",     "Erbe",      "Gebäude",     "Interesse",   "Gemüse",     "Gebirge",     "Getreide",
      "Gelände",  "Gemälde",  "Benzin",    "Magazin",     "Vitamin",     "Protein",    "Bein",        "Schwein",
      "Wasser",   "Fenster",  "Messer",    "Zentrum",     "Datum",       "Album",      "Studium",     "Stadium",
      "Publikum", "Forum",    "Visum",     "Konto",       "Kino",        "Büro",       "Foto",        "Radio",
      "Video",    "Ticket",   "Handy",     "Hotel",       "Restaurant",  "Programm",   "Projekt",     "Produkt",
      "Geschenk", "Gespräch", "Gesetz",    "Gericht",     "Gewicht",     "Gesicht",    "Licht",       "Geld",
      "Brot",     "Bett",     "Boot",      "Schiff",      "Dorf",        "Feld",       "Wort",        "Lied",
      "Stück",    "Prozent",  "Kilo",      "Gramm",       "Pfund",       "Dutzend",    "Treffen",     "Essen",
      "Leben",    "Semester", "Stockwerk", "Werk",        "Jahrhundert", "Jahrzehnt",  "Jahrtausend", "Modell",
      "Thema",    "Ziel",     "Team",      "Unternehmen", "Angebot",     "Tor",        "Rad",         "Fahrrad",
      "Flugzeug", "Kleid",    "Hemd",      "Paar",        "Zelt",        "Konzert",    "Theater",     "Fest",
      "Geschäft", "Amt",      "Volk",      "Recht",       "Loch",        "Dach",       "Tal",         "Meer",
      "Paket",    "Formular", "Konzept",   "System",      "Kapitel",     "Wochenende", "Kreuz",       "Netz",
      "Herz",     "Salz",     "Holz",      "Glück",       "Blatt",       "Bad",        "Stadion",     "Rennen",
      "Finale",   "Mädchen",  "Schloss",   "Instrument",  "Pferd",       "Schaf",      "Huhn",        "Mitglied"};
  // The forms in casesOfOne are masculine and are changed here to suit the noun: "mit einem"
  // becomes "mit einer" before "Frau", "für einen" becomes "für eine".
  german.beforeFeminineNoun = {{"ein", "eine"}, {"einem", "einer"}, {"einen", "eine"}};
  // Only the accusative differs from the masculine: "für ein Kind". "ein" and "einem" are the same
  // for both and need no row.
  german.beforeNeuterNoun = {{"einen", "ein"}};
  german.rangeWord = "bis";
  // Only marks whose spacing the driver restores: „Hallo“ stays one word.
  german.leadingMarks = {"(", "[", "{", "\"", "'"};
  german.trailingMarks = {".", ",", "!", "?", ";", ":", ")", "]", "}", "\"", "'"};
  return german;
}

}  // namespace text_processing::grammars::german
