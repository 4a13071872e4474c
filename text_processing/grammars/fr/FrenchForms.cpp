// How French writes and says numbers, amounts, measures, dates, times and telephone
// numbers: 70 to 99 counted in twenties ("soixante-dix", "quatre-vingts",
// "quatre-vingt-dix-neuf"), "et un" in 21 to 71, the plural s of "quatre-vingts" and
// "cents" only where nothing follows, thousands grouped with a space.
#include "text_processing/grammars/fr/FrenchForms.hpp"

#include <array>
#include <string>
#include <vector>

namespace text_processing::grammars::french {

namespace {

// Builds the LanguageForms description of French that the grammars are generated from. Number
// words are made from the top down: groupWords picks the scale word for one group of digits,
// below1000 splits off the hundreds, and below100 and below20 look up or join the rest. Two
// arguments travel along: the agreement, which decides between "un" and "une", and a flag telling
// whether a plural s may stand at the end. kNumbers hands this to numberWords, on which the
// ordinals, times, days and years are built. forms() puts these functions and the word lists into
// one object.
constexpr std::array<const char*, 20> kUnits = {
    "zéro", "un",   "deux",  "trois",  "quatre",   "cinq",   "six",   "sept",     "huit",     "neuf",
    "dix",  "onze", "douze", "treize", "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
// Indexed by the tens digit, of which 2 to 6 are used: numbers under 20 never get here, so the
// first two entries only keep the index aligned. The table stops at sixty because below100 builds
// 70 to 99 on "soixante" and "quatre-vingt".
constexpr std::array<const char*, 7> kTens = {"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};

// Agreement::counting and Agreement::masculine both give "un"; only the feminine changes the word.
std::string one(Agreement agreement) { return agreement == Agreement::feminine ? "une" : "un"; }

// 1 to 19.
std::string below20(int n, Agreement agreement) {
  // 1 is the one number here whose word follows the noun's gender. The others come straight from
  // kUnits, whose index is the number itself, so n must stay within 0 to 19.
  return n == 1 ? one(agreement) : kUnits[static_cast<std::size_t>(n)];
}

// 1 to 99; `final` where nothing follows in the number, which keeps the s of
// "quatre-vingts".
std::string below100(int n, Agreement agreement, bool final) {
  if (n < 20) return below20(n, agreement);
  // The tests run upwards and rely on each other: n / 10 is a useful index into kTens only once n
  // is known to lie between 20 and 69.
  if (n < 70) {
    const std::string tens = kTens[static_cast<std::size_t>(n / 10)];
    if (n % 10 == 0) return tens;
    // A final 1 is joined by "et" without hyphens and takes the gender: 21 is "vingt et un" or
    // "vingt et une", while 22 goes on to the next line as "vingt-deux".
    if (n % 10 == 1) return tens + " et " + one(agreement);
    return tens + "-" + kUnits[static_cast<std::size_t>(n % 10)];
  }
  // 70 to 79 count on from sixty: 75 is "soixante-" plus below20(15), "soixante-quinze". 71 is
  // picked out because it takes "et" where its neighbours take a hyphen. below20 gets 10 to 19
  // here, so the agreement has no effect.
  if (n < 80) return n == 71 ? "soixante et onze" : "soixante-" + below20(n - 60, agreement);
  // 80 at the end of a number is "quatre-vingts", but 80 000 is "quatre-vingt mille", because
  // groupWords passes final as false for the thousands.
  if (n == 80) return final ? "quatre-vingts" : "quatre-vingt";
  // 81 to 99 add 1 to 19 to eighty with a hyphen and no "et": 81 is "quatre-vingt-un" or
  // "quatre-vingt-une", 91 "quatre-vingt-onze".
  return "quatre-vingt-" + below20(n - 80, agreement);
}

std::string below1000(int n, Agreement agreement, bool final) {
  const int hundreds = n / 100, rest = n % 100;
  // Without this exit a number under 100 would get a hundreds word in front. The final flag goes
  // on unchanged, and 0 would come out as "zéro".
  if (hundreds == 0) return below100(rest, agreement, final);
  // 100 is "cent" with no "un" before it; from 200 the hundreds digit is said first. The s is left
  // off at this point because it depends on what follows.
  std::string head = hundreds == 1 ? "cent" : std::string(kUnits[static_cast<std::size_t>(hundreds)]) + " cent";
  // The s needs more than one hundred and nothing after it: 200 is "deux cents", 203 "deux cent
  // trois" and 200 000 "deux cent mille".
  if (rest == 0) return hundreds > 1 && final ? head + "s" : head;
  return head + " " + below100(rest, agreement, final);
}

// "mille" takes no s and no "un"; "million", "milliard" and "billion" are nouns.
std::string groupWords(int value, std::size_t group, Agreement agreement) {
  // group counts from the right, 0 being the last three digits, and the cases match the five
  // groups of three in kNumbers. Adding a group there needs a case here, or it would be called
  // billions too. The scale words end in a space so that the next group can follow directly.
  switch (group) {
    case 0:
      return below1000(value, agreement, true);
    case 1:
      return value == 1 ? "mille " : below1000(value, agreement, false) + " mille ";
    case 2:
      // Before a noun the count is final, so 80 000 000 is "quatre-vingts millions". The count
      // agrees with "million" itself, which is masculine, and not with the noun after the whole
      // number, hence the fixed agreement: 21 000 000 has "vingt et un millions" before a feminine
      // noun too.
      return value == 1 ? "un million " : below1000(value, Agreement::masculine, true) + " millions ";
    case 3:
      return value == 1 ? "un milliard " : below1000(value, Agreement::masculine, true) + " milliards ";
    default:
      return value == 1 ? "un billion " : below1000(value, Agreement::masculine, true) + " billions ";
  }
}

// Thousands grouped with spaces, as every language may group them.
const NumberSystem kNumbers{
    {3, 3, 3, 3, 3}, {}, groupWords, {"zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"}};

// "deuxième", "vingt et unième", "quatre-vingtième", "centième".
std::string ordinal(int n) {
  // The ordinal is derived from the end of the counting words, so compounds need no table of their
  // own: 25, "vingt-cinq", becomes "vingt-cinquième" by the rule for 5.
  std::string words = numberWords(kNumbers, n, Agreement::counting);
  const auto endsWith = [&](const std::string& ending) {
    return words.size() >= ending.size() && words.compare(words.size() - ending.size(), ending.size(), ending) == 0;
  };
  if (endsWith("cinq")) return words + "uième";
  // The final f turns into v: 19, "dix-neuf", loses one letter and gains "vième".
  if (endsWith("neuf")) return words.substr(0, words.size() - 1) + "vième";
  // A final e goes before the suffix ("quatre", "quatrième"), and so does the s that
  // "quatre-vingts" and "deux cents" have only at the end of a number. "trois" keeps its s in
  // "troisième", which is why whole words are tested and not the letter. Both letters are ASCII,
  // so dropping one byte drops one character.
  if (endsWith("e") || endsWith("vingts") || endsWith("cents")) words.pop_back();
  return words + "ième";
}

Rewrites ordinals(int n) {
  const std::string number = std::to_string(n);
  // 1 has a word and a feminine of its own and returns before the general forms are made, so "1e"
  // and "1ème" are not among them. 21 is not special: it gets "vingt et unième".
  if (n == 1) return {{"1er", "premier"}, {"1re", "première"}, {"1ère", "première"}};
  Rewrites written{{number + "e", ordinal(n)}, {number + "ème", ordinal(n)}};
  // 2 keeps "2e" and "2ème" as "deuxième"; these forms are added beside them.
  if (n == 2) written.insert(written.end(), {{"2nd", "second"}, {"2nde", "seconde"}});
  return written;
}

std::string fraction(int numerator, int denominator, bool afterWhole) {
  // A half after a whole number drops its numerator, "et demi", while 1/2 alone runs through the
  // code below and becomes "un demi".
  if (afterWhole && numerator == 1 && denominator == 2) return "et demi";
  std::string name = denominator == 2   ? "demi"
                     : denominator == 3 ? "tiers"
                     : denominator == 4 ? "quart"
                                        : ordinal(denominator);
  // The name takes a plural s unless it already ends in one: 3/4 is "trois quarts", 2/5 "deux
  // cinquièmes", but 2/3 stays "deux tiers".
  if (numerator > 1 && name.back() != 's') name += "s";
  // The numerator must be under 100, since below100 would otherwise index past the end of kUnits.
  // The denominator goes through numberWords and has no such limit here.
  const std::string words = below100(numerator, Agreement::masculine, true) + " " + name;
  return afterWhole ? "et " + words : words;
}

std::vector<std::string> writtenTimes(int h, int m) {
  // An hour under 10 is taken with and without its leading zero, and the spellings below are made
  // for both. 14:30 gives three strings, 14:00 five, because "14h" and "14 h" do without minutes,
  // and 9:00 ten.
  std::vector<std::string> hours{std::to_string(h)};
  if (h < 10) hours.push_back(padded(h, 2));
  std::vector<std::string> written;
  for (const auto& hour : hours) {
    const std::string minutes = padded(m, 2);
    written.insert(written.end(), {hour + "h" + minutes, hour + " h " + minutes, hour + ":" + minutes});
    if (m == 0) written.insert(written.end(), {hour + "h", hour + " h"});
  }
  return written;
}

// "14h30" is "quatorze heures trente", "1h" "une heure".
SpokenTime spokenTime(int h, int m) {
  // "heure" and the unsaid "minutes" are feminine, so 21h21 has "vingt et une" twice. 0 and 1 take
  // the singular, "zéro heure" and "une heure". On the full hour the second part is empty.
  return {numberWords(kNumbers, h, Agreement::feminine) + (h <= 1 ? " heure" : " heures"),
          m == 0 ? "" : numberWords(kNumbers, m, Agreement::feminine)};
}

}  // namespace

// Returns a new object on each call, so callers may change theirs freely. The functions stored in
// it are free functions or lambdas without captures and hold no reference to it. kNumbers is built
// during static initialisation, so another file's static initialiser must not rely on calling
// this.
LanguageForms forms() {
  const auto feminineNoun = Agreement::feminine;
  LanguageForms french;
  french.numbers = kNumbers;
  french.minus = "moins";
  french.plus = "plus";
  french.decimalSeparator = ",";
  french.decimalWord = "virgule";
  french.fractionalPartAsNumber = true;
  french.ordinals = ordinals;
  french.fraction = fraction;
  // An entry holds the written signs, the singular and plural of the currency and of its smaller
  // coin, and the form used after a scale noun, as in "deux millions d'euros", elided before a
  // vowel. The feminine on "livre" and "roupie" is what allows "une livre"; the other entries
  // leave that field at its default.
  french.currencies = {{{"€", "EUR"}, "euro", "euros", "centime", "centimes", "d'euros"},
                       {{"$", "USD"}, "dollar", "dollars", "cent", "cents", "de dollars"},
                       {{"£", "GBP"}, "livre", "livres", "penny", "pence", "de livres", feminineNoun},
                       {{"CHF"}, "franc", "francs", "centime", "centimes", "de francs"},
                       {{"¥", "JPY"}, "yen", "yens", "sen", "sens", "de yens"},
                       {{"₹", "INR"}, "roupie", "roupies", "paisa", "paisas", "de roupies", feminineNoun}};
  french.minorJoin = "et";
  french.scaleWords = {{"million", "million"},     {"millions", "millions"}, {"milliard", "milliard"},
                       {"milliards", "milliards"}, {"M", "millions"},        {"Md", "milliards"}};
  // The abbreviations above give a plural, "3 M" being "trois millions", so an amount of one needs
  // its own table, in which "M" and "Md" give the singular.
  french.scaleWordsAfterOne = {{"million", "million"}, {"M", "million"}, {"milliard", "milliard"}, {"Md", "milliard"}};
  // "billion" is missing from scaleWords but belongs here, because groupWords says it for numbers
  // of thirteen digits or more.
  french.scaleNouns = {"million", "millions", "milliard", "milliards", "billion", "billions"};
  // "un million de mètres", "un million d'hectares".
  french.scaleNounJoin = "de ";
  french.scaleNounJoinElided = "d'";
  // Two separate one-letter endings, as in "mètres" and "chevaux". Words such as "plus", "dans"
  // and "deux" end the same way without being plural nouns, so the list below has to name them.
  french.pluralEndings = "sx";
  // Words after a number that name nothing it counts: the determiners and quantifiers
  // ("des", "plusieurs", "milliers"), the pronouns, the words that join others and the
  // verbs that follow a number standing alone ("1 est impair").
  french.wordsCountingNothing = {
      "des",       "les",      "ses",       "ces",       "mes",      "tes",        "nos",      "vos",      "leurs",
      "aux",       "plus",     "moins",     "dans",      "sous",     "sans",       "vers",     "après",    "depuis",
      "alors",     "toujours", "jamais",    "tous",      "toutes",   "mais",       "pas",      "puis",     "nous",
      "vous",      "ils",      "elles",     "es",        "as",       "avons",      "avez",     "sommes",   "êtes",
      "dès",       "lors",     "hors",      "très",      "assez",    "autres",     "deux",     "trois",    "six",
      "dix",       "ceux",     "plusieurs", "quelques",  "certains", "certaines",  "mieux",    "peux",     "veux",
      "jusqu'aux", "auprès",   "parfois",   "ailleurs",  "nombreux", "nombreuses", "divers",   "diverses", "maints",
      "maintes",   "tels",     "telles",    "aucuns",    "milliers", "centaines",  "dizaines", "de",       "d'",
      "du",        "et",       "ou",        "à",         "au",       "en",         "par",      "pour",     "sur",
      "avec",      "chez",     "entre",     "contre",    "que",      "qui",        "comme",    "quand",    "si",
      "ne",        "se",       "le",        "la",        "l'",       "un",         "une",      "mon",      "ton",
      "son",       "ma",       "ta",        "sa",        "ce",       "cet",        "cette",    "chaque",   "autre",
      "tout",      "toute",    "est",       "était",     "sera",     "serait",     "a",        "avait",    "aura",
      "eut",       "fut",      "va",        "vont",      "peut",     "doit",       "reste",    "vaut",     "coûte",
      "arrive",    "y",        "on",        "il",        "elle",     "je",         "tu",       "h",        "x",
      "pendant",   "selon",    "environ",   "seulement", "sont",     "étaient",    "ont"};
  // Adjectives and participles: the endings that are nearly only theirs, and those
  // that follow an amount standing for its noun; participles and words in -els are
  // nouns as often ("bébés", "alliés", "unités", "tunnels"), so only those listed qualify.
  french.adjectiveEndings = {"ables", "ibles"};
  french.adjectives = {"supplémentaires", "nécessaires", "complémentaires", "restants",   "suivants",     "existants",
                       "manquants",       "différents",  "récents",         "prévus",     "nets",         "bruts",
                       "annuels",         "mensuels",    "hebdomadaires",   "quotidiens", "additionnels", "perçus",
                       "reçus",           "vendus",      "investis",        "dépensés",   "récoltés",     "collectés",
                       "levés",           "estimés",     "attendus",        "économisés", "versés",       "alloués",
                       "débloqués",       "empruntés",   "gagnés",          "perdus",     "restantes",    "prévues"};
  // Nouns such as "tables" and "cibles" share the endings -ables and -ibles; without this list the
  // ending alone would pass them off as adjectives.
  french.nounsEndingAsAdjectives = {"tables",  "câbles", "cibles",       "bibles",       "diables",
                                    "étables", "fables", "responsables", "combustibles", "meubles"};
  // A number after these keeps its own form: its noun before it ("page 21", "le numéro
  // 1"), or an article that 1 as a count never follows ("le 1 est").
  french.wordsBeforeOwnForm = {"le",      "Le",     "du",      "Du",      "au",       "Au",       "numéro",
                               "Numéro",  "n°",     "page",    "Page",    "chapitre", "Chapitre", "article",
                               "Article", "ligne",  "salle",   "niveau",  "étape",    "version",  "modèle",
                               "figure",  "Figure", "tableau", "Tableau", "annexe",   "section",  "acte",
                               "scène",   "saison", "épisode", "tome",    "volume",   "porte",    "quai",
                               "voie",    "vol",    "bus",     "route",   "leçon",    "exercice", "question"};
  french.yearWords = {"en", "En", "depuis", "Depuis", "année", "an"};
  // An ending only suggests the gender, so two lists of whole words follow and complete it:
  // feminine nouns whose ending says nothing, such as "main", and masculine ones whose ending
  // misleads, such as "musée". Singular and plural endings are separate entries.
  french.feminineEndings = {"tion",  "tions", "sion",  "sions", "té",    "tés",   "ure",  "ures",  "ette",
                            "ettes", "ance",  "ances", "ence",  "ences", "ée",    "ées",  "ie",    "ies",
                            "ise",   "ises",  "esse",  "esses", "ine",   "ines",  "elle", "elles", "ière",
                            "ières", "onne",  "onnes", "ade",   "ades",  "ude",   "udes", "aine",  "aines",
                            "gne",   "gnes",  "nse",   "nses",  "ique",  "iques", "euse", "euses"};
  // Many of these end in -eur, which cannot join the endings above because it marks no gender:
  // "couleur" is feminine, "moteur" masculine.
  french.feminineNouns = {
      "femme",     "femmes",     "fille",     "filles",     "ville",     "villes",  "maison",   "maisons",  "page",
      "pages",     "image",      "images",    "plage",      "plages",    "chose",   "choses",   "heure",    "heures",
      "minute",    "minutes",    "seconde",   "secondes",   "nuit",      "nuits",   "main",     "mains",    "mer",
      "mers",      "part",       "parts",     "loi",        "lois",      "voix",    "croix",    "dent",     "dents",
      "fleur",     "fleurs",     "couleur",   "couleurs",   "valeur",    "valeurs", "sœur",     "sœurs",    "mère",
      "mères",     "fois",       "clé",       "clés",       "classe",    "classes", "langue",   "langues",  "école",
      "écoles",    "table",      "tables",    "porte",      "portes",    "route",   "routes",   "rue",      "rues",
      "vie",       "vies",       "histoire",  "histoires",  "guerre",    "guerres", "terre",    "terres",   "place",
      "places",    "équipe",     "équipes",   "famille",    "familles",  "carte",   "cartes",   "raison",   "raisons",
      "tonne",     "tonnes",     "bouteille", "bouteilles", "tasse",     "tasses",  "lettre",   "lettres",  "chambre",
      "chambres",  "salle",      "salles",    "étoile",     "étoiles",   "île",     "îles",     "forêt",    "forêts",
      "mort",      "morts",      "fin",       "chaise",     "chaises",   "fenêtre", "fenêtres", "photo",    "photos",
      "moto",      "motos",      "radio",     "radios",     "vidéo",     "vidéos",  "auto",     "autos",    "peur",
      "chaleur",   "douleur",    "odeur",     "odeurs",     "erreur",    "erreurs", "humeur",   "largeur",  "hauteur",
      "longueur",  "profondeur", "saveur",    "saveurs",    "vapeur",    "faveur",  "rumeur",   "rumeurs",  "lettre",
      "rencontre", "rencontres", "montre",    "montres",    "vitre",     "vitres",  "cause",    "causes",   "pause",
      "pauses",    "rose",       "roses",     "base",       "bases",     "phrase",  "phrases",  "case",     "cases",
      "robe",      "robes",      "bague",     "bagues",     "vague",     "vagues",  "blague",   "blagues",  "banque",
      "banques",   "marque",     "marques",   "victoire",   "victoires", "armoire", "affaire",  "affaires", "grammaire",
      "pierre",    "pierres",    "bière",     "bières",     "glace",     "glaces",  "face",     "boîte",    "boîtes",
      "tête",      "têtes",      "fête",      "fêtes",      "bête",      "bêtes",   "note",     "notes",    "plante",
      "plantes",   "tente",      "tentes",    "vente",      "ventes",    "pomme",   "pommes",   "somme",    "forme",
      "formes",    "arme",       "armes",     "crème",      "larme",     "larmes",  "règle",    "règles",   "salade",
      "dent"};
  // Exceptions to feminineEndings: "côté" ends in -té, "silence" in -ence, "stade" in -ade and
  // "graphique" in -ique, yet they are masculine. A new ending above may call for new entries
  // here.
  french.masculineNouns = {"été",        "étés",      "côté",      "côtés",      "comité",    "comités",    "musée",
                           "musées",     "lycée",     "lycées",    "trophée",    "trophées",  "incendie",   "incendies",
                           "génie",      "génies",    "magazine",  "magazines",  "domaine",   "domaines",   "capitaine",
                           "capitaines", "silence",   "silences",  "morts",      "parapluie", "parapluies", "signe",
                           "signes",     "peigne",    "peignes",   "cygne",      "cygnes",    "règne",      "moustique",
                           "moustiques", "plastique", "graphique", "graphiques", "lexique",   "député",     "députés",
                           "traité",     "traités",   "pâté",      "stade",      "stades",    "grade",      "grades",
                           "jade",       "prélude",   "Mexique"};
  // 81 is one word, the other numbers ending in 1 say "un" apart ("vingt et un").
  french.beforeFeminineNoun = {{"un", "une"}, {"quatre-vingt-un", "quatre-vingt-une"}};
  // Symbols differ by case: "m" is the metre, while "M" in scaleWords is a million. "h" has no
  // entry, as writtenTimes already covers "2 h" as a time. Feminine units are marked so that 1 t
  // can be "une tonne".
  french.units = {{"mm", "millimètre", "millimètres"},
                  {"cm", "centimètre", "centimètres"},
                  {"m", "mètre", "mètres"},
                  {"km", "kilomètre", "kilomètres"},
                  {"mg", "milligramme", "milligrammes"},
                  {"g", "gramme", "grammes"},
                  {"kg", "kilogramme", "kilogrammes"},
                  {"t", "tonne", "tonnes", feminineNoun},
                  {"ml", "millilitre", "millilitres"},
                  {"l", "litre", "litres"},
                  {"L", "litre", "litres"},
                  {"km/h", "kilomètre par heure", "kilomètres par heure"},
                  {"m/s", "mètre par seconde", "mètres par seconde"},
                  {"°C", "degré Celsius", "degrés Celsius"},
                  {"°F", "degré Fahrenheit", "degrés Fahrenheit"},
                  {"°", "degré", "degrés"},
                  {"%", "pour cent", "pour cent"},
                  {"min", "minute", "minutes", feminineNoun},
                  {"s", "seconde", "secondes", feminineNoun},
                  {"ko", "kilooctet", "kilooctets"},
                  {"Mo", "mégaoctet", "mégaoctets"},
                  {"Go", "gigaoctet", "gigaoctets"},
                  {"To", "téraoctet", "téraoctets"},
                  {"W", "watt", "watts"},
                  {"kW", "kilowatt", "kilowatts"},
                  {"kWh", "kilowattheure", "kilowattheures", feminineNoun},
                  {"m²", "mètre carré", "mètres carrés"},
                  {"km²", "kilomètre carré", "kilomètres carrés"},
                  {"ha", "hectare", "hectares"}};
  // French keeps the singular for amounts under two, "1,5 litre", and the plural starts at 2. The
  // test h <= 1 in spokenTime follows the same rule.
  french.singularBelowTwo = true;
  // Each month pairs its written forms with the one spoken form. The short months "mars", "mai",
  // "juin" and "août" have no abbreviation.
  french.months = {{{"janvier", "Janvier", "janv."}, "janvier"},
                   {{"février", "Février", "févr."}, "février"},
                   {{"mars", "Mars"}, "mars"},
                   {{"avril", "Avril", "avr."}, "avril"},
                   {{"mai", "Mai"}, "mai"},
                   {{"juin", "Juin"}, "juin"},
                   {{"juillet", "Juillet", "juil."}, "juillet"},
                   {{"août", "Août"}, "août"},
                   {{"septembre", "Septembre", "sept."}, "septembre"},
                   {{"octobre", "Octobre", "oct."}, "octobre"},
                   {{"novembre", "Novembre", "nov."}, "novembre"},
                   {{"décembre", "Décembre", "déc."}, "décembre"}};
  // "1er janvier" is "premier janvier"; the other days are counted.
  french.day = [](int d) { return d == 1 ? std::string("premier") : numberWords(kNumbers, d, Agreement::counting); };
  // Years are read as ordinary numbers: 1998 splits into 1 and 998 and gives "mille neuf cent
  // quatre-vingt-dix-huit".
  french.year = [](int y) { return numberWords(kNumbers, y, Agreement::counting); };
  // Only the first of the month has a written form of its own; for other days the list is empty.
  french.writtenDays = [](int d) { return d == 1 ? std::vector<std::string>{"1er"} : std::vector<std::string>{}; };
  french.dayMonthWritten = " ";
  french.monthYearWritten = " ";
  french.numericDateSeparators = {"/", "."};
  french.dayMonthSpoken = " ";
  french.monthYearSpoken = " ";
  french.writtenTimes = writtenTimes;
  french.spokenTime = spokenTime;
  // Ten digits in five pairs, the first of them starting with the 0 set on the next line.
  french.nationalGroups = {{2, 2, 2, 2, 2}};
  french.nationalFirstDigits = "0";
  french.pairsAsNumbers = true;
  french.countryCodeAsNumber = true;
  french.rangeWord = "à";
  // Only marks whose spacing the driver restores; French sets « » and ? ! apart with
  // spaces anyway.
  french.leadingMarks = {"(", "[", "{", "\"", "'"};
  french.trailingMarks = {".", ",", "!", "?", ";", ":", ")", "]", "}", "\"", "'"};
  return french;
}

}  // namespace text_processing::grammars::french
