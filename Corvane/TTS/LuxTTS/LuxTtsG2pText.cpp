// Text to phonemes: tokens, words and hyphenated compounds, clauses cut at punctuation.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsEnglishNormalizer.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsG2p.hpp"

namespace corvane {

namespace {

// A token with its place in the text, counted in Unicode scalars (end exclusive).
struct RawToken {
  std::string text;
  std::size_t start, end;
  // Kept so that later steps can classify the token without decoding its text again.
  UChar32 first;
};

bool isDecimalDigit(UChar32 scalar) { return u_charType(scalar) == U_DECIMAL_DIGIT_NUMBER; }
bool isAsciiLetter(UChar32 scalar) { return scalar <= 127 && u_isalpha(scalar); }

// Splits the text into runs of ASCII letters with inner or trailing apostrophes, runs of decimal
// digits, and single scalars for everything else. "don't 42!" gives "don't" at 0 to 5, "42" at 6
// to 8 and "!" at 8 to 9.
std::vector<RawToken> rawTokens(std::string_view text) {
  std::vector<std::pair<UChar32, std::string>> scalars;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t offset = 0; offset < length;) {
    const int32_t begin = offset;
    UChar32 scalar = 0;
    U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
    // Malformed bytes are classified as U+FFFD, but the token text keeps the original bytes.
    scalars.emplace_back(scalar, std::string(text.substr(begin, offset - begin)));
  }
  std::vector<RawToken> tokens;
  for (std::size_t i = 0; i < scalars.size();) {
    const UChar32 scalar = scalars[i].first;
    // Whitespace makes no token but still counts in the positions; that gap is how later steps
    // tell "a.b" from "a. b".
    if (u_isUWhiteSpace(scalar)) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    if (isAsciiLetter(scalar)) {
      while (end < scalars.size() && (isAsciiLetter(scalars[end].first) || scalars[end].first == '\'')) ++end;
    } else if (isDecimalDigit(scalar)) {
      while (end < scalars.size() && isDecimalDigit(scalars[end].first)) ++end;
    }
    RawToken token{{}, i, end, scalar};
    for (std::size_t k = i; k < end; ++k) token.text += scalars[k].second;
    tokens.push_back(std::move(token));
    i = end;
  }
  return tokens;
}

bool beginsWithLetter(const RawToken& token) { return u_isalpha(token.first); }

}  // namespace

std::string LuxTtsG2p::phonemize(std::string_view text) const {
  return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(text));
}

// Works in two passes: tokens become entries, either spoken items or punctuation, and then the
// entries are gathered into clauses that are phonemized whole. "Hi, Bob." becomes the reading of
// "Hi", a comma and space, the reading of "Bob" and a full stop.
std::string LuxTtsG2p::phonemizeNormalized(std::string_view text) const {
  struct Entry {
    std::optional<Item> item;
    std::string punctuation;  // when there is no item
    std::size_t start, end;
  };
  const std::vector<RawToken> tokens = rawTokens(text);
  std::vector<Entry> entries;
  for (std::size_t t = 0; t < tokens.size();) {
    const RawToken& token = tokens[t];
    // The hyphen must touch both neighbours and a letter must follow it. "well-known" is one
    // compound, while "x - y" and "covid-19" stay separate entries.
    const auto hyphenFollows = [&](std::size_t k) {
      return k + 2 < tokens.size() && tokens[k + 1].text == "-" && tokens[k + 1].start == tokens[k].end &&
             tokens[k + 2].start == tokens[k + 1].end && beginsWithLetter(tokens[k + 2]);
    };
    if (beginsWithLetter(token) && hyphenFollows(t)) {
      Item compound{.kind = Item::Kind::hyph, .text = {}, .parts = {token.text}};
      std::size_t last = t;
      while (hyphenFollows(last)) {
        last += 2;
        compound.parts.push_back(tokens[last].text);
      }
      // The entry spans the first part to the last, so the adjacency test below works for
      // compounds too.
      entries.push_back({std::move(compound), {}, token.start, tokens[last].end});
      t = last + 1;
      continue;
    }
    if (beginsWithLetter(token) || isDecimalDigit(token.first)) {
      entries.push_back({Item{.kind = Item::Kind::word, .text = token.text, .parts = {}}, {}, token.start, token.end});
    } else {
      entries.push_back({std::nullopt, token.text, token.start, token.end});
    }
    ++t;
  }

  std::vector<Item> clause;
  // Runs parallel to the clause, one flag per item; whatever adds to one must add to the other.
  std::vector<bool> breakFlags;
  bool pendingBreak = false;
  std::string output;
  // Phonemizes the gathered clause and joins its non-empty readings with single spaces. It adds no
  // space around the clause; that is left to the punctuation branch.
  const auto flush = [&] {
    if (!clause.empty()) {
      std::string joined;
      for (const std::string& reading : phonemizeClause(clause, true, breakFlags)) {
        if (!reading.empty()) joined += (joined.empty() ? "" : " ") + reading;
      }
      output += joined;
    }
    clause.clear();
    breakFlags.clear();
  };
  // Adds a ready-made reading as an item. A pending break is not used up here but waits for the
  // next word.
  const auto append = [&](std::string literal) {
    clause.push_back({.kind = Item::Kind::literal, .text = std::move(literal), .parts = {}});
    breakFlags.push_back(false);
  };

  for (std::size_t e = 0; e < entries.size(); ++e) {
    Entry& entry = entries[e];
    if (entry.item) {
      clause.push_back(std::move(*entry.item));
      breakFlags.push_back(pendingBreak);
      pendingBreak = false;
      continue;
    }
    // Symbols that match none of the branches below, such as a lone hyphen, are dropped and leave
    // the clause open.
    std::string p = entry.punctuation;
    if (p == "\u2014" || p == "\u2013") p = ";";
    // Glued means touching the entries on both sides, as the dot in "example.com" does. The first
    // and last entries are never glued, so a final full stop stays punctuation.
    const bool glued =
        e > 0 && e + 1 < entries.size() && entries[e - 1].end == entry.start && entry.end == entries[e + 1].start;
    const bool clausePunct = p.size() == 1 && std::string_view(",.!?;:").find(p[0]) != std::string_view::npos;
    if (clausePunct || p == "\u2026") {
      if (glued && p == ".") {
        append("dˈɑːt");
      } else if (glued && p == "!") {
        append("ˈɛkskləmˌeɪʃən");
      } else if (glued && p == ",") {
        // "a,b" stays one clause and the comma is not spoken.
      } else if (glued && p == "?") {
        flush();
      } else {
        flush();
        // An ellipsis is not spoken, but keeps the clauses on either side apart.
        output += p == "\u2026" ? " " : p + (p == "," || p == ";" || p == ":" ? " " : "");
        // The next word opens a new clause anyway, so a break left over from a bracket or quote is
        // dropped.
        pendingBreak = false;
      }
    } else if (p == "\"" || p == "'" || p == "(" || p == ")" || p == "[" || p == "]" || p == "\u00AB" ||
               p == "\u00BB") {
      // Quotes and brackets are not written out; they only flag the next word. At the start of a
      // clause there is nothing to break from, so no flag is set.
      if (!clause.empty()) pendingBreak = true;
    }
  }
  // Text without closing punctuation leaves its last clause still gathered.
  flush();

  // Double spaces arise, for example, when an ellipsis follows a comma. Each pass removes one
  // space, so longer runs shrink to one.
  for (std::size_t found; (found = output.find("  ")) != std::string::npos;) output.erase(found, 1);
  return std::string(StringUtils::trimmedSpacesAndTabs(output));
}

}  // namespace corvane
