#pragma once
// English normalization through the C interface, for the tests that check what a
// text reads as.
#include <string>

#include "text_processing/nemo_tn.h"

namespace text_processing::testing {

// The spoken form of `written`, or "(null)" when the library gives no result.
inline std::string spokenEnglish(const std::string& written) {
  char* result = nemo_tn_fst(written.c_str(), "en");
  if (!result) return "(null)";
  std::string text(result);
  nemo_free_string(result);
  return text;
}

}  // namespace text_processing::testing
