#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

// Writes a pinyin syllable in the symbols of the Kokoro Mandarin vocabulary: a bopomofo
// initial, a final symbol (bopomofo for simple finals, a fixed Han character for each
// compound final: zhong1 → ㄓ中1), ㄦ for r-colouring and the tone digit.
namespace corvane::MandarinBopomofoMap {

// Pinyin initial → symbol (b → ㄅ ... s → ㄙ), 21 entries.
const std::unordered_map<std::string, std::string>& initialMap();
// Final in lookup form (yu → v, wei → uei, ...) → symbol, 38 entries.
const std::unordered_map<std::string, std::string>& finalMap();
// The 15 characters that pass unchanged into the phoneme string: ; : , . ! ? / — … " ( ) “ ”
// and the space.
const std::unordered_set<std::string>& allowedPunctuation();

// ni 3 → ㄋㄧ3, xue 2 → ㄒ月2, hua 1 with erhua → ㄏ穵ㄦ1, zhi 0 → ㄓ十. Nothing for an
// empty base or a final outside the table (ng, yo).
std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);

// The pinyin base of a standard bopomofo syllable (no tone mark): ㄒㄧㄥ → xing,
// ㄓ → zhi, ㄩㄝ → yue, ㄋㄩ → nv. Nothing for symbols outside standard bopomofo or an
// order no syllable has.
std::optional<std::string> pinyinOfBopomofo(std::string_view bopomofo);

}  // namespace corvane::MandarinBopomofoMap
