// Measures with the common units ("5 kg", "98.6°F", "60 mph"), percentages, and
// their ranges ("10-20%", "5-10 km").
#include <string>
#include <vector>

#include "text_processing/grammars/en/Classes.hpp"
#include "text_processing/grammars/en/Numbers.hpp"
#include "text_processing/grammars/en/Words.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars::english {

namespace {

struct Unit {
  const char* written;
  const char* one;
  const char* many;
  // Whether the unit may stand after a space: "5 in" is more often "5 in the
  // morning" than five inches.
  bool apart = true;
};

const std::vector<Unit> kUnits = {
    // Length
    {"mm", "millimeter", "millimeters"},
    {"cm", "centimeter", "centimeters"},
    {"m", "meter", "meters"},
    {"km", "kilometer", "kilometers"},
    {"in", "inch", "inches", false},
    {"ft", "foot", "feet"},
    {"yd", "yard", "yards"},
    {"mi", "mile", "miles"},
    {"nm", "nanometer", "nanometers"},
    {"µm", "micrometer", "micrometers"},
    // Mass
    {"mg", "milligram", "milligrams"},
    {"g", "gram", "grams"},
    {"kg", "kilogram", "kilograms"},
    {"lb", "pound", "pounds"},
    {"lbs", "pound", "pounds"},
    {"oz", "ounce", "ounces"},
    // Volume
    {"ml", "milliliter", "milliliters"},
    {"mL", "milliliter", "milliliters"},
    {"l", "liter", "liters"},
    {"L", "liter", "liters"},
    {"gal", "gallon", "gallons"},
    {"fl oz", "fluid ounce", "fluid ounces"},
    {"tsp", "teaspoon", "teaspoons"},
    {"tbsp", "tablespoon", "tablespoons"},
    // Speed
    {"mph", "mile per hour", "miles per hour"},
    {"MPH", "mile per hour", "miles per hour"},
    {"km/h", "kilometer per hour", "kilometers per hour"},
    {"kph", "kilometer per hour", "kilometers per hour"},
    {"m/s", "meter per second", "meters per second"},
    // Temperature and angles
    {"°C", "degree Celsius", "degrees Celsius"},
    {"°F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"° C", "degree Celsius", "degrees Celsius"},
    {"° F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"°", "degree", "degrees"},
    // Data
    {"KB", "kilobyte", "kilobytes"},
    {"kB", "kilobyte", "kilobytes"},
    {"MB", "megabyte", "megabytes"},
    {"GB", "gigabyte", "gigabytes"},
    {"TB", "terabyte", "terabytes"},
    {"PB", "petabyte", "petabytes"},
    {"Mb", "megabit", "megabits"},
    {"Gb", "gigabit", "gigabits"},
    {"kbps", "kilobit per second", "kilobits per second"},
    {"Mbps", "megabit per second", "megabits per second"},
    {"Gbps", "gigabit per second", "gigabits per second"},
    // Time
    {"ms", "millisecond", "milliseconds"},
    {"sec", "second", "seconds"},
    {"min", "minute", "minutes"},
    {"hr", "hour", "hours"},
    {"hrs", "hour", "hours"},
    // Frequency, power, energy
    {"Hz", "hertz", "hertz"},
    {"kHz", "kilohertz", "kilohertz"},
    {"MHz", "megahertz", "megahertz"},
    {"GHz", "gigahertz", "gigahertz"},
    {"W", "watt", "watts"},
    {"kW", "kilowatt", "kilowatts"},
    {"MW", "megawatt", "megawatts"},
    {"kWh", "kilowatt hour", "kilowatt hours"},
    {"V", "volt", "volts"},
    {"mAh", "milliamp hour", "milliamp hours"},
    {"kcal", "kilocalorie", "kilocalories"},
    // Area
    {"sq ft", "square foot", "square feet"},
    {"ft²", "square foot", "square feet"},
    {"m²", "square meter", "square meters"},
    {"km²", "square kilometer", "square kilometers"},
    // Percentages
    {"%", "percent", "percent"},
    // Euros written after the amount, as Europe writes them ("1081 €"); the other signs
    // stand before it.
    {"€", "euro", "euros"},
};

Fst units(bool plural) {
  Rewrites attached, apart;
  for (const Unit& unit : kUnits) {
    attached.emplace_back(unit.written, plural ? unit.many : unit.one);
    if (unit.apart) apart.emplace_back(unit.written, plural ? unit.many : unit.one);
  }
  // Apart from the number by any space, a no-break one too ("95\u00A0km"); a plain
  // space read on one path.
  const Fst space = optimize(unionOf({someSpace(), erase(groupingSpace())}));
  return unionOf({field("units", stringMap(attached)), seq({space, field("units", stringMap(apart))})});
}

}  // namespace

Fst measureClass() {
  return tokenClass(
      "measure", seq({unionOf({seq({singularNumberFields(), units(false)}), seq({pluralNumberFields(), units(true)})}),
                      preserveOrder()}));
}

// A measure, alone or ending a range ("5-10 km"), read by one reader of measures.
Fst measureTokens() {
  return weighted(
      seq({optional(seq({unsignedNumberTagged(), rangeDash(), tagged(name(insert("to")))})), tagged(measureClass())}),
      kClassCost);
}

}  // namespace text_processing::grammars::english
