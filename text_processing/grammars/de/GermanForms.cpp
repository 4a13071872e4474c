// How German writes and says numbers, amounts, measures, dates, times and telephone
// numbers. Numbers below a million are one word ("dreihunderteinundzwanzigtausend");
// Million, Milliarde and Billion are nouns of their own.
#include "text_processing/grammars/de/GermanForms.hpp"

#include <array>
#include <string>
#include <vector>

namespace text_processing::grammars::german {

namespace {

constexpr std::array<const char*, 20> kUnits = {
    "null", "eins", "zwei",  "drei",     "vier",     "fünf",     "sechs",    "sieben",   "acht",     "neun",
    "zehn", "elf",  "zwölf", "dreizehn", "vierzehn", "fünfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn"};
constexpr std::array<const char*, 10> kTens = {"",        "",        "zwanzig", "dreißig", "vierzig",
                                               "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"};

std::string unit(int n) { return kUnits[static_cast<std::size_t>(n)]; }

// 1 to 99; `one` is what 1 at the end is said as: "eins" counting, "ein" or "eine"
// before a noun, "ein" inside a compound.
std::string below100(int n, const std::string& one) {
  if (n == 1) return one;
  if (n < 20) return unit(n);
  const int units = n % 10;
  const std::string head = units == 0 ? "" : (units == 1 ? std::string("ein") : unit(units)) + "und";
  return head + kTens[static_cast<std::size_t>(n / 10)];
}

std::string below1000(int n, const std::string& one) {
  std::string words;
  if (n >= 100) words = (n / 100 == 1 ? std::string("ein") : unit(n / 100)) + "hundert";
  if (n % 100 != 0) words += below100(n % 100, one);
  return words;
}

std::string oneFor(Agreement agreement) {
  switch (agreement) {
    case Agreement::counting:
      return "eins";
    case Agreement::masculine:
      return "ein";
    case Agreement::feminine:
      return "eine";
  }
  return "eins";
}

std::string groupWords(int value, std::size_t group, Agreement agreement) {
  switch (group) {
    case 0:
      return below1000(value, oneFor(agreement));
    case 1:
      return below1000(value, "ein") + "tausend";
    case 2:
      return value == 1 ? "eine Million " : below1000(value, "ein") + " Millionen ";
    case 3:
      return value == 1 ? "eine Milliarde " : below1000(value, "ein") + " Milliarden ";
    default:
      return value == 1 ? "eine Billion " : below1000(value, "ein") + " Billionen ";
  }
}

const NumberSystem kNumbers{{3, 3, 3, 3, 3},
                            {"."},
                            groupWords,
                            {"null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun"}};

// "erste", "dritte", "zwanzigste", "hunderteinundzwanzigste".
std::string ordinal(int n) {
  const int rest = n % 100;
  if (rest == 0 || rest >= 20) return below1000(n, "eins") + "ste";
  const std::string head = n >= 100 ? below1000(n - rest, "") : "";
  switch (rest) {
    case 1:
      return head + "erste";
    case 3:
      return head + "dritte";
    case 7:
      return head + "siebte";
    case 8:
      return head + "achte";
    default:
      return head + unit(rest) + "te";
  }
}

// "Drittel", "Viertel", "Zwanzigstel", "Hundertstel" (not "Einhundertstel").
std::string denominator(int d) {
  if (d == 3) return "Drittel";
  if (d == 7) return "Siebtel";
  if (d == 8) return "Achtel";
  std::string words = d < 20 ? unit(d) + "tel" : (d == 100 ? "hundert" : below1000(d, "eins")) + "stel";
  words[0] = static_cast<char>(words[0] - 'a' + 'A');
  return words;
}

std::string fraction(int numerator, int d, bool afterWhole) {
  if (d == 2) return afterWhole ? "einhalb" : "ein halb";
  const std::string words = (numerator == 1 ? std::string("ein") : below100(numerator, "eins")) + " " + denominator(d);
  return afterWhole ? "und " + words : words;
}

std::string year(int y) {
  if (y >= 1100 && y < 2000) {
    return below100(y / 100, "eins") + "hundert" + (y % 100 != 0 ? below100(y % 100, "eins") : "");
  }
  return numberWords(kNumbers, y, Agreement::counting);
}

std::vector<std::string> writtenTimes(int h, int m) {
  std::vector<std::string> hours{std::to_string(h)};
  if (h < 10) hours.push_back(padded(h, 2));
  std::vector<std::string> written;
  for (const auto& hour : hours) {
    const std::string clock = hour + ":" + padded(m, 2);
    written.insert(written.end(), {clock, clock + " Uhr", hour + "." + padded(m, 2) + " Uhr"});
    if (m == 0) written.push_back(hour + " Uhr");
  }
  return written;
}

SpokenTime spokenTime(int h, int m) {
  return {(h == 1 ? std::string("ein") : numberWords(kNumbers, h, Agreement::counting)) + " Uhr",
          m == 0 ? "" : numberWords(kNumbers, m, Agreement::counting)};
}

}  // namespace

LanguageForms forms() {
  LanguageForms german;
  german.numbers = kNumbers;
  german.minus = "minus";
  german.plus = "plus";
  german.decimalSeparator = ",";
  german.decimalWord = "Komma";
  german.ordinals = [](int n) { return Rewrites{{std::to_string(n) + ".", ordinal(n)}}; };
  german.ordinalOnlyBeforeWord = true;
  german.ordinalCaseWords = {"zum", "Zum", "am",  "Am",  "im",  "Im",  "beim", "Beim",
                             "vom", "Vom", "dem", "Dem", "den", "Den", "des",  "Des"};
  german.ordinalCaseEnding = "n";
  german.fraction = fraction;
  german.currencies = {{{"€", "EUR"}, "Euro", "Euro", "Cent", "Cent"},
                       {{"$", "USD"}, "Dollar", "Dollar", "Cent", "Cent"},
                       {{"£", "GBP"}, "Pfund", "Pfund", "Penny", "Pence"},
                       {{"CHF"}, "Franken", "Franken", "Rappen", "Rappen"},
                       {{"¥", "JPY"}, "Yen", "Yen", "Sen", "Sen"},
                       {{"₹", "INR"}, "Rupie", "Rupien", "Paisa", "Paise", "", Agreement::feminine}};
  german.minorJoin = "und";
  german.scaleWords = {{"Tsd.", "tausend"},         {"Mio.", "Millionen"},  {"Mio", "Millionen"},
                       {"Millionen", "Millionen"},  {"Mrd.", "Milliarden"}, {"Mrd", "Milliarden"},
                       {"Milliarden", "Milliarden"}};
  german.scaleWordsAfterOne = {{"Mio.", "Million"},   {"Mio", "Million"},   {"Million", "Million"},
                               {"Mrd.", "Milliarde"}, {"Mrd", "Milliarde"}, {"Milliarde", "Milliarde"}};
  german.scaleAgreement = Agreement::feminine;
  const auto feminine = Agreement::feminine;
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
  // "3. Oktober": der dritte Oktober, said without its article.
  german.day = [](int d) { return ordinal(d) + "r"; };
  german.year = year;
  german.writtenDays = [](int d) { return std::vector<std::string>{std::to_string(d) + "."}; };
  german.dayMonthWritten = " ";
  german.monthYearWritten = " ";
  german.numericDateSeparators = {"."};
  german.dateCaseWords = {"am", "Am", "vom", "Vom", "zum", "Zum", "beim", "Beim"};
  german.dayInCase = [](int d) { return ordinal(d) + "n"; };
  german.yearWords = {"Jahr",   "Jahre", "Jahres", "seit",   "Seit",   "bis",      "von",    "Von", "vor", "nach",
                      "Anfang", "Ende",  "Mitte",  "Sommer", "Winter", "Frühjahr", "Herbst", "ab",  "Ab"};
  german.dayMonthSpoken = " ";
  german.monthYearSpoken = " ";
  german.writtenTimes = writtenTimes;
  german.spokenTime = spokenTime;
  german.nationalGroups = {{3, 7}, {3, 8}, {4, 6}, {4, 7}, {4, 8}, {5, 5}, {5, 6}};
  german.nationalFirstDigits = "0";
  german.capitalizedNouns = true;
  german.dativeWords = {"mit", "Mit", "von",   "Von",   "vor",    "Vor",    "nach",      "Nach",     "seit", "Seit",
                        "aus", "Aus", "bei",   "Bei",   "zu",     "Zu",     "in",        "In",       "an",   "An",
                        "ab",  "Ab",  "außer", "Außer", "binnen", "Binnen", "gegenüber", "Gegenüber"};
  german.oneInTheDative = "einem";
  german.wordsBeforeCounts = {"Nur", "Noch", "Etwa", "Rund",  "Fast",  "Knapp", "Genau", "Über", "Unter",   "Bis",
                              "Um",  "Für",  "Ohne", "Gegen", "Durch", "Pro",   "Je",    "Mehr", "Weniger", "Insgesamt",
                              "Es",  "Das",  "Die",  "Der",   "Ich",   "Wir",   "Sie",   "Er",   "Man"};
  german.feminineEndings = {"ung", "heit", "keit", "schaft", "ion", "tät", "ik",
                            "ei",  "ie",   "e",    "in",     "ur",  "enz", "anz"};
  german.feminineNouns = {"Frau",    "Nacht",   "Zeit",      "Stadt", "Welt",   "Hand",  "Tür",     "Zahl",  "Art",
                          "Arbeit",  "Person",  "Milch",     "Wahl",  "Fahrt",  "Kraft", "Angst",   "Bank",  "Wand",
                          "Maus",    "Nuss",    "Burg",      "Last",  "Post",   "Tat",   "Schicht", "Sicht", "Pflicht",
                          "Mutter",  "Tochter", "Schwester", "Kuh",   "Gans",   "Wurst", "Haut",    "Luft",  "Macht",
                          "Schrift", "Antwort", "Geburt",    "Mark",  "Flucht", "Frist", "Gruppe",  "Liste"};
  german.masculineNouns = {"Name",    "Junge",   "Kunde",  "Käse",    "Ende",      "Auge",     "Gebäude", "Interesse",
                           "Erbe",    "Gedanke", "Glaube", "Friede",  "Buchstabe", "Affe",     "Löwe",    "Hase",
                           "Kollege", "Experte", "Zeuge",  "Gemüse",  "Gebirge",   "Termin",   "Benzin",  "Magazin",
                           "Vitamin", "Kamin",   "Delfin", "Knie",    "Genie",     "Kaffee",   "Tee",     "Schnee",
                           "See",     "Ei",      "Brei",   "Schrei",  "Papagei",   "Abitur",   "Turnier", "Papier",
                           "Bier",    "Tier",    "Revier", "Klavier", "Quartier",  "Offizier", "Urin",    "Protein"};
  german.beforeFeminineNoun = {{"ein", "eine"}, {"einem", "einer"}};
  german.rangeWord = "bis";
  // Only marks whose spacing the driver restores: „Hallo“ stays one word.
  german.leadingMarks = {"(", "[", "{", "\"", "'"};
  german.trailingMarks = {".", ",", "!", "?", ";", ":", ")", "]", "}", "\"", "'"};
  return german;
}

}  // namespace text_processing::grammars::german
