/*
 * Loads the pronunciation tables and answers word lookups against them. The constructor inflates
 * and parses the tab-separated lexicon, then reads the phrases, homographs, flag sets and letter
 * names from JSON; a fault in either throws, so no half-filled converter comes into being. The
 * clause reader later draws on these tables through lookup and flagBase, which both fold
 * apostrophes and case so that spelling differences in the text don't hide an entry.
 */
#include "Corvane/TTS/LuxTTS/LuxTtsG2p.hpp"

#include <zlib.h>

#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "Corvane/Shared/CorvaneResources.hpp"
#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsError.hpp"
#include "platform/system/ByteCountText.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace {

constexpr std::string_view typographicApostrophe = "\u2019";

// The pieces are views into `text`, which must outlive them. With `keepEmpty`, "a\t\tb" cut at
// tabs gives three pieces, the middle one empty; without it, two.
std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (keepEmpty || !piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// A raw DEFLATE stream (no zlib or gzip wrapper), which must end where the data ends.
// A few kilobytes can inflate to gigabytes: past the lexicon's limit the file is refused.
std::string inflateRaw(const std::string& compressed, const std::filesystem::path& file) {
  // The same limit bounds the compressed file when it is read and the inflated text here.
  constexpr std::uint64_t maxBytes = platform::system::ReadLimit::lexicon;
  z_stream stream{};
  // Negative window bits tell zlib to expect neither a header nor a trailing checksum.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: out of memory");
  }
  // zlib declares its input pointer non-const but does not write through it, hence the cast.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string output;
  std::array<char, 1 << 16> buffer;
  int status = Z_OK;
  // Z_OK means there may be more to do; the end of the stream and every error leave the loop with
  // their status.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = buffer.size() - stream.avail_out;
    // Tested before the append, so `output` never grows past the limit. The stream is released by
    // hand before the throw, as nothing else frees it.
    if (output.size() + produced > maxBytes) {
      inflateEnd(&stream);
      throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: " + file.string() + " inflates to more than the " +
                                         platform::system::byteCountText(maxBytes) + " allowed");
    }
    output.append(buffer.data(), produced);
  }
  // With room for output on every call, a buffer error means the input ended early.
  const std::string reason = status == Z_BUF_ERROR ? "truncated stream" : stream.msg ? stream.msg : zError(status);
  inflateEnd(&stream);
  if (status != Z_STREAM_END) throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: " + reason);
  return output;
}

// A missing column and an empty one both give no value, so a row may stop after its last variant.
// For {"a", "x", "", "y"}, index 2 and index 4 are empty and index 3 is "y".
std::optional<std::string> optionalField(const std::vector<std::string_view>& fields, std::size_t index) {
  if (index >= fields.size() || fields[index].empty()) return std::nullopt;
  return std::string(fields[index]);
}

[[noreturn]] void malformedAux() { throw LuxTtsError::tokenizerFailed("malformed G2P aux JSON"); }

// An empty array passes.
bool isStringArray(const nlohmann::json& value) {
  if (!value.is_array()) return false;
  for (const auto& element : value) {
    if (!element.is_string()) return false;
  }
  return true;
}

// The result refers into `top`, which must stay alive while it is used.
const nlohmann::json& requiredObject(const nlohmann::json& top, const char* name) {
  const auto member = top.find(name);
  if (member == top.end() || !member->is_object()) malformedAux();
  return *member;
}

// A member of another type counts as absent, so it does not reject the file.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace

// Works on bytes: UTF-8 never holds one character's sequence inside another's, so the match cannot
// start midway. The seven bytes of "don’t" become the five of "don't".
std::string LuxTtsG2p::withPlainApostrophes(std::string_view word) {
  std::string result;
  for (std::size_t i = 0; i < word.size();) {
    if (word.substr(i).starts_with(typographicApostrophe)) {
      result += '\'';
      i += typographicApostrophe.size();
    } else {
      result += word[i++];
    }
  }
  return result;
}

LuxTtsG2p LuxTtsG2p::fromBundle() {
  const auto lexicon = CorvaneResources::url("luxtts_en_us_lexicon.tsv.zz");
  const auto aux = CorvaneResources::url("luxtts_en_us_g2p_aux.json");
  if (!lexicon || !aux) throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
  return LuxTtsG2p(*lexicon, *aux);
}

LuxTtsG2p::LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL) {
  readLexicon(lexiconURL);
  readAux(auxURL);
}

void LuxTtsG2p::readLexicon(const std::filesystem::path& lexiconURL) {
  const std::string text =
      inflateRaw(StringUtils::readWholeFile(lexiconURL, platform::system::ReadLimit::lexicon), lexiconURL);
  // One check over the whole text covers every field cut from it, as tabs and line feeds are
  // single bytes in UTF-8.
  if (!StringUtils::isValidUtf8(text)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
  entries_.reserve(140'000);
  for (const std::string_view line : split(text, '\n', false)) {
    // Empty columns are kept because a field's position decides which variant it is.
    const std::vector<std::string_view> fields = split(line, '\t', true);
    // A line without a tab has no reading and is skipped.
    if (fields.size() < 2) continue;
    // When a word occurs twice, the later line replaces the earlier one.
    entries_.insert_or_assign(std::string(fields[0]), Row{.mid = std::string(fields[1]),
                                                          .final = optionalField(fields, 2),
                                                          .unstr = optionalField(fields, 3),
                                                          .vowel = optionalField(fields, 4),
                                                          .pause = optionalField(fields, 5),
                                                          .start = optionalField(fields, 6),
                                                          .rvar = optionalField(fields, 7)});
  }
}

// All four sections must be present as objects, even if empty. Within a phrase, unusable members
// are ignored, while a wrong type in the other sections rejects the file.
void LuxTtsG2p::readAux(const std::filesystem::path& auxURL) {
  const nlohmann::json top =
      nlohmann::json::parse(StringUtils::readWholeFile(auxURL, platform::system::ReadLimit::vocabulary));
  if (!top.is_object()) malformedAux();
  const nlohmann::json& phrases = requiredObject(top, "phrases");
  const nlohmann::json& homographs = requiredObject(top, "homographs");
  const nlohmann::json& flagSets = requiredObject(top, "flag_sets");
  const nlohmann::json& letters = requiredObject(top, "letters");

  for (const auto& [key, value] : phrases.items()) {
    if (!value.is_object()) malformedAux();
    PhraseEntry entry{.mid = stringMember(value, "mid"),
                      .midcap = stringMember(value, "midcap"),
                      .final = stringMember(value, "final"),
                      .vowel = stringMember(value, "vowel"),
                      .start = stringMember(value, "start"),
                      .startcap = stringMember(value, "startcap"),
                      .rvar = stringMember(value, "r")};
    const auto flags = value.find("flags");
    if (flags != value.end() && isStringArray(*flags)) {
      for (const auto& flag : *flags) entry.atEndOnly = entry.atEndOnly || flag.get<std::string>() == "$atend";
    }
    phrases_.insert_or_assign(key, std::move(entry));
    // Bounds the phrase search in phonemizeClause: a key of three words raises it to at least 3,
    // and with no phrases it stays 1, which turns the search off.
    maxPhraseLength_ = std::max(maxPhraseLength_, static_cast<int>(split(key, ' ', false).size()));
  }

  // The inner keys are matched with those of homographKey ("verb", "past", "noun"), and selectWord
  // looks up the outer word in lower case.
  for (const auto& [word, readings] : homographs.items()) {
    if (!readings.is_object()) malformedAux();
    auto& byContext = homographs_[word];
    for (const auto& [context, reading] : readings.items()) {
      if (!reading.is_string()) malformedAux();
      byContext.emplace(context, reading.get<std::string>());
    }
  }

  std::unordered_map<std::string, WordSet> sets;
  for (const auto& [name, words] : flagSets.items()) {
    if (!isStringArray(words)) malformedAux();
    for (const auto& word : words) sets[name].insert(word.get<std::string>());
  }
  // Indexing creates an empty set for a name the file does not have, so an absent set just never
  // matches.
  verbf_ = sets["verbf"];
  verbsf_ = sets["verbsf"];
  nounf_ = sets["nounf"];
  pastf_ = sets["pastf"];
  verbextend_ = sets["verbextend"];
  pauseWords_ = sets["pause"];
  pauseWords_.insert(sets["brk"].begin(), sets["brk"].end());
  allcapsWords_ = sets["allcaps"];
  // Runs after the assignment above, which would bring the words back. An abbreviation removed
  // here is spelled out by isSpelledAllCaps when written in capitals.
  for (const std::string& abbreviation : sets["abbrev"]) allcapsWords_.erase(abbreviation);

  for (const auto& [letter, name] : letters.items()) {
    if (!name.is_string()) malformedAux();
    letters_.emplace(letter, name.get<std::string>());
  }
}

// The written form goes first so that a capitalised entry can differ from its lower-case twin:
// with both "Polish" and "polish" listed, each finds its own. The pointer refers into `entries_`;
// null means the word is unknown.
const LuxTtsG2p::Row* LuxTtsG2p::lookup(std::string_view word) const {
  const std::string plain = withPlainApostrophes(word);
  if (const auto found = entries_.find(plain); found != entries_.end()) return &found->second;
  if (const auto found = entries_.find(IcuStrings::lowercased(plain)); found != entries_.end()) return &found->second;
  return nullptr;
}

std::string LuxTtsG2p::flagBase(std::string_view word) {
  // Whole contractions are tested before the "n't" rule, which would cut "won't" to "wo" and
  // "can't" to "ca".
  static const std::array<std::pair<std::string_view, std::string_view>, 3> contractionBase = {
      {{"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}}};
  const std::string lower = withPlainApostrophes(IcuStrings::lowercased(word));
  for (const auto& [contraction, base] : contractionBase) {
    if (lower == contraction) return std::string(base);
  }
  if (lower.ends_with("n't")) return lower.substr(0, lower.size() - 3);
  if (lower.ends_with("'ll")) return "will";
  if (lower.ends_with("'ve")) return "have";
  if (lower.ends_with("'s")) return "is";
  return lower;
}

}  // namespace corvane
