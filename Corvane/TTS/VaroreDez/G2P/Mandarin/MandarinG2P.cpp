/*
 * Turns Mandarin text into a phoneme string in the Kokoro symbols. phonemize writes out numbers,
 * unifies punctuation and splits the text into characters, which Segmenter turns into an ordered
 * list of syllable and verbatim segments. Single characters with several readings are noted as
 * targets, and if there is a model, applyPolyphoneDecisions replaces their readings in place
 * before output starts. phonemize then gathers syllables up to the next verbatim segment, and
 * flushPending applies erhua, then sandhi, then the symbol map. Positions index the one characters
 * vector throughout, so it must not change during a call.
 */
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinG2P.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"

namespace corvane {

namespace {

using MandarinPinyinNormalizer::Syllable;

const AppLogger& mandarinLogger() {
  static const AppLogger logger("MandarinG2P");
  return logger;
}

// A syllable on its way to the output, with the position of the character it was read
// from (none for the user lexicon's syllables).
struct PendingSyllable {
  Syllable syllable;
  std::ptrdiff_t position = -1;
};

// What segmentation hands to the output: syllables to pass through erhua, sandhi and the
// symbols, or text copied as it is (punctuation, literal text, the lexicon's symbols).
struct MandarinSegment {
  std::vector<PendingSyllable> syllables;
  std::string verbatim;
  bool isVerbatim = false;
};

// Points to a segment that holds the one syllable of a single character with several readings. It
// is an index because segments keeps growing, which can invalidate pointers into it.
struct PolyphoneTarget {
  std::size_t segmentIndex;
  int position;
};

// Maps Chinese punctuation to marks in allowedPunctuation, cuts runs of white space to one space
// and drops them at both ends. Blank text thus becomes empty, which phonemize rejects.
std::string normalizeText(std::string_view text) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kPunctuation = {
      {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"},
      {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "“"}, {"『", "“"}, {"」", "”"}, {"』", "”"}};
  std::string out;
  bool inWhitespace = false;
  for (int32_t at = 0; at < static_cast<int32_t>(text.size());) {
    const int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    const std::string_view character =
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      if (!inWhitespace && !out.empty()) out += ' ';
      inWhitespace = true;
      continue;
    }
    inWhitespace = false;
    const auto mapped = std::find_if(kPunctuation.begin(), kPunctuation.end(),
                                     [&](const auto& entry) { return entry.first == character; });
    out.append(mapped == kPunctuation.end() ? character : mapped->second);
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n' || out.back() == '\r')) {
    out.pop_back();
  }
  return out;
}

bool isDigitCharacter(const std::string& character) {
  static const std::unordered_set<std::string> kDigits = {"零", "〇", "一", "二", "三", "四",
                                                          "五", "六", "七", "八", "九"};
  return kDigits.contains(character);
}

// Whether the 一 at `position` is read as a number rather than a word: inside a run of
// digits (二零一九, 一九八四), as the ones digit after 十 (十一月), as an ordinal (第一), or as
// a decimal digit (三点一). Such a 一 keeps its first tone.
bool isNumeralYi(const std::vector<std::string>& characters, std::ptrdiff_t position) {
  if (position < 0 || characters[static_cast<std::size_t>(position)] != "一") return false;
  const auto at = [&](std::ptrdiff_t i) -> const std::string* {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(characters.size()) ? &characters[static_cast<std::size_t>(i)]
                                                                        : nullptr;
  };
  const std::string* previous = at(position - 1);
  const std::string* next = at(position + 1);
  const std::string* beforePrevious = at(position - 2);
  if ((previous && isDigitCharacter(*previous)) || (next && isDigitCharacter(*next))) return true;
  if (previous && (*previous == "十" || *previous == "第")) return true;
  // After 点 the 一 counts only with a digit or 十 two places back: 三点一 and 十点一 do, 快点一 doesn't.
  return previous && *previous == "点" && beforePrevious &&
         (isDigitCharacter(*beforePrevious) || *beforePrevious == "十");
}

// Whether the "er" at `position` is the 儿 ending rather than a syllable of its own (二, 而,
// 耳). The user lexicon's "er" syllables carry no character: there tones 3 and 4 say numeral.
bool isRColourEnding(const std::vector<std::string>& characters, const PendingSyllable& pending) {
  if (pending.position < 0) return pending.syllable.tone != 3 && pending.syllable.tone != 4;
  const std::string& character = characters[static_cast<std::size_t>(pending.position)];
  return character == "儿" || character == "兒";
}

// Walks the characters from left to right and gives each position to the first rule that fits:
// punctuation or ASCII, a user lexicon word, a dictionary phrase, and otherwise the Hanzi run.
// literal_ and run_ buffer what is not yet in segments, so a rule that appends a segment has to
// flush them first or the output would be out of order. Call run once, then read segments and
// targets.
class Segmenter {
 public:
  Segmenter(const MandarinG2P& g2p, const std::vector<std::string>& characters) : g2p_(g2p), characters_(characters) {}

  void run() {
    const auto& punctuation = MandarinBopomofoMap::allowedPunctuation();
    const std::size_t maxLength = static_cast<std::size_t>(std::max(g2p_.dict().maxPhraseCharCount(), 2));
    for (std::size_t i = 0; i < characters_.size();) {
      const std::string& character = characters_[i];
      if (punctuation.contains(character) || StringUtils::firstScalar(character) < 0x80) {
        flushHanziRun();
        if (punctuation.contains(character)) {
          // Each mark becomes its own segment, while other ASCII gathers in literal_, so OK stays
          // one piece.
          flushLiteral();
          appendVerbatim(character);
        } else {
          literal_ += character;
        }
        ++i;
        continue;
      }
      // Asked before the dictionary, so a user's word wins even over a longer phrase starting at
      // the same character.
      if (const auto hit = g2p_.customLexicon().longestMatch(characters_, i)) {
        flushHanziRun();
        flushLiteral();
        emitLexiconHit(*hit->tokens);
        i += hit->length;
        continue;
      }
      if (const std::size_t length = phraseAt(i, maxLength)) {
        flushHanziRun();
        flushLiteral();
        appendReadings(g2p_.dict().phrases().at(joined(i, length)), i);
        i += length;
        continue;
      }
      // The run gathers characters at which neither a lexicon word nor a phrase starts. runStart_
      // is the position of its first character and means nothing while the run is empty.
      if (run_.empty()) runStart_ = i;
      run_.push_back(character);
      ++i;
    }
    flushHanziRun();
    flushLiteral();
  }

  std::vector<MandarinSegment> segments;
  std::vector<PolyphoneTarget> targets;

 private:
  std::string joined(std::size_t start, std::size_t length) const {
    std::string text;
    for (std::size_t k = 0; k < length; ++k) text += characters_[start + k];
    return text;
  }

  // The length of the longest phrase starting at `start` (two characters or more), or 0.
  std::size_t phraseAt(std::size_t start, std::size_t maxLength) const {
    const std::size_t remaining = characters_.size() - start;
    if (remaining < 2) return 0;
    const std::size_t longest = std::min(remaining, maxLength);
    std::string key = joined(start, longest);
    for (std::size_t length = longest; length >= 2; --length) {
      if (g2p_.dict().phrases().contains(key)) return length;
      // Drops the last character by its byte size, so a phrase of three characters is tried before
      // one of two.
      key.resize(key.size() - characters_[start + length - 1].size());
    }
    return 0;
  }

  void appendVerbatim(std::string text) {
    MandarinSegment segment;
    segment.verbatim = std::move(text);
    segment.isVerbatim = true;
    segments.push_back(std::move(segment));
  }

  // One reading per character from `firstPosition` on.
  void appendReadings(const std::vector<std::string>& readings, std::size_t firstPosition) {
    MandarinSegment segment;
    for (std::size_t k = 0; k < readings.size(); ++k) {
      const std::size_t position = firstPosition + k;
      // A reading beyond the last character gets -1 instead of a position past the end, which
      // isNumeralYi and isRColourEnding would use as an index.
      segment.syllables.push_back({MandarinPinyinNormalizer::normalize(readings[k]),
                                   position < characters_.size() ? static_cast<std::ptrdiff_t>(position) : -1});
    }
    segments.push_back(std::move(segment));
  }

  void flushLiteral() {
    if (literal_.empty()) return;
    appendVerbatim(std::exchange(literal_, {}));
  }

  void flushHanziRun() {
    if (run_.empty()) return;
    // literal_ can only hold text from before the run, because run() flushes the run before it
    // adds to literal_. For "A好" the A therefore goes out first.
    flushLiteral();
    std::vector<std::string> words;
    if (const MandarinJiebaHmm* segmenter = g2p_.jiebaHmm()) {
      words = segmenter->segment(run_);
    } else {
      words = run_;
    }
    // Each word's position comes from adding up the lengths before it, so the words must cover the
    // run in order without gaps. A run starting at 4 and cut into words of 2 and 1 characters has
    // them at 4 and 6.
    std::size_t position = runStart_;
    for (const std::string& word : words) {
      const std::size_t length = StringUtils::characters(word).size();
      if (length >= 2) {
        if (const auto phrase = g2p_.dict().phrases().find(word); phrase != g2p_.dict().phrases().end()) {
          appendReadings(phrase->second, position);
          position += length;
          continue;
        }
      }
      for (std::size_t k = 0; k < length; ++k, ++position) readSingle(position);
    }
    run_.clear();
  }

  void readSingle(std::size_t position) {
    const std::string& character = characters_[position];
    const UChar32 scalar = StringUtils::firstScalar(character);
    const auto found =
        scalar < 0 ? g2p_.dict().singles().end() : g2p_.dict().singles().find(static_cast<std::uint32_t>(scalar));
    // A character without a reading is copied to the output, which also splits the syllables
    // around it into separate sandhi groups.
    if (found == g2p_.dict().singles().end() || found->second.empty()) {
      appendVerbatim(character);
      return;
    }
    // segments.size() is the index the next line fills, so the target has to be recorded first.
    // The first reading stands unless the model decides otherwise.
    if (found->second.size() > 1) targets.push_back({segments.size(), static_cast<int>(position)});
    appendReadings({found->second.front()}, position);
  }

  // Alternates between two buffers and flushes one before filling the other, so at most one holds
  // something and token order is kept. ka3 la1 @ㄡ1ㄎㄟ1 gives a segment with two syllables, then the
  // verbatim ㄡ1ㄎㄟ1. These syllables get position -1, as tokens need not match characters one to
  // one.
  void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens) {
    std::string symbols;
    MandarinSegment syllables;
    for (const auto& token : tokens) {
      if (const auto* text = std::get_if<MandarinCustomLexicon::BopomofoText>(&token)) {
        if (!syllables.syllables.empty()) segments.push_back(std::exchange(syllables, {}));
        symbols += text->text;
      } else {
        if (!symbols.empty()) appendVerbatim(std::exchange(symbols, {}));
        syllables.syllables.push_back({std::get<Syllable>(token), -1});
      }
    }
    if (!syllables.syllables.empty()) segments.push_back(std::move(syllables));
    if (!symbols.empty()) appendVerbatim(std::move(symbols));
  }

  const MandarinG2P& g2p_;
  const std::vector<std::string>& characters_;
  std::string literal_;
  std::vector<std::string> run_;
  std::size_t runStart_ = 0;
};

// Erhua, sandhi and the symbols over the syllables between two verbatim segments.
void flushPending(std::vector<PendingSyllable>& pending, const std::vector<std::string>& characters, std::string& out) {
  if (pending.empty()) return;
  std::vector<Syllable> syllables;
  // std::vector<bool> packs its bits and can't back a span of bool, so a plain array is used.
  const auto mayMerge = std::make_unique<bool[]>(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    syllables.push_back(pending[i].syllable);
    mayMerge[i] = isRColourEnding(characters, pending[i]);
  }
  // origins leads from a syllable after the merge back to its entry in pending. If 花儿一 merges to
  // two syllables, 一 is number 1 in syllables but still 2 in pending, and its position must come
  // from there.
  const std::vector<std::size_t> origins =
      MandarinErhua::merge(syllables, std::span<const bool>(mayMerge.get(), pending.size()));
  const auto keepsYiTone = std::make_unique<bool[]>(syllables.size());
  for (std::size_t i = 0; i < syllables.size(); ++i)
    keepsYiTone[i] = isNumeralYi(characters, pending[origins[i]].position);
  // Sandhi has to follow the merge, since keepsYiTone is sized and indexed by the merged list.
  MandarinToneSandhi::apply(syllables, std::span<const bool>(keepsYiTone.get(), syllables.size()));
  for (const Syllable& syllable : syllables) {
    if (const auto symbols = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua)) {
      out += *symbols;
    } else {
      // The other syllables still go out; if the whole output stays empty, phonemize throws.
      mandarinLogger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                               std::to_string(syllable.tone) + "'");
    }
  }
  pending.clear();
}

// The polyphone model's label (bopomofo with a tone mark) as a syllable of the pipeline:
// ㄒㄧㄥˊ → xing 2. Nothing for a label outside standard bopomofo.
std::optional<Syllable> syllableOfLabel(const std::string& label) {
  const std::string digitForm = MandarinPolyphoneCatalog::toneDigitForm(label);
  if (digitForm.empty()) return std::nullopt;
  // The last byte should be the tone digit; another byte gives a number outside 1 to 5 and is
  // refused below.
  const int tone = digitForm.back() - '0';
  const auto pinyin =
      MandarinBopomofoMap::pinyinOfBopomofo(std::string_view(digitForm).substr(0, digitForm.size() - 1));
  if (!pinyin || tone < 1 || tone > 5) return std::nullopt;
  return Syllable{*pinyin, tone, false};
}

void applyPolyphoneDecisions(MandarinG2pwModel& g2pw, const std::vector<std::string>& characters,
                             const std::vector<PolyphoneTarget>& targets, std::vector<MandarinSegment>& segments) {
  std::vector<int> positions;
  for (const auto& target : targets) positions.push_back(target.position);
  std::map<int, std::string> decisions;
  try {
    // One call covers all targets. If it throws, the dictionary readings stay in place and
    // phonemize goes on.
    decisions = g2pw.disambiguate(characters, positions);
  } catch (const std::exception& error) {
    mandarinLogger().warning(std::string("g2pW disambiguation failed (") + error.what() +
                             ") \u2014 falling back to dict pick");
    return;
  }
  for (const auto& target : targets) {
    const auto decision = decisions.find(target.position);
    if (decision == decisions.end()) continue;
    // The decision joins the other syllables, so 不 and 一 still take their sandhi.
    if (const auto syllable = syllableOfLabel(decision->second)) {
      // Only the syllable is replaced; its position stays, so isNumeralYi still finds the
      // character. front() exists because a target's segment was made from one reading.
      segments[target.segmentIndex].syllables.front().syllable = *syllable;
    } else {
      mandarinLogger().warning("g2pW label '" + decision->second + "' is no bopomofo syllable; keeping the dict pick");
    }
  }
}

}  // namespace

// jiebaHmm and g2pw may be null: runs are then read character by character, and polyphones keep
// their first reading.
MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict,
                         std::shared_ptr<const MandarinJiebaHmm> jiebaHmm, std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)), jiebaHmm_(std::move(jiebaHmm)), g2pw_(std::move(g2pw)) {}

MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)), customLexicon_(std::move(customLexicon)) {}

std::string MandarinG2P::phonemize(std::string_view text) const {
  const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
  if (normalized.empty()) throw VaroreDezError::inputProcessingFailed("(empty input)");
  const std::vector<std::string> characters = StringUtils::characters(normalized);
  Segmenter segmenter(*this, characters);
  segmenter.run();
  if (g2pw_ && !segmenter.targets.empty())
    applyPolyphoneDecisions(*g2pw_, characters, segmenter.targets, segmenter.segments);

  std::string out;
  std::vector<PendingSyllable> pending;
  // Syllables gather across segments, so sandhi sees neighbours from different words: 不 and 是,
  // read singly, still meet in one flushPending call. A verbatim segment, even a space, ends the
  // group.
  for (MandarinSegment& segment : segmenter.segments) {
    if (segment.isVerbatim) {
      flushPending(pending, characters, out);
      out += segment.verbatim;
    } else {
      pending.insert(pending.end(), segment.syllables.begin(), segment.syllables.end());
    }
  }
  // Text that ends in syllables has no verbatim segment after them to trigger the flush.
  flushPending(pending, characters, out);
  // Reached when the syllables were all dropped as untranslatable and there was no verbatim text.
  if (out.empty()) {
    throw VaroreDezError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" + std::string(text) +
                                                "'");
  }
  return out;
}

bool MandarinG2P::looksLikeHanzi(std::string_view text) {
  for (int32_t at = 0; at < static_cast<int32_t>(text.size());) {
    UChar32 c = 0;
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    // The ranges cover CJK ideograph blocks, and U+3007 is 〇, which lies outside them. One hit is
    // enough, so mixed text counts, and so do Japanese kanji. Malformed bytes give a negative c
    // and match nothing.
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007) {
      return true;
    }
  }
  return false;
}

}  // namespace corvane
