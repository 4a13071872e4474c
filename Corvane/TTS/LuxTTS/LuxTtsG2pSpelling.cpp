// Words the lexicon lacks, and spelling by letter names.
#include <algorithm>
#include <array>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsG2p.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsG2pCharacters.hpp"

namespace corvane {

namespace Chars = LuxTtsG2pCharacters;

// Tries the lexicon again without a possessive or plural ending, then spells all-capital words,
// then splits at capitals and reads each part. The lexicon comes first, so "CATS" is read as "cat"
// plus its ending when "cat" has an entry, and is spelled only when it has none.
std::string LuxTtsG2p::oovPron(std::string_view word) const {
  const std::string w = withPlainApostrophes(IcuStrings::lowercased(word));
  for (const std::string_view ending : {"'s", "s'"}) {
    if (!w.ends_with(ending)) continue;
    if (const Row* row = lookup(std::string_view(w).substr(0, w.size() - ending.size()))) return suffixS(row->mid);
  }
  if (w.ends_with('s')) {
    if (const Row* row = lookup(std::string_view(w).substr(0, w.size() - 1))) return suffixS(row->mid);
  }
  // Both apostrophe forms are checked because this looks at the word as given, not at the
  // normalized copy.
  const bool hasApostrophe = word.find('\'') != std::string_view::npos || word.find("\u2019") != std::string_view::npos;
  if (StringUtils::characterCount(word) > 1 && IcuStrings::uppercased(word) == word && !hasApostrophe) {
    return spellLetters(word);
  }
  const std::vector<std::string> parts = camelParts(word);
  // This also bounds the recursion below: with two or more non-empty parts, each part is shorter
  // than the word. "iPhone" gives "i", read as a letter name, and "Phone", which is looked up.
  if (parts.size() < 2) return spellLetters(word);
  std::string reading;
  for (const std::string& part : parts) {
    if (!reading.empty()) reading += ' ';
    const std::vector<std::string> characters = StringUtils::characters(part);
    if (characters.size() == 1 && Chars::isLetter(characters[0])) {
      const auto name = letters_.find(IcuStrings::lowercased(part));
      reading += letterNameWithStress(name == letters_.end() ? "" : name->second, "ˈ");
    } else if (const Row* row = lookup(part)) {
      reading += row->mid;
    } else {
      reading += oovPron(part);
    }
  }
  return reading;
}

// Non-letters are dropped before the loop, so the main stress falls on the last real letter: in
// "GPU" the G and P get "ˌ" and the U gets "ˈ". The names are joined without spaces, and a word
// with no letters gives an empty string.
std::string LuxTtsG2p::spellLetters(std::string_view word) const {
  std::vector<std::string> wordLetters;
  for (const std::string& character : StringUtils::characters(IcuStrings::lowercased(word))) {
    if (Chars::isLetter(character)) wordLetters.push_back(character);
  }
  std::string reading;
  for (std::size_t k = 0; k < wordLetters.size(); ++k) {
    const auto name = letters_.find(wordLetters[k]);
    // A letter without a known name still adds its bare stress mark.
    reading +=
        letterNameWithStress(name == letters_.end() ? "" : name->second, k + 1 == wordLetters.size() ? "ˈ" : "ˌ");
  }
  return reading;
}

// Replaces whatever stress the name carries with the one mark given, set right before the first
// vowel, or at the front when there is no vowel.
std::string LuxTtsG2p::letterNameWithStress(std::string_view name, std::string_view mark) {
  std::vector<std::string> characters = StringUtils::characters(name);
  std::erase_if(characters, [](const std::string& character) { return Chars::isOneOf(character, Chars::stressMarks); });
  const auto vowel = std::find_if(characters.begin(), characters.end(), [](const std::string& character) {
    return Chars::isOneOf(character, Chars::vowelScalars);
  });
  characters.insert(vowel == characters.end() ? characters.begin() : vowel, std::string(mark));
  std::string result;
  for (const std::string& character : characters) result += character;
  return result;
}

// The sibilant test runs first, so a sound in both sets takes "ɪz"; a sound in neither takes "z".
// Empty input returns early because back() needs an element.
std::string LuxTtsG2p::suffixS(std::string_view phonemes) {
  const std::vector<std::string> characters = StringUtils::characters(phonemes);
  if (characters.empty()) return std::string(phonemes);
  if (Chars::isOneOf(characters.back(), Chars::sibilant)) return std::string(phonemes) + "ɪz";
  if (Chars::isOneOf(characters.back(), Chars::voiceless)) return std::string(phonemes) + "s";
  return std::string(phonemes) + "z";
}

std::vector<std::string> LuxTtsG2p::camelParts(std::string_view word) {
  const std::vector<std::string> characters = StringUtils::characters(word);
  const std::size_t n = characters.size();
  const auto continuesPart = [&](std::size_t i) { return Chars::isLower(characters[i]) || characters[i] == "'"; };
  std::vector<std::string> parts;
  std::string current;
  std::size_t i = 0;
  while (i < n) {
    if (Chars::isUpper(characters[i])) {
      std::string run;
      std::size_t runLength = 0;
      for (; i < n && Chars::isUpper(characters[i]); ++i, ++runLength) run += characters[i];
      if (i < n && continuesPart(i)) {
        // The run's last capital begins the next word: "XMLParser" → XML, Parser.
        const std::size_t lastStart = run.size() - characters[i - 1].size();
        if (runLength > 1) parts.push_back(run.substr(0, lastStart));
        current = run.substr(lastStart);
      } else {
        parts.push_back(run);
        continue;
      }
    }
    // Takes one character whatever its kind, so the loop always advances. A digit can thus open a
    // part: "A2b" gives "A" and "2b".
    current += characters[i++];
    while (i < n && continuesPart(i)) current += characters[i++];
    parts.push_back(std::move(current));
    // The string was moved from, and the next part appends to it, so it must be emptied
    // explicitly.
    current.clear();
  }
  std::erase_if(parts, [](const std::string& part) { return part.empty(); });
  return parts;
}

}  // namespace corvane
