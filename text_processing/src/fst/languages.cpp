/*
 * Maps a language code to the function that normalizes text in that language, through a fixed
 * table searched from the front.
 */
#include "text_processing/src/fst/languages.hpp"

#include "text_processing/src/fst/de.hpp"
#include "text_processing/src/fst/en.hpp"
#include "text_processing/src/fst/es.hpp"
#include "text_processing/src/fst/fr.hpp"
#include "text_processing/src/fst/hi.hpp"
#include "text_processing/src/fst/ja.hpp"
#include "text_processing/src/fst/zh.hpp"

namespace text_processing::fst {

EntryFunction entryFor(std::string_view code) {
  struct Entry {
    std::string_view code;
    EntryFunction normalize;
  };
  static constexpr Entry kEntries[] = {{"en", en::normalize}, {"zh", zh::normalize}, {"ja", ja::normalize},
                                       {"fr", fr::normalize}, {"es", es::normalize}, {"de", de::normalize},
                                       {"hi", hi::normalize}};
  for (const Entry& entry : kEntries) {
    // The whole code must match, case included: "en" is found, "EN" and "en-US" are not.
    if (entry.code == code) return entry.normalize;
  }
  // Callers must check for null before calling the result.
  return nullptr;
}

}  // namespace text_processing::fst
