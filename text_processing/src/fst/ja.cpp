/*
 * Normalizes Japanese text by running the shared driver with two grammars, one to classify and one
 * to verbalize.
 */
#include "text_processing/src/fst/ja.hpp"

#include "text_processing/src/fst/driver.hpp"

namespace text_processing::fst::ja {

const Grammar& CLASSIFY() { return decodedOnce<embedded::classify>(); }
const Grammar& VERBALIZE() { return decodedOnce<embedded::verbalize>(); }

std::string normalize(std::string_view text) {
  const Grammar& classify = CLASSIFY();
  const Grammar& verbalize = VERBALIZE();
  // The null pointer stands for the post-processing grammar, which this language does not have.
  return driver::normalize(classify, verbalize, nullptr, text, "");
}

}  // namespace text_processing::fst::ja
