// How Spanish writes and says numbers, amounts, measures, dates, times and telephone
// numbers. A number ending in one agrees with its noun ("veintiún euros", "veintiuna
// libras"), as do the hundreds ("doscientas libras"); a thousand millions is "mil
// millones", a million millions "un billón", and numbers go up to 999.999.999.999.999.
#include "text_processing/grammars/es/SpanishForms.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace text_processing::grammars::spanish {

namespace {

// Spells Spanish numbers, ordinals, fractions and clock times as words, and gathers them with word
// lists and tables into the LanguageForms that forms() returns. Number words are built bottom up:
// groupWords names a group of up to three digits through below1000, which relies on below100,
// which relies on one and unit. The agreement with the counted noun is handed down this chain, but
// fixed to masculine from the millions up. kNumbers bundles the rules for numberWords, which the
// times, days and years call. ordinals and fraction both draw on ordinal. The tables are constants
// and forms() fills a fresh object, so calls share no changing state.
constexpr std::array<const char*, 30> kUnits = {
    "cero",         "uno",         "dos",        "tres",        "cuatro",     "cinco",      "seis",      "siete",
    "ocho",         "nueve",       "diez",       "once",        "doce",       "trece",      "catorce",   "quince",
    "dieciséis",    "diecisiete",  "dieciocho",  "diecinueve",  "veinte",     "veintiuno",  "veintidós", "veintitrés",
    "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
// Indexed by the tens digit, so 4 is "cuarenta". below100 reads it only from 30 up, since smaller
// numbers are single words; the first entries keep digit and index equal.
constexpr std::array<const char*, 10> kTens = {"",          "",        "veinte",  "treinta", "cuarenta",
                                               "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};
// 100 to 900, masculine; the feminine ends in "as".
constexpr std::array<const char*, 10> kHundreds = {
    "",           "ciento",      "doscientos",  "trescientos", "cuatrocientos",
    "quinientos", "seiscientos", "setecientos", "ochocientos", "novecientos"};

// n has to stay within 0 to 29, the entries of kUnits. below100 keeps to this by passing either a
// number under 30 or a last digit.
std::string unit(int n) { return kUnits[static_cast<std::size_t>(n)]; }

// The form of 1 by what it counts: "uno" alone, "un euro", "una libra". below100 reuses it for the
// larger numbers that end in one, so the agreement of 1, 31 or 91 is decided here.
std::string one(Agreement agreement) {
  switch (agreement) {
    case Agreement::counting:
      return "uno";
    case Agreement::masculine:
      return "un";
    case Agreement::feminine:
      return "una";
  }
  // Reached only for an agreement the switch does not list, which then reads as plain counting.
  return "uno";
}

// n is 0 to 99. Numbers ending in one are settled first because only they change with the noun
// here: 31 is "treinta y uno", "treinta y un" or "treinta y una", while 32 is "treinta y dos" for
// all.
std::string below100(int n, Agreement agreement) {
  // 11 ends in the digit 1 but is the fixed word "once", so it goes on to the lookup in kUnits.
  if (n % 10 == 1 && n != 11) {
    if (n == 1) return one(agreement);
    // 21 is a single word, unlike 31. The masculine needs its own spelling because the stress mark
    // appears only there: "veinti" + "un" would give "veintiun" instead of "veintiún".
    if (n == 21) return agreement == Agreement::masculine ? "veintiún" : "veinti" + one(agreement);
    return std::string(kTens[static_cast<std::size_t>(n / 10)]) + " y " + one(agreement);
  }
  // 0 to 29 are single words, 0 being "cero". From 30 up the tens and the last digit are joined by
  // "y", which a round ten leaves out: 42 is "cuarenta y dos", 40 just "cuarenta".
  if (n < 30) return unit(n);
  return std::string(kTens[static_cast<std::size_t>(n / 10)]) + (n % 10 != 0 ? " y " + unit(n % 10) : "");
}

// n is 0 to 999. The agreement reaches both ends of the number: 231 in the feminine is
// "doscientas" from the hundreds plus "treinta y una" from below100.
std::string below1000(int n, Agreement agreement) {
  const int hundreds = n / 100, rest = n % 100;
  // Returning here also covers 0, which comes out as "cero"; past this line a rest of 0 is silent.
  if (hundreds == 0) return below100(rest, agreement);
  // Exactly 100 is "cien", but 101 is "ciento uno", so this has to come before the lookup in
  // kHundreds.
  if (n == 100) return "cien";
  std::string head = kHundreds[static_cast<std::size_t>(hundreds)];
  // Swaps the final "os" for "as", "quinientos" to "quinientas". "ciento" has no feminine and does
  // not end in "os", hence the test for more than one hundred: 101 is "ciento una".
  if (hundreds > 1 && agreement == Agreement::feminine) head.replace(head.size() - 2, 2, "as");
  return rest == 0 ? head : head + " " + below100(rest, agreement);
}

// The groups are units, thousands, millions, thousands of millions and billions (a
// million millions).
std::string groupWords(int value, std::size_t group, Agreement agreement) {
  // Before "mil" a number is said as before a masculine noun unless it counts a
  // feminine one: "veintiún mil euros", "veintiuna mil personas".
  const Agreement beforeMil = agreement == Agreement::feminine ? agreement : Agreement::masculine;
  // Each group but the units ends in a space, so the next group's words can follow directly: 2021
  // is "dos mil " + "veintiuno". A zero is not left out here, group 1 would give "cero mil ", so
  // whoever joins the groups must skip it.
  switch (group) {
    case 0:
      return below1000(value, agreement);
    case 1:
      // One thousand is "mil", never "un mil". Counting turns into the masculine before "mil", so
      // 21 000 with no noun is "veintiún mil", and the feminine reaches the hundreds too:
      // "doscientas mil libras".
      return value == 1 ? "mil " : below1000(value, beforeMil) + " mil ";
    case 2:
      // From here up the group counts the masculine noun "millón", whatever the final noun is: 200
      // 000 000 pounds are "doscientos millones", not "doscientas".
      return value == 1 ? "un millón " : below1000(value, Agreement::masculine) + " millones ";
    case 3:
      // Thousands of millions, whose "millones" the millions' group says.
      return value == 1 ? "mil " : below1000(value, Agreement::masculine) + " mil ";
    default:
      // Group 4 and anything above it lands here. The digit groups of kNumbers stop at five, so
      // the billions are the highest group.
      return value == 1 ? "un billón " : below1000(value, Agreement::masculine) + " billones ";
  }
}

// After thousands of millions the millions are counted in the plural, also none or one:
// "dos mil millones", "mil un millones", "mil quinientos millones".
std::optional<std::string> millionsAfterThousands(int value, std::size_t group, Agreement) {
  // Only the millions change after thousands of millions; nullopt for the other groups means that
  // there is no special wording. For 2 000 000 000 group 3 gives "dos mil " and a millions' value
  // of 0 still has to add "millones ", or the number would read as 2000.
  if (group != 2) return std::nullopt;
  return (value == 0 ? std::string() : below1000(value, Agreement::masculine) + " ") + "millones ";
}

// A plain space groups digits from five of them, as the Spanish Academy writes numbers:
// "10 000", and "1000" without one.
const NumberSystem kNumbers{{3, 3, 3, 3, 3},
                            {"."},
                            groupWords,
                            {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"},
                            millionsAfterThousands,
                            PlainSpaceGroups::fromFiveDigits};

// 1 to 100, masculine: "primero", "decimotercero", "vigésimo primero".
std::string ordinal(int n) {
  // 1 to 19 are single words; the empty entry at 0 keeps each number at its own index.
  static const std::array<const char*, 20> kFirst = {"",
                                                     "primero",
                                                     "segundo",
                                                     "tercero",
                                                     "cuarto",
                                                     "quinto",
                                                     "sexto",
                                                     "séptimo",
                                                     "octavo",
                                                     "noveno",
                                                     "décimo",
                                                     "undécimo",
                                                     "duodécimo",
                                                     "decimotercero",
                                                     "decimocuarto",
                                                     "decimoquinto",
                                                     "decimosexto",
                                                     "decimoséptimo",
                                                     "decimoctavo",
                                                     "decimonoveno"};
  static const std::array<const char*, 10> kTensOrdinal = {
      "",           "",          "vigésimo", "trigésimo", "cuadragésimo", "quincuagésimo", "sexagésimo", "septuagésimo",
      "octogésimo", "nonagésimo"};
  // 100 must leave before the table of tens is read, as its index would be 10, one past the end.
  // For the same reason n may not go above 100, a limit that ordinals checks before calling.
  if (n == 100) return "centésimo";
  if (n < 20) return kFirst[static_cast<std::size_t>(n)];
  const std::string tens = kTensOrdinal[static_cast<std::size_t>(n / 10)];
  // From 20 up the ordinal is two words, each an ordinal itself: 21 is "vigésimo primero" and 20
  // only "vigésimo".
  return n % 10 == 0 ? tens : tens + " " + kFirst[static_cast<std::size_t>(n % 10)];
}

// Every word's final "o" as "a": "vigésima primera".
std::string feminine(std::string words) {
  // Only an "o" that ends a word is changed, so "decimotercero" becomes "decimotercera" with its
  // inner "o" kept. Comparing bytes works with accented letters, because in UTF-8 no byte of a
  // longer character equals an ASCII letter.
  for (std::size_t at = 0; at < words.size(); ++at) {
    if (words[at] == 'o' && (at + 1 == words.size() || words[at + 1] == ' ')) words[at] = 'a';
  }
  return words;
}

// Pairs each written form of n with its words, the "º" forms with the masculine and the "ª" forms
// with the feminine: "2.ª" is "segunda". Above 100 the result is empty, since ordinal names
// nothing higher.
Rewrites ordinals(int n) {
  if (n > 100) return {};
  const std::string masculine = ordinal(n), number = std::to_string(n);
  Rewrites written{
      {number + "º", masculine},           {number + ".º", masculine},           {number + "o", masculine},
      {number + "ª", feminine(masculine)}, {number + ".ª", feminine(masculine)}, {number + "a", feminine(masculine)}};
  // "1er", "3er": primer, tercer, before a masculine noun.
  if (n == 1 || n == 3) written.emplace_back(number + "er", masculine.substr(0, masculine.size() - 1));
  // Six pairs for most numbers and seven for 1 and 3, whose short form drops the last letter:
  // "tercero" to "tercer".
  return written;
}

// The numerator is 1 to 99 and is said before a masculine noun, so 1/3 is "un tercio" and 3/4
// "tres cuartos". afterWhole tells that a whole number precedes, which adds "y": 2 1/3 ends in "y
// un tercio".
std::string fraction(int numerator, int denominator, bool afterWhole) {
  // One half after a whole number drops its "un": 2 1/2 is "dos y medio". Alone it is "un medio"
  // and takes the general path below.
  if (afterWhole && numerator == 1 && denominator == 2) return "y medio";
  std::string name;
  // These denominators have names that differ from their ordinals: 3 is "tercio", not "tercero",
  // and 12 "doceavo", not "duodécimo". The default lets the others use the ordinal, 4 giving
  // "cuarto" and 10 "décimo".
  switch (denominator) {
    case 2:
      name = "medio";
      break;
    case 3:
      name = "tercio";
      break;
    case 12:
      name = "doceavo";
      break;
    case 16:
      name = "dieciseisavo";
      break;
    case 20:
      name = "veinteavo";
      break;
    default:
      name = ordinal(denominator);
  }
  // The plural follows the numerator, not the denominator: "un quinto" but "dos quintos". A bare
  // "s" is enough as the names end in a vowel.
  const std::string words = below100(numerator, Agreement::masculine) + " " + name + (numerator > 1 ? "s" : "");
  return afterWhole ? "y " + words : words;
}

// Lists the ways to write one time. An hour below 10 is written with and without a leading zero,
// and each of these with and without " h": 9:05 gives four strings, 14:30 two. The minutes have
// two digits throughout.
std::vector<std::string> writtenTimes(int h, int m) {
  std::vector<std::string> hours{std::to_string(h)};
  if (h < 10) hours.push_back(padded(h, 2));
  std::vector<std::string> written;
  for (const auto& hour : hours) {
    const std::string clock = hour + ":" + padded(m, 2);
    written.insert(written.end(), {clock, clock + " h"});
  }
  return written;
}

// "14:30" is "catorce y treinta", "10:00" "diez en punto".
SpokenTime spokenTime(int h, int m) {
  // Hours agree with the unspoken feminine "horas" and minutes are merely counted, so 21:21 is
  // "veintiuna y veintiuno". The hour and the rest stay separate parts of the result.
  return {numberWords(kNumbers, h, Agreement::feminine),
          m == 0 ? "en punto" : "y " + numberWords(kNumbers, m, Agreement::counting)};
}

// "21:00 horas" is "veintiuna horas": the hours named, no "en punto".
std::vector<std::pair<std::string, SpokenTime>> otherTimes(int h, int m) {
  // The full hour is the only case: with minutes there is no extra form, and the empty list says
  // so.
  if (m != 0) return {};
  std::vector<std::pair<std::string, SpokenTime>> times;
  const SpokenTime spoken{numberWords(kNumbers, h, Agreement::feminine) + (h == 1 ? " hora" : " horas"), ""};
  for (const auto& written : writtenTimes(h, m)) {
    // writtenTimes also returns the forms with " h". Those contain a space and are passed over, or
    // "9:00 h" would become "9:00 h horas". What remains for 9:00 is "9:00 horas" and "09:00
    // horas", both said "nueve horas".
    if (written.find(' ') == std::string::npos) times.emplace_back(written + " horas", spoken);
  }
  return times;
}

}  // namespace

// Fills in every Spanish choice in one place and returns it by value. The functions stored in it
// refer to kNumbers, which lasts as long as the program, so the result can outlive this call.
// kNumbers is set up at program start, so this should not be called from another file's static
// initializer.
LanguageForms forms() {
  const auto feminineNoun = Agreement::feminine;
  LanguageForms spanish;
  spanish.numbers = kNumbers;
  spanish.minus = "menos";
  spanish.plus = "más";
  // The comma marks decimals because kNumbers already uses the point to group digits: "1.234,5".
  spanish.decimalSeparator = ",";
  spanish.decimalWord = "coma";
  // The decimals are read as one number instead of digit by digit: "3,14" is "tres coma catorce".
  spanish.fractionalPartAsNumber = true;
  spanish.ordinals = ordinals;
  spanish.fraction = fraction;
  // Each entry has the written signs, the singular and plural of the currency and of its hundredth
  // part, and the plural with "de" that follows a scale noun, as in "dos millones de euros". The
  // agreements come last, the currency's before the small unit's: "libra" is feminine but
  // "penique" is not, while "rupia" and "paisa" both are.
  spanish.currencies = {{{"€", "EUR"}, "euro", "euros", "céntimo", "céntimos", "de euros"},
                        {{"$", "USD"}, "dólar", "dólares", "centavo", "centavos", "de dólares"},
                        {{"£", "GBP"}, "libra", "libras", "penique", "peniques", "de libras", feminineNoun},
                        {{"¥", "JPY"}, "yen", "yenes", "sen", "sen", "de yenes"},
                        {{"₹", "INR"}, "rupia", "rupias", "paisa", "paisas", "de rupias", feminineNoun, feminineNoun}};
  spanish.minorJoin = "con";
  // The written scale on the left, the spoken one on the right. Abbreviations are spoken in the
  // plural here, "5 M" as "cinco millones"; the singular after 1 comes from the next table.
  spanish.scaleWords = {{"mil", "mil"},       {"millones", "millones"},
                        {"millón", "millón"}, {"mil millones", "mil millones"},
                        {"M", "millones"},    {"mill.", "millones"}};
  spanish.scaleWordsAfterOne = {{"millón", "millón"}, {"M", "millón"}, {"mill.", "millón"}};
  // These are nouns in Spanish and need "de" before what they count: "un millón de euros". "mil"
  // is missing because it takes none: "mil euros".
  spanish.scaleNouns = {"millón", "millones", "billón", "billones"};
  spanish.scaleNounJoin = "de ";
  // Plural nouns end in "s", but so do words such as "menos" or "entonces", which is why the list
  // below has to name them.
  spanish.pluralEndings = "s";
  // Words after a number that name nothing it counts: the determiners and quantifiers
  // ("En 2021 muchas empresas", "miles de personas"), the pronouns, the words that join
  // others and the verbs that follow a number standing alone ("1 es impar").
  spanish.wordsCountingNothing = {"más",       "menos",
                                  "es",        "eres",
                                  "somos",     "sois",
                                  "has",       "hemos",
                                  "tras",      "pues",
                                  "después",   "antes",
                                  "además",    "entonces",
                                  "mientras",  "apenas",
                                  "jamás",     "los",
                                  "las",       "unos",
                                  "unas",      "sus",
                                  "mis",       "tus",
                                  "nos",       "os",
                                  "les",       "estos",
                                  "estas",     "esos",
                                  "esas",      "ellos",
                                  "ellas",     "todos",
                                  "todas",     "otros",
                                  "otras",     "ambos",
                                  "ambas",     "dos",
                                  "tres",      "seis",
                                  "cuántos",   "cuántas",
                                  "cuales",    "vamos",
                                  "vemos",     "tenemos",
                                  "tienes",    "estamos",
                                  "muchos",    "muchas",
                                  "varios",    "varias",
                                  "algunos",   "algunas",
                                  "pocos",     "pocas",
                                  "tantos",    "tantas",
                                  "ciertos",   "ciertas",
                                  "nuestros",  "nuestras",
                                  "vuestros",  "vuestras",
                                  "aquellos",  "aquellas",
                                  "dichos",    "dichas",
                                  "diversos",  "diversas",
                                  "numerosos", "numerosas",
                                  "distintos", "distintas",
                                  "sendos",    "sendas",
                                  "ningunos",  "ningunas",
                                  "miles",     "cientos",
                                  "decenas",   "centenares",
                                  "millares",  "demás",
                                  "tales",     "cuantos",
                                  "cuantas",   "nosotros",
                                  "nosotras",  "vosotros",
                                  "ustedes",   "de",
                                  "del",       "y",
                                  "e",         "o",
                                  "u",         "a",
                                  "al",        "en",
                                  "con",       "por",
                                  "para",      "sin",
                                  "sobre",     "entre",
                                  "hacia",     "hasta",
                                  "desde",     "que",
                                  "como",      "cuando",
                                  "donde",     "pero",
                                  "si",        "no",
                                  "ni",        "ya",
                                  "se",        "me",
                                  "te",        "le",
                                  "lo",        "la",
                                  "el",        "un",
                                  "una",       "uno",
                                  "mi",        "tu",
                                  "su",        "muy",
                                  "tan",       "también",
                                  "cada",      "otro",
                                  "otra",      "este",
                                  "esta",      "ese",
                                  "esa",       "aquel",
                                  "aquella",   "mucho",
                                  "mucha",     "poco",
                                  "poca",      "tanto",
                                  "tanta",     "nuestro",
                                  "nuestra",   "vuestro",
                                  "vuestra",   "algún",
                                  "alguna",    "ningún",
                                  "ninguna",   "cualquier",
                                  "todo",      "toda",
                                  "fue",       "era",
                                  "será",      "sería",
                                  "está",      "estaba",
                                  "estuvo",    "hay",
                                  "había",     "hubo",
                                  "ha",        "he",
                                  "tiene",     "tenía",
                                  "tuvo",      "va",
                                  "iba",       "puede",
                                  "pudo",      "debe",
                                  "queda",     "quedó",
                                  "llegó",     "ganó",
                                  "perdió",    "salió",
                                  "murió",     "vale",
                                  "cuesta",    "costó",
                                  "pasa",      "pasó",
                                  "hace",      "hizo",
                                  "sigue",     "entró",
                                  "vino",      "viene",
                                  "juega",     "jugó",
                                  "marca",     "marcó",
                                  "son",       "eran",
                                  "fueron",    "x",
                                  "contra",    "según",
                                  "durante",   "solamente",
                                  "sólo",      "aproximadamente"};
  // Adjectives and participles: the endings that are nearly only theirs, and those
  // that follow an amount standing for its noun; participles are nouns as often
  // ("helados", "aliados", "toneladas"), so only those listed qualify.
  spanish.adjectiveEndings = {"ables", "ibles"};
  // None of these has one of the endings above, so each is listed whole, and a feminine needs its
  // own entry: "previstas" beside "previstos".
  spanish.adjectives = {
      "restantes",    "siguientes",  "existentes",     "correspondientes", "pendientes", "suficientes",
      "equivalentes", "diferentes",  "previstos",      "previstas",        "netos",      "brutos",
      "anuales",      "mensuales",   "semanales",      "trimestrales",     "diarios",    "adicionales",
      "totales",      "iniciales",   "recaudados",     "recaudadas",       "invertidos", "invertidas",
      "gastados",     "gastadas",    "destinados",     "destinadas",       "asignados",  "asignadas",
      "estimados",    "estimadas",   "presupuestados", "aportados",        "donados",    "pagados",
      "pagadas",      "cobrados",    "ahorrados",      "perdidos",         "ganados",    "vendidos",
      "vendidas",     "recibidos",   "recibidas",      "prometidos",       "obtenidos",  "obtenidas",
      "adeudados",    "solicitados", "reservados",     "aprobados"};
  // Nouns that the endings "ables" and "ibles" would otherwise take for adjectives, as in "dos
  // cables".
  spanish.nounsEndingAsAdjectives = {"combustibles", "responsables", "variables", "cables", "contables", "comestibles"};
  // A number after these keeps its own form: its noun before it ("página 21", "el
  // número 1"), or an article that 1 as a count never follows ("el 1 fue").
  spanish.wordsBeforeOwnForm = {
      "el",       "El",        "La",        "lo",        "del",        "Del",     "al",         "Al",       "número",
      "Número",   "núm.",      "nº",        "n.º",       "página",     "Página",  "pág.",       "capítulo", "Capítulo",
      "artículo", "Artículo",  "calle",     "Calle",     "avenida",    "Avenida", "piso",       "planta",   "puerta",
      "portal",   "línea",     "Línea",     "ruta",      "sala",       "aula",    "habitación", "tabla",    "Tabla",
      "figura",   "Figura",    "anexo",     "apartado",  "sección",    "párrafo", "nivel",      "fase",     "etapa",
      "versión",  "modelo",    "tipo",      "categoría", "grupo",      "equipo",  "canal",      "vuelo",    "andén",
      "vía",      "carretera", "kilómetro", "lote",      "expediente", "caso",    "jornada",    "semana",   "día",
      "tema",     "lección"};
  // "a la 1" a la una, "las 21" las veintiuna: the hour, or a feminine noun left out.
  spanish.wordsBeforeFeminine = {"la", "las", "Las"};
  // Words that can stand before a year, as in "en 2021", each also with a capital for the start of
  // a sentence.
  spanish.yearWords = {"en", "En", "desde", "Desde", "año", "Año"};
  // Endings that mark a noun as feminine, singular and plural. The ones in "ión" are spelled with
  // the letter before, since a bare "ión" would also catch masculine nouns such as "avión" and
  // "camión".
  spanish.feminineEndings = {"a",      "as",  "ción",  "ciones", "sión",  "siones", "gión",  "giones", "nión",
                             "niones", "dad", "dades", "tad",    "tades", "tud",    "tudes", "umbre",  "umbres"};
  // Feminine nouns whose ending does not show it, such as "noche" or "mano". Both numbers are
  // listed where both are in use, since "luces" cannot be had from "luz" by adding an "s".
  spanish.feminineNouns = {
      "mujer",     "mujeres",    "vez",        "veces",      "noche",  "noches",     "parte",       "partes",
      "calle",     "calles",     "clase",      "clases",     "gente",  "madre",      "madres",      "red",
      "redes",     "luz",        "luces",      "voz",        "voces",  "flor",       "flores",      "mano",
      "manos",     "foto",       "fotos",      "moto",       "motos",  "ley",        "leyes",       "fuente",
      "fuentes",   "muerte",     "muertes",    "llave",      "llaves", "nube",       "nubes",       "imagen",
      "imágenes",  "sede",       "sedes",      "torre",      "torres", "ave",        "aves",        "frase",
      "frases",    "base",       "bases",      "fase",       "fases",  "tarde",      "tardes",      "serie",
      "series",    "especie",    "especies",   "crisis",     "tesis",  "piel",       "pieles",      "mitad",
      "leche",     "carne",      "carnes",     "nieve",      "suerte", "nave",       "naves",       "mente",
      "serpiente", "serpientes", "corriente",  "corrientes", "sangre", "pared",      "paredes",     "salud",
      "nariz",     "paz",        "cruz",       "sal",        "miel",   "cárcel",     "señal",       "catedral",
      "razón",     "razones",    "sartén",     "clave",      "claves", "superficie", "superficies", "fiebre",
      "lente",     "higiene",    "catástrofe", "radio"};
  // The opposite exceptions: "día" and "problema" end in "a" but are masculine, so 21 before
  // "días" is "veintiún" and not "veintiuna".
  spanish.masculineNouns = {"día",       "días",     "problema", "problemas", "sistema", "sistemas", "programa",
                            "programas", "tema",     "temas",    "idioma",    "idiomas", "mapa",     "mapas",
                            "planeta",   "planetas", "clima",    "climas",    "poema",   "poemas",   "esquema",
                            "esquemas",  "sofá",     "sofás",    "papá",      "papás",   "tranvía",  "tranvías",
                            "síntoma",   "síntomas", "dilema",   "dilemas",   "diploma", "diplomas", "fantasma",
                            "fantasmas", "aroma",    "aromas",   "pijama",    "pijamas", "drama",    "dramas"};
  // Turns counting words into those before a masculine noun, matching what below100 builds. 31
  // needs no entry because its "uno" is a word of its own; 21 is one word and does.
  spanish.beforeMasculineNoun = {{"uno", "un"}, {"veintiuno", "veintiún"}};
  // The feminine also changes the hundreds from 200 up, the same set that below1000 changes.
  // "cien" and "ciento" stay as they are. A change to either place has to be made in both.
  spanish.beforeFeminineNoun = {{"uno", "una"},
                                {"veintiuno", "veintiuna"},
                                {"doscientos", "doscientas"},
                                {"trescientos", "trescientas"},
                                {"cuatrocientos", "cuatrocientas"},
                                {"quinientos", "quinientas"},
                                {"seiscientos", "seiscientas"},
                                {"setecientos", "setecientas"},
                                {"ochocientos", "ochocientas"},
                                {"novecientos", "novecientas"}};
  // Symbol, singular and plural, with an agreement where the noun is not masculine: "veintiuna
  // toneladas". The percent sign counts no noun, so 21 % is "veintiuno por ciento". In compound
  // units only the first noun takes the plural: "kilómetros por hora".
  spanish.units = {{"mm", "milímetro", "milímetros"},
                   {"cm", "centímetro", "centímetros"},
                   {"m", "metro", "metros"},
                   {"km", "kilómetro", "kilómetros"},
                   {"mg", "miligramo", "miligramos"},
                   {"g", "gramo", "gramos"},
                   {"kg", "kilogramo", "kilogramos"},
                   {"t", "tonelada", "toneladas", feminineNoun},
                   {"ml", "mililitro", "mililitros"},
                   {"l", "litro", "litros"},
                   {"km/h", "kilómetro por hora", "kilómetros por hora"},
                   {"m/s", "metro por segundo", "metros por segundo"},
                   {"°C", "grado Celsius", "grados Celsius"},
                   {"°F", "grado Fahrenheit", "grados Fahrenheit"},
                   {"°", "grado", "grados"},
                   {"%", "por ciento", "por ciento", Agreement::counting},
                   {"h", "hora", "horas", feminineNoun},
                   {"min", "minuto", "minutos"},
                   {"s", "segundo", "segundos"},
                   {"kB", "kilobyte", "kilobytes"},
                   {"MB", "megabyte", "megabytes"},
                   {"GB", "gigabyte", "gigabytes"},
                   {"TB", "terabyte", "terabytes"},
                   {"W", "vatio", "vatios"},
                   {"kW", "kilovatio", "kilovatios"},
                   {"kWh", "kilovatio hora", "kilovatios hora"},
                   {"m²", "metro cuadrado", "metros cuadrados"},
                   {"km²", "kilómetro cuadrado", "kilómetros cuadrados"},
                   {"ha", "hectárea", "hectáreas", feminineNoun}};
  // The written spellings of a month, with capital and abbreviation, all lead to one spoken name;
  // "setiembre" is thus said "septiembre".
  spanish.months = {{{"enero", "Enero", "ene."}, "enero"},
                    {{"febrero", "Febrero", "feb."}, "febrero"},
                    {{"marzo", "Marzo", "mar."}, "marzo"},
                    {{"abril", "Abril", "abr."}, "abril"},
                    {{"mayo", "Mayo", "may."}, "mayo"},
                    {{"junio", "Junio", "jun."}, "junio"},
                    {{"julio", "Julio", "jul."}, "julio"},
                    {{"agosto", "Agosto", "ago."}, "agosto"},
                    {{"septiembre", "Septiembre", "setiembre", "sept.", "sep."}, "septiembre"},
                    {{"octubre", "Octubre", "oct."}, "octubre"},
                    {{"noviembre", "Noviembre", "nov."}, "noviembre"},
                    {{"diciembre", "Diciembre", "dic."}, "diciembre"}};
  // "1 de enero" is "primero de enero"; the other days are counted.
  spanish.day = [](int d) { return d == 1 ? std::string("primero") : numberWords(kNumbers, d, Agreement::counting); };
  // A year is read as a whole number, not in pairs of digits: 1999 is "mil novecientos noventa y
  // nueve", with "mil " from group 1 and the rest from below1000.
  spanish.year = [](int y) { return numberWords(kNumbers, y, Agreement::counting); };
  // Extra spellings exist for the first of the month only, the day that is said as an ordinal; an
  // empty list means that a day has none.
  spanish.writtenDays = [](int d) {
    return d == 1 ? std::vector<std::string>{"1º", "1.º", "1ro"} : std::vector<std::string>{};
  };
  // The spaces belong to the joining text, here and in the spoken forms, so the parts of "1 de
  // enero de 2021" can be put together without adding any.
  spanish.dayMonthWritten = " de ";
  spanish.monthYearWritten = " de ";
  spanish.numericDateSeparators = {"/", "-"};
  spanish.dayMonthSpoken = " de ";
  spanish.monthYearSpoken = " de ";
  // The three time functions go together: writtenTimes gives the spellings, spokenTime their
  // words, and otherTimes adds the spellings with "horas", which are said differently.
  spanish.writtenTimes = writtenTimes;
  spanish.spokenTime = spokenTime;
  spanish.otherTimes = otherTimes;
  // The ways to group a national number. Each adds up to nine digits, so a new grouping has to
  // keep that sum: 3+3+3, 3+2+2+2 and 2+3+2+2.
  spanish.nationalGroups = {{3, 3, 3}, {3, 2, 2, 2}, {2, 3, 2, 2}};
  spanish.nationalFirstDigits = "6789";
  // The country code is said as one number: +34 is read with "treinta y cuatro", not "tres
  // cuatro".
  spanish.countryCodeAsNumber = true;
  spanish.rangeWord = "a";
  // Only marks whose spacing the driver restores: "¿Cuánto?" stays one word.
  spanish.leadingMarks = {"(", "[", "{", "\"", "'"};
  // "!" and "?" are accepted at the end of a word although their opening partners are missing from
  // the leading marks.
  spanish.trailingMarks = {".", ",", "!", "?", ";", ":", ")", "]", "}", "\"", "'"};
  return spanish;
}

}  // namespace text_processing::grammars::spanish
