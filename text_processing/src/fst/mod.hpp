#pragma once
// The grammars and their loading. Include only from C++17 code: OpenFst 1.7.9's
// headers do not compile as C++20.
#include <fst/vector-fst.h>

#include <cstddef>

namespace text_processing::fst {

// A weighted transducer over byte labels (1 to 255 stand for that byte of UTF-8
// text, 0 is epsilon) with tropical weights; immutable once loaded.
using Grammar = ::fst::StdVectorFst;

// Decodes one embedded grammar: a gzip member holding an OpenFst binary "vector"
// transducer with "standard" arcs. Damaged data ends the process: it can only
// come from a broken build, never from the text being normalized.
Grammar load_gz(const unsigned char* data, std::size_t size);

}  // namespace text_processing::fst
