// Times of day ("10:30", "3pm", "9:05 a.m.", "0:00") and their ranges ("9am-5pm").
#include <string>

#include "text_processing/grammars/en/Classes.hpp"
#include "text_processing/grammars/en/Numbers.hpp"
#include "text_processing/grammars/en/Words.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars::english {

Fst timeClass() {
  // A full hour is "three o'clock" on a twelve-hour clock and "eight p m" on the rest
  // of a twenty-four-hour one ("20:00", where "twenty hundred" would be heard as the
  // year); hour 0 is midnight, or twelve a m.
  Rewrites hours12, hours13To23, afternoonHours, minutes;
  for (int h = 1; h < 24; ++h) {
    Rewrites& hours = h <= 12 ? hours12 : hours13To23;
    hours.emplace_back(std::to_string(h), words99(h));
    if (h < 10) hours.emplace_back(padded(h, 2), words99(h));
    if (h > 12) afternoonHours.emplace_back(std::to_string(h), words99(h - 12));
  }
  for (int m = 1; m < 60; ++m) minutes.emplace_back(padded(m, 2), (m < 10 ? "oh " : "") + words99(m));
  const Fst suffix = unionOf({cross("am", "a m"), cross("a.m.", "a m"), cross("AM", "a m"), cross("A.M.", "a m"),
                              cross("pm", "p m"), cross("p.m.", "p m"), cross("PM", "p m"), cross("P.M.", "p m")});
  const Fst suffixField = seq({spaces(), field("suffix", suffix)});
  const Fst minutesField = field("minutes", stringMap(minutes));
  const Fst zeroHour = unionOf({remove("0"), remove("00")});
  const Fst twelveHour = seq({field("hours", stringMap(hours12)), remove(":"),
                              unionOf({field("minutes", cross("00", "o'clock")), minutesField})});
  // Both readings of an hour past noon write its words once its digits are read, and
  // read them on one path.
  const Fst twentyFourHour = optimize(unionOf(
      {seq({field("hours", stringMapAfterReading(hours13To23)), remove(":"), minutesField}),
       seq({field("hours", stringMapAfterReading(afternoonHours)), remove(":00"), field("suffix", insert("p m"))})}));
  const Fst midnight = seq({zeroHour, remove(":00"), field("hours", insert("midnight"))});
  const Fst afterMidnight =
      seq({zeroHour, field("hours", insert("twelve")), remove(":"), minutesField, field("suffix", insert("a m"))});
  const Fst meridiem =
      seq({field("hours", stringMap(hours12)), remove(":"), unionOf({remove("00"), minutesField}), suffixField});
  const Fst hourOnly = seq({field("hours", stringMap(hours12)), suffixField});
  return tokenClass("time", unionOf({twelveHour, twentyFourHour, midnight, afterMidnight, meridiem, hourOnly}));
}

// A time, alone or the first of a range, read by one reader of times.
Fst timeTokens() {
  return weighted(
      seq({tagged(timeClass()), optional(seq({rangeDash(), tagged(name(insert("to"))), tagged(timeClass())}))}),
      kClassCost);
}

}  // namespace text_processing::grammars::english
