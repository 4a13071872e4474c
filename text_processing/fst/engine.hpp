#pragma once
#include <fst/fstlib.h>

#include <optional>
#include <string>

namespace text_processing::fst {

// Runs `input` through a byte-labelled transducer and returns the output string of
// its shortest path, or nothing when the transducer does not accept the input.
std::optional<std::string> rewrite(const ::fst::StdVectorFst& grammar, const std::string& input);

}  // namespace text_processing::fst
