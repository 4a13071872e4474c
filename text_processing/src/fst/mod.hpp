#pragma once
// The grammars and their loading. Include only from C++17 code: OpenFst 1.7.9's
// headers do not compile as C++20.
#include <cstddef>

#include "text_processing/src/fst/embedded.hpp"
#include "text_processing/src/fst/grammar.hpp"

namespace text_processing::fst {

// Decodes one embedded grammar: a gzip member holding an OpenFst binary "vector"
// transducer with "standard" arcs. Damaged data ends the process: it can only
// come from a broken build, never from the text being normalized.
Grammar load_gz(const unsigned char* data, std::size_t size);

// The grammar `embedded` holds, decoded by its first reader (later first readers wait
// for that one decoding) and kept until the process ends: other threads may still be
// normalizing while it exits.
template <const EmbeddedGrammar& embedded>
const Grammar& decodedOnce() {
  static const Grammar* const grammar = new Grammar(load_gz(embedded.data, embedded.size));
  return *grammar;
}

}  // namespace text_processing::fst
