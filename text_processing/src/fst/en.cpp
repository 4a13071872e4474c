#include "text_processing/src/fst/en.hpp"

#include "text_processing/src/fst/driver.hpp"
#include "text_processing/src/fst/embedded.hpp"

namespace text_processing::fst::en {

// Function-local statics: the first readers wait for the one decoding. The grammars
// are never destroyed, since other threads may still be normalizing while the
// process exits.
const Grammar& CLASSIFY() {
  static const Grammar* const grammar = new Grammar(load_gz(embedded::classify.data, embedded::classify.size));
  return *grammar;
}

const Grammar& VERBALIZE() {
  static const Grammar* const grammar = new Grammar(load_gz(embedded::verbalize.data, embedded::verbalize.size));
  return *grammar;
}

const Grammar& POST() {
  static const Grammar* const grammar = new Grammar(load_gz(embedded::postProcess.data, embedded::postProcess.size));
  return *grammar;
}

std::string normalize(std::string_view text) {
  const Grammar& classify = CLASSIFY();
  const Grammar& verbalize = VERBALIZE();
  const Grammar& post = POST();
  return driver::normalize(classify, verbalize, &post, text, " ");
}

}  // namespace text_processing::fst::en
