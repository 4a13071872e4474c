#pragma once
// Running one grammar over one text. Include only from C++17 code.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_processing/src/fst/mod.hpp"

namespace text_processing::fst::engine {

// The output of the cheapest path together with, for each output byte, how many
// bytes of the input that path had read before writing it.
struct AlignedOutput {
  std::string text;
  std::vector<std::size_t> inputOffsets;
};

// The output of the cheapest path of `grammar` whose input is exactly the bytes of
// `text`, decoded as UTF-8 with invalid sequences replaced by U+FFFD; nothing when
// no path reads the text (a byte 0 is never read: label 0 is epsilon) or the
// cheapest one writes nothing. Pure and thread-safe.
std::optional<std::string> apply(const Grammar& grammar, std::string_view text);

// `apply` that also reports where in the input each output byte was written.
std::optional<AlignedOutput> applyAligned(const Grammar& grammar, std::string_view text);

}  // namespace text_processing::fst::engine
