#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane {

// The LuxTTS rule-and-lexicon English grapheme-to-phoneme converter: IPA phonemes in the
// symbol set of the engine's tokenizer. Built once from two resource files (a raw-DEFLATE
// tab-separated lexicon and a JSON file of phrases, homographs, flag sets and letter
// names), then only read: one instance serves any number of threads.
class LuxTtsG2p {
 public:
  // One lexicon entry: the default reading and its variants by context.
  struct Row {
    std::string mid;
    std::optional<std::string> final;  // the word ends its clause
    std::optional<std::string> unstr;  // the weak form
    std::optional<std::string> vowel;  // before a vowel sound
    std::optional<std::string> pause;  // before a break
    std::optional<std::string> start;  // at the start of a clause
    std::optional<std::string> rvar;   // before "ɹ"
  };

  // One multi-word entry.
  struct PhraseEntry {
    std::optional<std::string> mid;
    std::optional<std::string> midcap;  // the first word is capitalised
    std::optional<std::string> final;
    std::optional<std::string> vowel;
    std::optional<std::string> start;
    std::optional<std::string> startcap;
    std::optional<std::string> rvar;
    bool atEndOnly = false;  // the entry's flags hold "$atend"
  };

  using WordSet = std::unordered_set<std::string>;

  // From the library's resource bundle ("luxtts_en_us_lexicon.tsv.zz" and
  // "luxtts_en_us_g2p_aux.json"); `tokenizerFailed` when either is missing.
  static LuxTtsG2p fromBundle();
  // A file that cannot be read and an auxiliary file that is not JSON throw their own
  // errors; every other fault of the contents is `tokenizerFailed`.
  LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL);

  // English text to the phoneme string the tokenizer takes: normalized first.
  std::string phonemize(std::string_view text) const;
  // Text already normalized: words, hyphenated compounds and punctuation cut into
  // clauses, each clause read in context; ", ; :" are followed by a space, ". ! ?" by
  // the next clause directly, and other marks leave no trace.
  std::string phonemizeNormalized(std::string_view text) const;

  // The entry under the word as written (a typographic apostrophe read as "'"), else
  // under its lower-case form.
  const Row* lookup(std::string_view word) const;
  // The form compared with the flag sets: lower case, contractions reduced to their
  // base ("won't" → "will", "didn't" → "did", "they'll" → "will", "we've" → "have",
  // "it's" → "is").
  static std::string flagBase(std::string_view word);

  // A word missing from the lexicon: the lexicon again without a possessive or plural
  // ending (with the matching "s" sound added), all-capital words spelled, mixed-case
  // words read part by part, anything else spelled letter by letter.
  std::string oovPron(std::string_view word) const;
  // The word's letters by name, every one stressed "ˌ" but the last, stressed "ˈ".
  std::string spellLetters(std::string_view word) const;
  // The letter name with its stress marks replaced by `mark` before its first vowel (in
  // front when it has none).
  static std::string letterNameWithStress(std::string_view name, std::string_view mark);
  // The reading with the "s" ending a plural or possessive adds: "ɪz", "s" or "z".
  static std::string suffixS(std::string_view phonemes);
  // The parts of a mixed-case word: "iPhone" → i, Phone; "XMLParser" → XML, Parser.
  static std::vector<std::string> camelParts(std::string_view word);

  const std::unordered_map<std::string, Row>& entries() const { return entries_; }
  const std::unordered_map<std::string, PhraseEntry>& phrases() const { return phrases_; }
  int maxPhraseLength() const { return maxPhraseLength_; }
  const std::unordered_map<std::string, std::unordered_map<std::string, std::string>>& homographs() const {
    return homographs_;
  }
  const WordSet& verbf() const { return verbf_; }
  const WordSet& verbsf() const { return verbsf_; }
  const WordSet& nounf() const { return nounf_; }
  const WordSet& pastf() const { return pastf_; }
  const WordSet& verbextend() const { return verbextend_; }
  const WordSet& pauseWords() const { return pauseWords_; }
  const WordSet& allcapsWords() const { return allcapsWords_; }
  const std::unordered_map<std::string, std::string>& letters() const { return letters_; }

 private:
  // One element of a clause: a word as written, a hyphenated compound's parts, or a
  // fixed reading.
  struct Item {
    enum class Kind { word, hyph, literal } kind;
    std::string text;                // word, literal
    std::vector<std::string> parts;  // hyph
  };
  // The reading context of a word or compound.
  struct Context {
    bool atEnd = false, atStart = false;
    std::optional<std::string> nextFirstPhone;
    bool nextIsBreak = false, stressedAfter = false;
  };

  // One reading per unit (word, compound, literal or phrase) of the clause.
  std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                           const std::vector<bool>& breakBefore) const;
  std::string selectWord(const std::string& word, const std::optional<std::string>& flag, const Context& context) const;
  std::string selectHyph(const std::vector<std::string>& parts, const Context& context) const;
  std::string selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& words,
                           const Context& context) const;
  bool isSpelledAllCaps(const std::string& word) const;
  // The word with every typographic apostrophe (U+2019) written as "'".
  static std::string withPlainApostrophes(std::string_view word);
  void readLexicon(const std::filesystem::path& lexiconURL);
  void readAux(const std::filesystem::path& auxURL);

  std::unordered_map<std::string, Row> entries_;
  std::unordered_map<std::string, PhraseEntry> phrases_;
  int maxPhraseLength_ = 1;
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> homographs_;
  WordSet verbf_, verbsf_, nounf_, pastf_, verbextend_, pauseWords_, allcapsWords_;
  std::unordered_map<std::string, std::string> letters_;
};

}  // namespace corvane
