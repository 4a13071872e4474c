// A number takes the form of a noun only where it counts that noun: never a year, an
// ordinal, a time, a label or a determiner after it. Each table holds the readings that
// agree, and beside them the ordinary cases that must keep their own form.
#include <gtest/gtest.h>

#include "text_processing/tests/Spoken.hpp"

namespace {

using text_processing::testing::expectSpoken;

// "1." before a word is an ordinal after any word, with the ending its article asks for
// before a noun of that noun's gender; a month is masculine. An ordinal joined to a
// date's day ("bis", "und") takes the day's ending.
TEST(NumbersAndWhatTheyCount, GermanOrdinalsTakeTheEndingTheirArticleAsks) {
  expectSpoken({
      {"de", "Am 1. Mai 2026 ist Feiertag.", "Am ersten Mai zweitausendsechsundzwanzig ist Feiertag."},
      {"de", "Zum 1. Mal, im 1. Stock, beim 1. Versuch", "Zum ersten Mal, im ersten Stock, beim ersten Versuch"},
      {"de", "Im 1. Stock wohnt er.", "Im ersten Stock wohnt er."},
      {"de", "Mein 1. Auto war rot.", "Mein erstes Auto war rot."},
      {"de", "Das ist mein 2. Versuch.", "Das ist mein zweiter Versuch."},
      {"de", "Meine 1. Reise", "Meine erste Reise"},
      {"de", "in der 1. Runde", "in der ersten Runde"},
      {"de", "Der 1. Mai ist frei.", "Der erste Mai ist frei."},
      {"de", "Seit dem 1. Januar gilt es.", "Seit dem ersten Januar gilt es."},
      {"de", "Montag 1. Juni 2026", "Montag erster Juni zweitausendsechsundzwanzig"},
      {"de", "Berlin 1. Januar 2024", "Berlin erster Januar zweitausendvierundzwanzig"},
      {"de", "Er ist 1. Vorsitzender.", "Er ist erster Vorsitzender."},
      {"de", "Er wurde 3. Das war gut.", "Er wurde drei. Das war gut."},
      {"de", "Vom 1. bis 3. Mai ist geschlossen.", "Vom ersten bis dritten Mai ist geschlossen."},
      {"de", "Der 1. und 2. Mai sind frei.", "Der erste und zweite Mai sind frei."},
      {"de", "1. bis 3. Mai: Messe", "erster bis dritter Mai: Messe"},
      // Ordinary: an ordinal after its article, a date after "bis" alone, a number after
      // a noun, a number at a sentence end.
      {"de", "der 3. Versuch und die 20. Etage", "der dritte Versuch und die zwanzigste Etage"},
      {"de", "am 3. Oktober", "am dritten Oktober"},
      {"de", "Die Anmeldung läuft bis 3. Mai.", "Die Anmeldung läuft bis dritten Mai."},
      {"de", "Kapitel 1 Abschnitt 2", "Kapitel eins Abschnitt zwei"},
      {"de", "Er wurde 3.", "Er wurde drei."},
  });
}

// A year, and any number before a determiner or a quantifier, counts nothing: it keeps
// its own form. A number before its noun still agrees with it.
TEST(NumbersAndWhatTheyCount, YearsAndNumbersBeforeDeterminersCountNothing) {
  expectSpoken({
      {"es", "En 2021 muchas empresas cerraron.", "En dos mil veintiuno muchas empresas cerraron."},
      {"es", "En 1999 varias tiendas cerraron.", "En mil novecientos noventa y nueve varias tiendas cerraron."},
      {"es", "Desde 2001 miles de personas emigraron.", "Desde dos mil uno miles de personas emigraron."},
      {"es", "En 2021 cientos de empresas", "En dos mil veintiuno cientos de empresas"},
      {"es", "En el año 2021 muchas empresas", "En el año dos mil veintiuno muchas empresas"},
      {"es", "En 2021 nuestras tiendas", "En dos mil veintiuno nuestras tiendas"},
      // Ordinary: counts after a year, and a number after its noun.
      {"es", "En 2021 cerraron 21 tiendas.", "En dos mil veintiuno cerraron veintiuna tiendas."},
      {"es", "La página 21 tiene 201 fotos.", "La página veintiuno tiene doscientas una fotos."},
      {"fr", "En 2021 plusieurs entreprises", "En deux mille vingt et un plusieurs entreprises"},
  });
}

// After a round million a noun keeps its "de", whatever its ending; an adjective or a
// participle that stands for the noun takes none.
TEST(NumbersAndWhatTheyCount, NounsEndingAsParticiplesAfterMillionsKeepDe) {
  expectSpoken({
      {"es", "Se vendieron 3 000 000 helados.", "Se vendieron tres millones de helados."},
      {"es", "3 000 000 toneladas y 2 000 000 aliados", "tres millones de toneladas y dos millones de aliados"},
      {"es", "4 000 000 festivales y 5 000 000 certificados",
       "cuatro millones de festivales y cinco millones de certificados"},
      {"fr", "Il y a 2 000 000 bébés.", "Il y a deux millions de bébés."},
      {"fr", "2 000 000 unités et 3 000 000 comités", "deux millions d'unités et trois millions de comités"},
      {"fr", "4 000 000 tunnels et 5 000 000 alliés", "quatre millions de tunnels et cinq millions d'alliés"},
      // Ordinary: adjectives and participles standing for the noun.
      {"es", "Los 2 000 000 restantes y 3 000 000 recaudados", "Los dos millones restantes y tres millones recaudados"},
      {"fr", "5 000 000 annuels", "cinq millions annuels"},
  });
}

// 1 before a noun takes the noun's form as any number before its noun does: gender by
// the noun's ending and the lists of exceptions. German 1 is said in the case the word
// before it asks for, a particle ("nur", "noch") between them or not.
TEST(NumbersAndWhatTheyCount, TheSingularAgreesAsThePluralDoes) {
  expectSpoken({
      {"es", "Compré 1 mesa ayer.", "Compré una mesa ayer."},
      {"es", "Tengo 1 idea y 1 foto.", "Tengo una idea y una foto."},
      {"es", "Caminé 1 kilómetro.", "Caminé un kilómetro."},
      {"es", "Hay 201 razones.", "Hay doscientas una razones."},
      {"fr", "J'ai 1 fleur et 1 table.", "J'ai une fleur et une table."},
      {"fr", "Il y a 21 fenêtres.", "Il y a vingt et une fenêtres."},
      {"fr", "21 lignes, 21 réponses et 21 photos",
       "vingt et une lignes, vingt et une réponses et vingt et une photos"},
      {"de", "Ich habe 1 Hund gekauft.", "Ich habe einen Hund gekauft."},
      {"de", "Für 1 Tag", "Für einen Tag"},
      {"de", "mit 1 Nachricht", "mit einer Nachricht"},
      {"de", "mit 1 Million", "mit einer Million"},
      {"de", "Es gibt nur 1 Fehler.", "Es gibt nur einen Fehler."},
      {"de", "mit nur 1 Kind und für noch 1 Tag", "mit nur einem Kind und für noch einen Tag"},
      // Ordinary: plurals, nouns of the default gender, the accusative of a neuter
      // noun, a feminine noun after a particle, "in etwa" (about), and 1 counting nothing.
      {"es", "Hay 21 mesas y 21 días.", "Hay veintiuna mesas y veintiún días."},
      {"es", "El 1 es impar y solo 1 llegó.", "El uno es impar y solo uno llegó."},
      {"es", "Ganaron 1 a 0.", "Ganaron uno a cero."},
      {"fr", "1 jour et le 1 est impair", "un jour et le un est impair"},
      {"de", "Ich habe 1 Auto.", "Ich habe ein Auto."},
      {"de", "1 Tag und 1 Woche", "ein Tag und eine Woche"},
      {"de", "Ich habe nur 1 Katze.", "Ich habe nur eine Katze."},
      {"de", "Das ist in etwa 1 Meter lang.", "Das ist in etwa ein Meter lang."},
  });
}

// Hours, and amounts with the sign after them, ranges of amounts with scale words and
// long counts in Mandarin.
TEST(NumbersAndWhatTheyCount, TimesSignsAndRanges) {
  expectSpoken({
      {"es", "Llegó a la 1 de la tarde.", "Llegó a la una de la tarde."},
      {"es", "Son las 21:00 horas.", "Son las veintiuna horas."},
      {"en", "It costs 1081 €.", "It costs one thousand and eighty one euros."},
      {"zh", "价格214€", "价格二百一十四欧元"},
      {"ja", "価格214€", "価格二百十四ユーロ"},
      {"zh", "5万-10万人", "五万到十万人"},
      {"ja", "5万-10万人", "五万から十万人"},
      {"zh", "人口12606684285人", "人口一百二十六亿零六百六十八万四千二百八十五人"},
      // Ordinary: times, signs before the amount, ranges without scale words, a mobile
      // number.
      {"es", "Son las 10:00.", "Son las diez en punto."},
      {"en", "It costs €1081.", "It costs one thousand and eighty one euros."},
      {"zh", "价格€214", "价格二百一十四欧元"},
      {"zh", "3-5天", "三到五天"},
      {"zh", "请拨打13800138000", "请拨打一三八零零一三八零零零"},
  });
}

}  // namespace
