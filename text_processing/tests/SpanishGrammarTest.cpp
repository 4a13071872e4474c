// The Spanish grammars through the C interface, against how the written forms are
// said in Spanish.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text_processing/tests/Spoken.hpp"

namespace {

using Table = std::vector<std::pair<std::string, std::string>>;

// Every row is checked even after one fails, because EXPECT_EQ doesn't stop the test. A text
// without a result shows up as "(null)" in the mismatch.
void expectSpanish(const Table& table) {
  for (const auto& [written, expected] : table)
    EXPECT_EQ(text_processing::testing::spokenIn("es", written), expected) << written;
}

// A dot groups thousands here. The rows pin the shortened forms: 21 ends in "veintiuno" alone but
// "veintiún" before "mil", 100 is "cien" but 101 "ciento uno", and 1.000 is plain "mil" where
// 1.000.000 takes "un".
TEST(SpanishGrammars, CardinalsWithTheirIrregularAndShortenedForms) {
  expectSpanish({
      {"0", "cero"},
      {"16", "dieciséis"},
      {"21", "veintiuno"},
      {"22", "veintidós"},
      {"31", "treinta y uno"},
      {"100", "cien"},
      {"101", "ciento uno"},
      {"500", "quinientos"},
      {"1.000", "mil"},
      {"2.021", "dos mil veintiuno"},
      {"21.000", "veintiún mil"},
      {"100.000", "cien mil"},
      {"1.000.000", "un millón"},
      {"2.500.000", "dos millones quinientos mil"},
      {"-3", "menos tres"},
      {"Tengo 3 hermanos y 2 gatos.", "Tengo tres hermanos y dos gatos."},
  });
}

// The comma is the decimal sign. Decimals are said as one number (3,14 gives "catorce"), but a
// zero that leads them is said as well, so 0,05 gives "cero cinco".
TEST(SpanishGrammars, OrdinalsDecimalsAndFractions) {
  expectSpanish({
      {"1º", "primero"},
      {"3ª", "tercera"},
      {"21.º", "vigésimo primero"},
      {"el 1er puesto", "el primer puesto"},
      {"3,14", "tres coma catorce"},
      {"0,05", "cero coma cero cinco"},
      {"1/2", "un medio"},
      {"2/3", "dos tercios"},
      {"3/4", "tres cuartos"},
      {"1 1/2", "uno y medio"},
  });
}

// The number takes the gender of the unit: 21 is "veintiún" with euros and "veintiuna" with hours.
// An amount below one euro names only its cents, and a scale word puts "de" before the currency.
TEST(SpanishGrammars, MoneyAndMeasuresAgreeWithTheirNouns) {
  expectSpanish({
      {"12,50 €", "doce euros con cincuenta céntimos"},
      {"1 €", "un euro"},
      {"21 €", "veintiún euros"},
      {"0,99 €", "noventa y nueve céntimos"},
      {"$5", "cinco dólares"},
      {"1 £", "una libra"},
      {"200 £", "doscientas libras"},
      {"₹100", "cien rupias"},
      {"$2,5 millones", "dos coma cinco millones de dólares"},
      {"$1 millón", "un millón de dólares"},
      {"1 kg", "un kilogramo"},
      {"5 kg", "cinco kilogramos"},
      {"1 h", "una hora"},
      {"21 h", "veintiuna horas"},
      {"-5 °C", "menos cinco grados Celsius"},
      {"50 %", "cincuenta por ciento"},
  });
}

// In slashed dates the day comes first, so 03/10/2021 reads the same as 2021-10-03. 30/02/2021 is
// no date in the calendar and stays as written, as does text without numbers.
TEST(SpanishGrammars, DatesTimesTelephoneNumbersAndRanges) {
  expectSpanish({
      {"3 de octubre de 2021", "tres de octubre de dos mil veintiuno"},
      {"1 de enero", "primero de enero"},
      {"03/10/2021", "tres de octubre de dos mil veintiuno"},
      {"2021-10-03", "tres de octubre de dos mil veintiuno"},
      {"octubre de 2021", "octubre de dos mil veintiuno"},
      {"30/02/2021", "30/02/2021"},
      {"14:30", "catorce y treinta"},
      {"10:00", "diez en punto"},
      {"1:05", "una y cinco"},
      {"912 345 678", "nueve uno dos, tres cuatro cinco, seis siete ocho"},
      {"+34 912 345 678", "más treinta y cuatro, nueve uno dos, tres cuatro cinco, seis siete ocho"},
      {"10-20", "diez a veinte"},
      {"10-20 km", "diez a veinte kilómetros"},
      {"¿Cuánto cuesta?", "¿Cuánto cuesta?"},
  });
}

}  // namespace
