/*
 * The C interface to the normalizers: one function returns a malloc'd string that the caller owns,
 * the other releases it.
 */
#include "text_processing/nemo_tn.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "text_processing/src/Utf8.hpp"
#include "text_processing/src/fst/languages.hpp"

extern "C" char* nemo_tn_fst(const char* text, const char* lang) {
  if (!text || !lang) return nullptr;
  const std::string_view input(text), code(lang);
  if (!text_processing::isValidUtf8(input) || !text_processing::isValidUtf8(code)) return nullptr;
  const auto normalize = text_processing::fst::entryFor(code);
  if (!normalize) return nullptr;
  try {
    const std::string spoken = normalize(input);
    // A C caller would see the text end at an inner NUL, so such a result counts as a failure.
    if (spoken.find('\0') != std::string::npos) return nullptr;
    // Must stay malloc, since nemo_tn_free_string calls free; "one" takes 4 bytes with its
    // terminator.
    auto* copy = static_cast<char*>(std::malloc(spoken.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, spoken.c_str(), spoken.size() + 1);
    return copy;
  } catch (...) {  // nothing may cross the C boundary; out of memory gives no result
    return nullptr;
  }
}

extern "C" void nemo_tn_free_string(char* s) {
  if (!s) return;
  s[0] = '\0';
  std::free(s);
}
