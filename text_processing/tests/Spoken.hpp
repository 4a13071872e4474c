#pragma once
// Normalization through the C interface, for the tests that check what a text reads
// as.
#include <string>

#include "text_processing/nemo_tn.h"

namespace text_processing::testing {

// The spoken form of `written` in `language`, or "(null)" when the library gives no
// result.
inline std::string spokenIn(const char* language, const std::string& written) {
  char* result = nemo_tn_fst(written.c_str(), language);
  if (!result) return "(null)";
  std::string text(result);
  nemo_free_string(result);
  return text;
}

inline std::string spokenEnglish(const std::string& written) { return spokenIn("en", written); }

}  // namespace text_processing::testing
