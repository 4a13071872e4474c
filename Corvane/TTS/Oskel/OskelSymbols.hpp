#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The Oskel symbol table: the pad "_", then the StyleTTS2 front end's punctuation, ASCII
// letters and IPA symbols, each split into single Unicode scalars (178 entries; the
// apostrophe with a combining vertical line below becomes U+0027 and U+0329). An id is a
// position; a scalar that occurs twice (the apostrophe) takes its last position, 176, so
// position 174 is never produced. The table is built once.
namespace corvane::OskelSymbols {

inline constexpr char32_t pad = U'_';

// The 178 scalars in position order.
const std::vector<char32_t>& symbols();
// The id of each scalar of `phonemes`, in order; scalars outside the table are left out.
std::vector<std::int32_t> sequence(std::string_view phonemes);
// A 0 first, then each id followed by a 0: 2n + 1 ids.
std::vector<std::int32_t> intersperse(std::span<const std::int32_t> ids);
// Each symbol as a one-scalar text: the phoneme tokens the English lexicon keeps.
const std::unordered_set<std::string>& allowedTokens();

}  // namespace corvane::OskelSymbols
