/*
 * Converts between pinyin and bopomofo-based symbols with fixed tables. encode rewrites a syllable
 * to a lookup form, splits off the initial, adjusts the spelling of the final and joins the two
 * symbols with the erhua mark and the tone digit. pinyinOfBopomofo goes the other way for standard
 * bopomofo and yields ordinary spelling such as xue or nv. Both share kInitials, and both return
 * nothing for a final or rhyme they can't find.
 */
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinBopomofoMap.hpp"

#include <array>
#include <utility>
#include <vector>

namespace corvane::MandarinBopomofoMap {

namespace {

// Initials in matching order: the two-letter ones first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kInitials = {{
    {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"},
    {"d", "ㄉ"},  {"t", "ㄊ"},  {"n", "ㄋ"},  {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"},
    {"j", "ㄐ"},  {"q", "ㄑ"},  {"x", "ㄒ"},  {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
}};

// Keys are lookup forms, not plain spelling: v is ü, and ii and iii are the i of zi and of zhi,
// made by sibilantIFix.
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kFinals = {{
    {"a", "ㄚ"},    {"o", "ㄛ"},   {"e", "ㄜ"},   {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},  {"ao", "ㄠ"},
    {"ou", "ㄡ"},   {"an", "ㄢ"},  {"en", "ㄣ"},  {"ang", "ㄤ"},  {"eng", "ㄥ"},  {"er", "ㄦ"},  {"i", "ㄧ"},
    {"u", "ㄨ"},    {"v", "ㄩ"},   {"ii", "ㄭ"},  {"iii", "十"},  {"ve", "月"},   {"ia", "压"},  {"ian", "言"},
    {"iang", "阳"}, {"iao", "要"}, {"in", "阴"},  {"ing", "应"},  {"iong", "用"}, {"iou", "又"}, {"ong", "中"},
    {"ua", "穵"},   {"uai", "外"}, {"uan", "万"}, {"uang", "王"}, {"uei", "为"},  {"uen", "文"}, {"ueng", "瓮"},
    {"uo", "我"},   {"van", "元"}, {"vn", "云"},
}};

// Syllables written with y or w, which kInitials lacks, and their bare finals. The whole syllable
// is matched, so yuan gives van.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kWholeSyllables = {{
    {"yi", "i"},      {"ya", "ia"},     {"ye", "ie"},    {"yao", "iao"},   {"you", "iou"}, {"yan", "ian"},
    {"yin", "in"},    {"yang", "iang"}, {"ying", "ing"}, {"yong", "iong"}, {"wu", "u"},    {"wa", "ua"},
    {"wo", "uo"},     {"wai", "uai"},   {"wei", "uei"},  {"wan", "uan"},   {"wen", "uen"}, {"wang", "uang"},
    {"weng", "ueng"}, {"yu", "v"},      {"yue", "ve"},   {"yuan", "van"},  {"yun", "vn"},
}};

std::string_view normalizePinyinForLookup(std::string_view syllable) {
  for (const auto& [written, lookup] : kWholeSyllables) {
    if (written == syllable) return lookup;
  }
  return syllable;
}

// Tells three sounds of the letter i apart by the initial: zi gives ii, zhi and ri give iii, ji
// keeps i. Longer finals such as in are left alone.
std::string sibilantIFix(std::string_view initial, std::string final) {
  if (final != "i") return final;
  if (initial == "z" || initial == "c" || initial == "s") return "ii";
  if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") return "iii";
  return final;
}

}  // namespace

const std::unordered_map<std::string, std::string>& initialMap() {
  // Built on the first call and then shared; C++ makes this initialization thread-safe.
  static const std::unordered_map<std::string, std::string> map = [] {
    std::unordered_map<std::string, std::string> made;
    for (const auto& [pinyin, symbol] : kInitials) made.emplace(pinyin, symbol);
    return made;
  }();
  return map;
}

const std::unordered_map<std::string, std::string>& finalMap() {
  static const std::unordered_map<std::string, std::string> map = [] {
    std::unordered_map<std::string, std::string> made;
    for (const auto& [pinyin, symbol] : kFinals) made.emplace(pinyin, symbol);
    return made;
  }();
  return map;
}

const std::unordered_set<std::string>& allowedPunctuation() {
  static const std::unordered_set<std::string> set = {";", ":",  ",", ".", "!", "?", "/", "\u2014",
                                                      "…", "\"", "(", ")", "“", "”", " "};
  return set;
}

std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua) {
  if (syllable.empty()) return std::nullopt;
  const std::string_view lookup = normalizePinyinForLookup(syllable);
  std::string_view initial;
  for (const auto& [pinyin, symbol] : kInitials) {
    // The first hit wins, so zh has to be tried before z; otherwise zhang would leave hang as its
    // final.
    if (lookup.starts_with(pinyin)) {
      initial = pinyin;
      break;
    }
  }
  std::string final = sibilantIFix(initial, std::string(lookup.substr(initial.size())));
  // After j, q and x a written u is ü: juan gets van, jun gets vn. This has to come before the un
  // step below, which would give jun the final uen.
  if ((initial == "j" || initial == "q" || initial == "x") && final.starts_with('u')) final[0] = 'v';
  std::string out;
  if (!initial.empty()) {
    // Short spellings get their full finals: gui has uei, lun has uen, liu has iou.
    if (final == "ui") final = "uei";
    if (final == "un") final = "uen";
    if (final == "iu") final = "iou";
    out += initialMap().at(std::string(initial));
  }
  if (!final.empty()) {
    const auto found = finalMap().find(final);
    // An unknown final fails the whole syllable instead of leaving a lone initial: ng splits into
    // n and g, and g is no final.
    if (found == finalMap().end()) return std::nullopt;
    out += found->second;
  }
  if (erhua) out += "ㄦ";
  // A tone outside 1 to 5 adds no digit, but the syllable is still encoded.
  if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
  if (out.empty()) return std::nullopt;
  return out;
}

// Takes off the initial, then compares the rest with whole rhymes, so misplaced symbols match
// nothing. ㄓㄨㄥ leaves ㄨㄥ, which is ong after an initial and gives zhong; ㄨㄥ alone is weng.
std::optional<std::string> pinyinOfBopomofo(std::string_view bopomofo) {
  std::string_view initial;
  for (const auto& [pinyin, symbol] : kInitials) {
    if (bopomofo.starts_with(symbol)) {
      initial = pinyin;
      bopomofo.remove_prefix(symbol.size());
      break;
    }
  }
  // The rhyme in bopomofo → its spelling after an initial and standing alone.
  struct Rhyme {
    std::string_view symbols, afterInitial, alone;
  };
  static constexpr std::array<Rhyme, 36> kRhymes = {{
      {"ㄚ", "a", "a"},       {"ㄛ", "o", "o"},         {"ㄜ", "e", "e"},         {"ㄝ", "e", "e"},
      {"ㄞ", "ai", "ai"},     {"ㄟ", "ei", "ei"},       {"ㄠ", "ao", "ao"},       {"ㄡ", "ou", "ou"},
      {"ㄢ", "an", "an"},     {"ㄣ", "en", "en"},       {"ㄤ", "ang", "ang"},     {"ㄥ", "eng", "eng"},
      {"ㄦ", "er", "er"},     {"ㄧ", "i", "yi"},        {"ㄧㄚ", "ia", "ya"},     {"ㄧㄛ", "io", "yo"},
      {"ㄧㄝ", "ie", "ye"},   {"ㄧㄠ", "iao", "yao"},   {"ㄧㄡ", "iu", "you"},    {"ㄧㄢ", "ian", "yan"},
      {"ㄧㄣ", "in", "yin"},  {"ㄧㄤ", "iang", "yang"}, {"ㄧㄥ", "ing", "ying"},  {"ㄨ", "u", "wu"},
      {"ㄨㄚ", "ua", "wa"},   {"ㄨㄛ", "uo", "wo"},     {"ㄨㄞ", "uai", "wai"},   {"ㄨㄟ", "ui", "wei"},
      {"ㄨㄢ", "uan", "wan"}, {"ㄨㄣ", "un", "wen"},    {"ㄨㄤ", "uang", "wang"}, {"ㄨㄥ", "ong", "weng"},
      {"ㄩ", "v", "yu"},      {"ㄩㄝ", "ve", "yue"},    {"ㄩㄢ", "van", "yuan"},  {"ㄩㄣ", "vn", "yun"},
  }};
  if (bopomofo.empty()) {
    // A bare initial: the apical vowel (ㄓ zhi, ㄙ si); other initials never stand alone.
    static const std::unordered_set<std::string_view> kApical = {"zh", "ch", "sh", "r", "z", "c", "s"};
    if (kApical.contains(initial)) return std::string(initial) + "i";
    return std::nullopt;
  }
  // ㄒㄩㄥ gives xiong and ㄩㄥ alone yong; kRhymes has no entry for this rhyme.
  if (bopomofo == "ㄩㄥ") return initial.empty() ? std::optional<std::string>("yong") : std::string(initial) + "iong";
  for (const Rhyme& rhyme : kRhymes) {
    if (rhyme.symbols != bopomofo) continue;
    if (initial.empty()) return std::string(rhyme.alone);
    std::string_view spelled = rhyme.afterInitial;
    // After j, q and x the ü is written u (ju, que, xuan, jun).
    if ((initial == "j" || initial == "q" || initial == "x") && spelled.starts_with('v')) {
      return std::string(initial) + "u" + std::string(spelled.substr(1));
    }
    // Other initials keep the v, so ㄋㄩ gives nv and stays distinct from ㄋㄨ, nu.
    return std::string(initial) + std::string(spelled);
  }
  return std::nullopt;
}

}  // namespace corvane::MandarinBopomofoMap
