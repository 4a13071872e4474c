/*
 * Maps phoneme characters to the integer ids the models take. An id is a character's position in
 * one table, made of the pad followed by the punctuation, letter and IPA blocks; the reverse
 * dictionary is built from that table on first use, and encoding looks characters up in it.
 */
#include "Corvane/TTS/StyleTTS2/Tokenizer/StyleTTS2TextCleaner.hpp"

#include "Corvane/Shared/StringUtils.hpp"

namespace corvane::StyleTTS2TextCleaner {

// Order matters in all three blocks: ";" is 1, the closing space 16, "A" 17 and "a" 43. Inserting
// or moving a character shifts every id after it.
std::string_view punctuation() { return ";:,.!?¡¿—…\"«»“” "; }

std::string_view letters() { return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"; }

std::string_view ipaLetters() {
  return "ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞"
         "↓↑→↗↘'\u0329'ᵻ";
}

const std::vector<std::string>& symbols() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> all{std::string(padSymbol)};
    for (std::string_view block : {punctuation(), letters(), ipaLetters()}) {
      for (std::string& character : StringUtils::characters(block)) all.push_back(std::move(character));
    }
    return all;
  }();
  return table;
}

const std::unordered_map<std::string, std::int32_t>& dictionary() {
  static const std::unordered_map<std::string, std::int32_t> table = [] {
    std::unordered_map<std::string, std::int32_t> ids;
    const std::vector<std::string>& all = symbols();
    // A character listed twice ends up with its later id, since each assignment overwrites the one
    // before.
    for (std::size_t id = 0; id < all.size(); ++id) ids[all[id]] = static_cast<std::int32_t>(id);
    return ids;
  }();
  return table;
}

std::size_t vocabularySize() { return symbols().size(); }

std::vector<std::int32_t> encode(std::string_view phonemes, bool prependPad) {
  const std::vector<std::string> characters = StringUtils::characters(phonemes);
  std::vector<std::int32_t> ids;
  ids.reserve(characters.size() + (prependPad ? 1 : 0));
  if (prependPad) ids.push_back(0);
  const auto& table = dictionary();
  for (const std::string& character : characters) {
    // Characters without an id are dropped silently, so the result can be shorter than the input:
    // "a5" with the pad gives 0, 43.
    if (const auto found = table.find(character); found != table.end()) ids.push_back(found->second);
  }
  return ids;
}

}  // namespace corvane::StyleTTS2TextCleaner
