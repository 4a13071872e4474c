#pragma once
// The per-language entry functions and the codes that select them.
#include <string>
#include <string_view>

namespace text_processing::fst {

using EntryFunction = std::string (*)(std::string_view text);

// The entry function for a two-letter code ("en", "zh", "ja", "fr", "es", "de",
// "hi", compared byte for byte), or null for any other code.
EntryFunction entryFor(std::string_view code);

// Each language has a header of its own (en.hpp, de.hpp, es.hpp, fr.hpp, hi.hpp, ja.hpp,
// zh.hpp).

}  // namespace text_processing::fst
