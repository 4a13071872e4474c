// One clause read in context: lexicon phrases, homographs chosen by the function words
// before them, pauses, and each reading chosen by what follows it.
#include <algorithm>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsG2p.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsG2pCharacters.hpp"

namespace corvane {

namespace Chars = LuxTtsG2pCharacters;

namespace {

// Expectations raised by function words, each counting the words for which it holds.
struct Counters {
  // Zero means no expectation. phonemizeClause sets these at a function word and counts them down
  // item by item.
  int verb = 0, verbS = 0, noun = 0, past = 0;

  // Tested in order of precedence. `verbS` speaks only for words ending in "s"; for others the
  // past and noun expectations still get their turn.
  std::optional<std::string> homographKey(const std::string& token) const {
    if (verb > 0) return "verb";
    if (verbS > 0 && IcuStrings::lowercased(token).ends_with('s')) return "verb";
    if (past > 0) return "past";
    if (noun > 0) return "noun";
    return std::nullopt;
  }
};

// Skips leading stress marks, so "ˈæpəl" gives "æ". A reading that is empty or holds only marks
// gives no value.
std::optional<std::string> firstPhone(const std::string& reading) {
  for (const std::string& character : StringUtils::characters(reading)) {
    if (!Chars::isOneOf(character, Chars::stressMarks)) return character;
  }
  return std::nullopt;
}

bool isVowel(const std::optional<std::string>& phone) { return phone && Chars::isOneOf(*phone, Chars::vowelScalars); }

// Removes a whole grapheme cluster, so a multi-byte phoneme is never cut in the middle.
std::string withoutLastCharacter(const std::string& text) {
  const std::vector<std::string> characters = StringUtils::characters(text);
  return characters.empty() ? text : text.substr(0, text.size() - characters.back().size());
}

// The weak form, kept linked to a following vowel the way the full form is.
std::string weakForm(const LuxTtsG2p::Row& row, bool beforeVowel) {
  // The caller must have checked that the row has a weak form.
  const std::string& unstr = *row.unstr;
  if (!row.vowel || !beforeVowel) return unstr;
  const std::vector<std::string> midCharacters = StringUtils::characters(row.mid);
  if (midCharacters.empty()) return unstr;
  const std::string& last = midCharacters.back();
  // The full form links by adding "ɹ", so the weak one does too if it ends alike: mid "hɪə", vowel
  // "hɪəɹ" and weak "hə" give "həɹ".
  if (*row.vowel == row.mid + "ɹ" && unstr.ends_with(last)) return unstr + "ɹ";
  // The full form links by turning its last sound into "ɾ": mid "ðæt", vowel "ðæɾ" and weak "ðət"
  // give "ðəɾ".
  if (*row.vowel == withoutLastCharacter(row.mid) + "ɾ" && unstr.ends_with(last)) {
    return withoutLastCharacter(unstr) + "ɾ";
  }
  return unstr;
}

// A lexicon row in context; `allowStart` is off for the last part of a compound.
std::string rowReading(const LuxTtsG2p::Row& row, bool atEnd, bool atStart, const std::optional<std::string>& next,
                       bool nextIsBreak, bool stressedAfter, bool allowStart) {
  // The order of these tests is the precedence: the clause end beats everything, a break beats the
  // linking variants, and the clause start comes last. A missing variant falls through or gives
  // way to `mid`.
  if (atEnd) return row.final.value_or(row.mid);
  const bool beforeVowel = isVowel(next);
  if (row.unstr && !stressedAfter && !nextIsBreak) return weakForm(row, beforeVowel);
  if (nextIsBreak) return row.pause.value_or(row.mid);
  if (next == "ɹ" && row.rvar) return *row.rvar;
  if (beforeVowel && row.vowel) return *row.vowel;
  if (allowStart && atStart && row.start) return *row.start;
  return row.mid;
}

}  // namespace

// Single letters such as "A" and words with digits or apostrophes don't qualify. "USB" is spelled
// unless the all-capitals set holds "usb".
bool LuxTtsG2p::isSpelledAllCaps(const std::string& word) const {
  const std::vector<std::string> characters = StringUtils::characters(word);
  return characters.size() > 1 && IcuStrings::uppercased(word) == word &&
         std::all_of(characters.begin(), characters.end(), Chars::isLetter) &&
         !allcapsWords_.contains(IcuStrings::lowercased(word));
}

std::string LuxTtsG2p::selectWord(const std::string& word, const std::optional<std::string>& flag,
                                  const Context& context) const {
  if (isSpelledAllCaps(word)) return spellLetters(word);
  // A homograph reading ignores the rest of the context. When the word has no reading for this
  // key, the lexicon row decides instead.
  if (flag) {
    if (const auto readings = homographs_.find(IcuStrings::lowercased(word)); readings != homographs_.end()) {
      if (const auto reading = readings->second.find(*flag); reading != readings->second.end()) return reading->second;
    }
  }
  const Row* row = lookup(word);
  if (!row) return oovPron(word);
  return rowReading(*row, context.atEnd, context.atStart, context.nextFirstPhone, context.nextIsBreak,
                    context.stressedAfter, true);
}

// Needs at least one part. The whole compound is tried first, joined by hyphens, so an entry for
// "well-known" beats the readings of "well" and "known".
std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, const Context& context) const {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "-") + part;
  if (lookup(joined)) return selectWord(joined, std::nullopt, context);
  std::string reading;
  // Every part but the last takes its plain reading, because the context describes what follows
  // the whole compound.
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    const Row* row = lookup(parts[k]);
    reading += row ? row->mid : oovPron(parts[k]);
  }
  const std::string& last = parts.back();
  if (isSpelledAllCaps(last)) return reading + spellLetters(last);
  const Row* row = lookup(last);
  if (!row) return reading + oovPron(last);
  return reading + rowReading(*row, context.atEnd, context.atStart, context.nextFirstPhone, context.nextIsBreak,
                              context.stressedAfter, false);
}

// Needs at least one word. Start forms are tried before the end form, so a phrase that fills the
// whole clause takes its start reading if it has one.
std::string LuxTtsG2p::selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& words,
                                    const Context& context) const {
  const std::vector<std::string> firstCharacters = StringUtils::characters(words.front());
  const bool capitalised = !firstCharacters.empty() && Chars::isUpper(firstCharacters.front());
  if (context.atStart && capitalised && entry.startcap) return *entry.startcap;
  if (context.atStart && entry.start) return *entry.start;
  if (context.atEnd && entry.final) return *entry.final;
  if (context.nextFirstPhone && !context.atEnd && !context.nextIsBreak) {
    if (context.nextFirstPhone == "ɹ" && entry.rvar) return *entry.rvar;
    if (isVowel(context.nextFirstPhone) && entry.vowel) return *entry.vowel;
  }
  // At the clause end `mid` is passed over, so that the word-by-word reading below can give the
  // last word its final form.
  if (!context.atEnd) {
    if (capitalised && entry.midcap) return *entry.midcap;
    if (entry.mid) return *entry.mid;
  }
  // Reached when no form fits, for example when the entry has only a `vowel` form and a consonant
  // follows.
  std::string reading;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) reading += ' ';
    const Row* row = lookup(words[k]);
    if (!row)
      reading += oovPron(words[k]);
    else if (context.atEnd && k + 1 == words.size())
      reading += row->final.value_or(row->mid);
    else
      reading += row->mid;
  }
  return reading;
}

// Works in three passes: cut the items into units, walk forward for homograph keys and pauses,
// then walk backward for the readings. `breakBefore` must hold one flag per item.
std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                    const std::vector<bool>& breakBefore) const {
  // A run of items read as one. `phrase` points into `phrases_` and is null for the other kinds.
  struct Unit {
    enum class Kind { phrase, word, hyph, literal } kind;
    std::size_t start, length;
    const PhraseEntry* phrase = nullptr;
  };
  const std::size_t n = items.size();
  const auto isWord = [&](std::size_t i) { return items[i].kind == Item::Kind::word; };

  // Units: the longest lexicon phrase that may be read here, else the item alone.
  std::vector<Unit> units;
  for (std::size_t i = 0; i < n;) {
    if (!isWord(i)) {
      units.push_back({items[i].kind == Item::Kind::hyph ? Unit::Kind::hyph : Unit::Kind::literal, i, 1});
      ++i;
      continue;
    }
    const PhraseEntry* accepted = nullptr;
    std::size_t length = 1;
    // Tries long matches first: with a maximum of 4 and three items left, it tests three words,
    // then two.
    for (std::size_t L = std::min(n - i, static_cast<std::size_t>(maxPhraseLength_)); L >= 2 && !accepted; --L) {
      bool usable = true;
      std::string key;
      for (std::size_t k = i; k < i + L && usable; ++k) {
        // A break may stand before a phrase but not inside it.
        usable = isWord(k) && (k == i || !breakBefore[k]);
        if (usable) key += (key.empty() ? "" : " ") + IcuStrings::lowercased(items[k].text);
      }
      if (!usable) continue;
      const auto found = phrases_.find(key);
      if (found == phrases_.end()) continue;
      const PhraseEntry& e = found->second;
      const bool atEnd = i + L == n, atStart = clauseInitial && i == 0;
      // The following sound is not known yet, so a `vowel` or `rvar` form is enough to accept the
      // entry; selectPhrase falls back if it turns out not to fit.
      if (e.mid || e.midcap || e.vowel || e.rvar || (atEnd && e.final) ||
          (atStart && (e.start || e.startcap) && (!e.atEndOnly || atEnd))) {
        accepted = &e;
        length = L;
      }
    }
    units.push_back({accepted ? Unit::Kind::phrase : Unit::Kind::word, i, length, accepted});
    i += length;
  }

  // Context, first to last: homograph keys from the words before, pauses.
  std::vector<std::optional<std::string>> keys(units.size());
  std::vector<bool> pauseBefore(units.size(), false);
  Counters counters;
  int wordsSinceBreak = 0;
  for (std::size_t u = 0; u < units.size(); ++u) {
    const Unit& unit = units[u];
    if (breakBefore[unit.start]) wordsSinceBreak = 0;
    if (unit.kind == Unit::Kind::word) {
      const std::string& text = items[unit.start].text;
      // Taken before this word updates the counters, so a function word affects only the words
      // after it.
      keys[u] = counters.homographKey(text);
      // With "and" in the set, "big cats and dogs" pauses before "and", but "cats and dogs" does
      // not, having one word before it. The last item of a clause gets no pause.
      if (pauseWords_.contains(IcuStrings::lowercased(text)) && wordsSinceBreak >= 2 && unit.start + 1 != n) {
        pauseBefore[u] = true;
        wordsSinceBreak = 0;
      }
    }
    // Phrase words raise and use up expectations like single words, though a phrase gets no
    // homograph key itself.
    for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
      bool decrement = true;
      if (isWord(k)) {
        const std::string t = withPlainApostrophes(IcuStrings::lowercased(items[k].text));
        // A lone lower-case "i" is not taken for the pronoun; it only counts down.
        if (t != "i" || items[k].text == "I") {
          const std::string base = flagBase(t);
          // The countdown below already runs for the word that sets a counter. A 2 thus drops to
          // 1, serves the next word and is spent; a 3 serves two words.
          if (pastf_.contains(base))
            counters = {.verb = 0, .verbS = counters.verbS, .noun = 0, .past = 3};
          else if (verbf_.contains(base))
            counters = {.verb = 2, .verbS = 0, .noun = 0, .past = counters.past};
          else if (verbsf_.contains(base))
            counters = {.verb = 0, .verbS = 2, .noun = 0, .past = 0};
          else if (nounf_.contains(base))
            counters = {.verb = 0, .verbS = 0, .noun = 2, .past = 0};
          // Such a word leaves the counters standing: if "not" is in the set, a verb expected
          // after "to" is still expected after "to not".
          decrement = !verbextend_.contains(base);
        }
      }
      if (decrement) {
        for (int* counter : {&counters.verb, &counters.verbS, &counters.noun, &counters.past}) {
          if (*counter > 0) --*counter;
        }
      }
      // A word that opens with a pause is not counted, so two more must follow before the next
      // pause.
      if (!pauseBefore[u]) ++wordsSinceBreak;
    }
  }

  // Readings, last to first: each depends on what follows it.
  std::vector<std::string> readings(units.size());
  std::optional<std::string> nextFirstPhone;
  bool nextIsBreak = false, stressedAfter = false;
  // The test comes before the decrement, so the unsigned index ends cleanly at zero and an empty
  // clause is skipped.
  for (std::size_t u = units.size(); u-- > 0;) {
    const Unit& unit = units[u];
    const Context context{.atEnd = unit.start + unit.length == n,
                          .atStart = clauseInitial && unit.start == 0,
                          .nextFirstPhone = nextFirstPhone,
                          .nextIsBreak = nextIsBreak,
                          .stressedAfter = stressedAfter};
    const Item& first = items[unit.start];
    std::string reading;
    switch (unit.kind) {
      case Unit::Kind::literal:
        reading = first.text;
        break;
      case Unit::Kind::hyph:
        reading = selectHyph(first.parts, context);
        break;
      case Unit::Kind::word:
        reading = selectWord(first.text, keys[u], context);
        break;
      case Unit::Kind::phrase: {
        std::vector<std::string> words;
        for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) words.push_back(items[k].text);
        reading = selectPhrase(*unit.phrase, words, context);
        break;
      }
    }
    // Once set it stays set for all earlier units, as it asks about the whole rest of the clause.
    stressedAfter = stressedAfter || reading.find("ˈ") != std::string::npos;
    nextFirstPhone = firstPhone(reading);
    // A break before this unit is what the unit to its left sees as a break after itself.
    nextIsBreak = pauseBefore[u] || breakBefore[unit.start];
    readings[u] = std::move(reading);
  }
  return readings;
}

}  // namespace corvane
