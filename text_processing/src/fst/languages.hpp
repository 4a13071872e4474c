#pragma once
// The per-language entry functions and the codes that select them.
#include <string>
#include <string_view>

namespace text_processing::fst {

using EntryFunction = std::string (*)(std::string_view text);

// The entry function for a two-letter code ("en", "zh", "ja", "fr", "es", "de",
// "hi", compared byte for byte), or null for any other code.
EntryFunction entryFor(std::string_view code);

// The languages whose grammars do not ship yet classify nothing, so their texts come
// back unchanged. The others have a header of their own (en.hpp, de.hpp, es.hpp, fr.hpp, hi.hpp, zh.hpp).
namespace ja {
std::string normalize(std::string_view text);
}

}  // namespace text_processing::fst
