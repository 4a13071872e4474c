/*
 * Normalizes text by running the shared driver with this language's classify, verbalize and
 * post-processing grammars, joining the pieces with a space.
 */
#include "text_processing/src/fst/hi.hpp"

#include "text_processing/src/fst/driver.hpp"

namespace text_processing::fst::hi {

const Grammar& CLASSIFY() { return decodedOnce<embedded::classify>(); }
const Grammar& VERBALIZE() { return decodedOnce<embedded::verbalize>(); }
const Grammar& POST() { return decodedOnce<embedded::postProcess>(); }

std::string normalize(std::string_view text) {
  const Grammar& classify = CLASSIFY();
  const Grammar& verbalize = VERBALIZE();
  const Grammar& post = POST();
  // The driver takes post-processing by pointer because a language may have none.
  return driver::normalize(classify, verbalize, &post, text, " ");
}

}  // namespace text_processing::fst::hi
