/*
 * Builds a WordPiece tokenizer from the JSON of a tokenizer.json and turns text into the id, mask
 * and type arrays a model takes. The normalizer and pre-tokenizer sections become chains of
 * closures, kept with the vocabulary and the special-token template in one implementation object.
 * Encoding cuts out added tokens first, then normalizes, splits and looks up what lies between
 * them, truncates, and last places the special tokens. Parsing reports unsupported parts as
 * errors, so an option is not silently replaced by another. After parsing, only the length limit
 * can change.
 */
#include "vesk-core/src/knowledge/embedding/Tokenizer.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "platform/system/RegularFile.hpp"
#include "vesk-core/src/knowledge/embedding/OnigPattern.hpp"
#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_core::knowledge::embedding {

namespace {

using Json = nlohmann::json;
using Normalizer = std::function<std::string(std::string)>;
using PreTokenizer = std::function<std::vector<std::string>(std::string_view)>;

// ---- character classes, as BERT defines them ----

bool is_bert_whitespace(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || u_isUWhiteSpace(c); }

// Tab, line feed and carriage return are control characters to Unicode but are exempt here, so
// that cleaning can turn them into spaces instead of dropping them.
bool is_bert_control(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  const auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE || type == U_PRIVATE_USE_CHAR ||
         type == U_UNASSIGNED;
}

// The ASCII ranges are spelled out because they include symbols such as '$', '+' and '^', which
// Unicode does not class as punctuation.
bool is_punctuation(char32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126) || u_ispunct(c);
}

bool is_chinese(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// ---- normalizers ----

std::expected<Normalizer, std::string> unicode_form(const std::string& type) {
  UErrorCode status = U_ZERO_ERROR;
  // The instances are ICU's own singletons, so the closure below may hold the bare pointer and
  // nothing frees it. The last branch takes any other name, which is why callers pass only the
  // four forms.
  const icu::Normalizer2* normalizer = type == "NFC"    ? icu::Normalizer2::getNFCInstance(status)
                                       : type == "NFD"  ? icu::Normalizer2::getNFDInstance(status)
                                       : type == "NFKC" ? icu::Normalizer2::getNFKCInstance(status)
                                                        : icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status))
    return std::unexpected(std::string("unicode normalization unavailable: ") + u_errorName(status));
  return [normalizer](std::string text) {
    UErrorCode error = U_ZERO_ERROR;
    const auto normalized = normalizer->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), error);
    std::string out;
    normalized.toUTF8String(out);
    return out;
  };
}

// `nfd` must decompose: only then is an accent a code point of its own that can be dropped. "é"
// becomes "e" and U+0301, and just the "e" is kept.
std::string strip_accents(const Normalizer& nfd, std::string text) {
  std::u32string kept;
  for (const char32_t c : to_code_points(nfd(std::move(text)))) {
    if (u_charType(c) != U_NON_SPACING_MARK) kept += c;
  }
  return to_utf8(kept);
}

std::expected<Normalizer, std::string> make_normalizer(const Json& config);

std::expected<Normalizer, std::string> bert_normalizer(const Json& config) {
  const bool clean_text = config.value("clean_text", true);
  const bool chinese = config.value("handle_chinese_chars", true);
  const bool lowercase = config.value("lowercase", true);
  // An absent or null strip_accents follows `lowercase`; an explicit true or false wins over it.
  const bool accents = config.contains("strip_accents") && !config["strip_accents"].is_null()
                           ? config["strip_accents"].get<bool>()
                           : lowercase;
  auto nfd = unicode_form("NFD");
  if (!nfd) return nfd;
  // The settings are captured by value, because the closure is used long after the parsed JSON is
  // gone.
  return [=, nfd = *nfd](std::string text) {
    if (clean_text || chinese) {
      std::u32string out;
      for (const char32_t c : to_code_points(text)) {
        // This test comes before the one for white space, so U+0085, which is both a control
        // character and white space, is dropped and not turned into a space.
        if (clean_text && (c == 0 || c == 0xFFFD || is_bert_control(c))) continue;
        if (clean_text && is_bert_whitespace(c)) {
          out += U' ';
        } else if (chinese && is_chinese(c)) {
          // Spaces on both sides make each ideograph a word of its own once the text is split at
          // white space: "a中b" becomes "a 中 b".
          out += U' ';
          out += c;
          out += U' ';
        } else {
          out += c;
        }
      }
      text = to_utf8(out);
    }
    if (accents) text = strip_accents(nfd, std::move(text));
    if (lowercase) text = lower_case(text);
    return text;
  };
}

// The pattern of a Replace or Split: {"String": literal} or {"Regex": pattern}.
std::expected<OnigPattern, std::string> pattern_of(const Json& pattern) {
  if (pattern.contains("Regex")) return OnigPattern::compile(pattern["Regex"].get<std::string>());
  if (pattern.contains("String")) {
    std::string escaped;
    for (const char c : pattern["String"].get<std::string>()) {
      // A literal is matched by the same regex engine, so its special characters are escaped:
      // "a.b" becomes "a\.b" and no longer matches "axb".
      if (std::string_view("\\^$.|?*+()[]{}-").find(c) != std::string_view::npos) escaped += '\\';
      escaped += c;
    }
    return OnigPattern::compile(escaped);
  }
  return std::unexpected(std::string("pattern is neither String nor Regex"));
}

// Picks the closure by the section's "type" and calls itself for the steps of a Sequence. A value
// of the wrong JSON type throws, and from_json turns that into an error.
std::expected<Normalizer, std::string> make_normalizer(const Json& config) {
  const std::string type = config.value("type", "");
  if (type == "BertNormalizer") return bert_normalizer(config);
  if (type == "Lowercase") return [](std::string text) { return lower_case(text); };
  if (type == "NFC" || type == "NFD" || type == "NFKC" || type == "NFKD") return unicode_form(type);
  if (type == "StripAccents") {
    auto nfd = unicode_form("NFD");
    if (!nfd) return nfd;
    return [nfd = *nfd](std::string text) { return strip_accents(nfd, std::move(text)); };
  }
  if (type == "Strip") {
    const bool left = config.value("strip_left", true), right = config.value("strip_right", true);
    return [=](std::string text) {
      std::u32string chars = to_code_points(text);
      // Both scans stop where they meet, so a text of nothing but white space gives an empty
      // string.
      size_t begin = 0, end = chars.size();
      while (left && begin < end && is_white_space(chars[begin])) ++begin;
      while (right && end > begin && is_white_space(chars[end - 1])) --end;
      return to_utf8(std::u32string_view(chars).substr(begin, end - begin));
    };
  }
  if (type == "Replace") {
    auto pattern = pattern_of(config["pattern"]);
    if (!pattern) return std::unexpected(pattern.error());
    // std::function needs a copyable closure and OnigPattern can only be moved, so the pattern is
    // held through a shared_ptr. Copies of the tokenizer step then share one compiled regex.
    auto shared = std::make_shared<OnigPattern>(std::move(*pattern));
    const std::string content = config.value("content", "");
    return [shared, content](std::string text) {
      std::string out;
      size_t at = 0;
      // The ranges are ordered and do not overlap, so one pass copies the gaps and puts `content`
      // in place of each match. Replacing the two spaces of "a  b" with "_" gives "a", "_" and
      // then the tail "b".
      for (const auto& [begin, end] : shared->find_all(text)) {
        out.append(text, at, begin - at);
        out += content;
        at = end;
      }
      out.append(text, at);
      return out;
    };
  }
  if (type == "Sequence") {
    std::vector<Normalizer> steps;
    for (const auto& step : config["normalizers"]) {
      auto made = make_normalizer(step);
      // The first step that cannot be built fails the whole sequence.
      if (!made) return made;
      steps.push_back(std::move(*made));
    }
    return [steps](std::string text) {
      // The steps run in the order of the file, each on the output of the one before.
      for (const auto& step : steps) text = step(std::move(text));
      return text;
    };
  }
  return std::unexpected("unsupported normalizer type '" + type + "'");
}

// ---- pre-tokenizers ----

enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext };

// The fallback applies only when the key is absent; a name not listed here is an error.
std::expected<Behavior, std::string> behavior_of(const Json& config, Behavior fallback) {
  if (!config.contains("behavior")) return fallback;
  const std::string name = config["behavior"].get<std::string>();
  if (name == "Removed") return Behavior::Removed;
  if (name == "Isolated") return Behavior::Isolated;
  if (name == "MergedWithPrevious") return Behavior::MergedWithPrevious;
  if (name == "MergedWithNext") return Behavior::MergedWithNext;
  return std::unexpected("unsupported split behavior '" + name + "'");
}

// Splits `text` at the given ranges. Normally the ranges are the delimiters;
// inverted, they are the pieces and what lies between them is the delimiter.
// Each delimiter is then treated by `behavior`.
std::vector<std::string> split_at(std::string_view text, const std::vector<std::pair<size_t, size_t>>& ranges,
                                  Behavior behavior, bool invert = false) {
  struct Segment {
    std::string_view text;
    bool delimiter;
  };
  // The segments are views that cover `text` from start to end without gaps, in order. That holds
  // only if the ranges are sorted and do not overlap.
  std::vector<Segment> segments;
  size_t at = 0;
  for (const auto& [begin, end] : ranges) {
    // What lies before a range has the opposite role to the range itself, so `invert` swaps the
    // two.
    if (begin > at) segments.push_back({text.substr(at, begin - at), invert});
    segments.push_back({text.substr(begin, end - begin), !invert});
    at = end;
  }
  if (at < text.size()) segments.push_back({text.substr(at), invert});

  std::vector<std::string> pieces;
  bool last_piece_is_delimiter = false;
  for (size_t i = 0; i < segments.size(); ++i) {
    const auto& segment = segments[i];
    // Reads the flag and clears it in one step, so it is true only right after a delimiter was
    // added as a piece of its own.
    const bool after_delimiter = std::exchange(last_piece_is_delimiter, false);
    if (!segment.delimiter) {
      // The last piece is then that delimiter, and the text is appended to it.
      if (behavior == Behavior::MergedWithNext && after_delimiter && segments[i - 1].delimiter) {
        pieces.back() += segment.text;  // "a--b" gives "a", "-", "-b"
      } else {
        pieces.emplace_back(segment.text);
      }
      continue;
    }
    switch (behavior) {
      case Behavior::Removed:
        break;
      case Behavior::MergedWithPrevious:
        // A delimiter at the very start, or right after another one, has no text to join and falls
        // through to stand alone.
        if (i > 0 && !segments[i - 1].delimiter) {
          pieces.back() += segment.text;  // "a--b" gives "a-", "-", "b"
          break;
        }
        [[fallthrough]];
      case Behavior::Isolated:
      case Behavior::MergedWithNext:
        pieces.emplace_back(segment.text);
        last_piece_is_delimiter = true;
        break;
    }
  }
  return pieces;
}

// Byte ranges of the characters for which `predicate` holds, one range each.
template <class Predicate>
std::vector<std::pair<size_t, size_t>> character_ranges(std::string_view text, Predicate predicate, bool runs) {
  // Offsets are rebuilt by adding up encoded lengths, so they fit `text` as long as it decodes to
  // one code point per encoded character.
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t at = 0;
  for (const char32_t c : to_code_points(text)) {
    // The UTF-8 length follows from the size of the code point: "é" is U+00E9, below 0x800, and
    // takes 2 bytes.
    const size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (predicate(c)) {
      // With `runs`, a match that touches the last range extends it. Two spaces at bytes 2 and 3
      // give the one range [2, 4) and not two.
      if (runs && !ranges.empty() && ranges.back().second == at) {
        ranges.back().second = at + length;
      } else {
        ranges.emplace_back(at, at + length);
      }
    }
    at += length;
  }
  return ranges;
}

// Gaps of any width vanish and no empty pieces arise, even at the ends: " a  b " gives "a" and
// "b".
std::vector<std::string> split_whitespace(std::string_view text) {
  return split_at(text, character_ranges(text, is_bert_whitespace, true), Behavior::Removed);
}

// Returns closures that own all they need, since `config` is gone when they run. As with the
// normalizers, a Sequence is built by recursion and fails with its first bad step.
std::expected<PreTokenizer, std::string> make_pre_tokenizer(const Json& config) {
  const std::string type = config.value("type", "");
  if (type == "WhitespaceSplit") return split_whitespace;
  if (type == "BertPreTokenizer") {
    return [](std::string_view text) {
      std::vector<std::string> pieces;
      for (const auto& word : split_whitespace(text)) {
        // Each punctuation character becomes a piece of its own, even in a run: "don't..." gives
        // "don", "'", "t", ".", ".", ".".
        for (auto& piece : split_at(word, character_ranges(word, is_punctuation, false), Behavior::Isolated))
          pieces.push_back(std::move(piece));
      }
      return pieces;
    };
  }
  if (type == "Punctuation") {
    auto behavior = behavior_of(config, Behavior::Isolated);
    if (!behavior) return std::unexpected(behavior.error());
    return [behavior = *behavior](std::string_view text) {
      return split_at(text, character_ranges(text, is_punctuation, false), behavior);
    };
  }
  if (type == "Whitespace" || type == "Split") {
    // The Whitespace pattern describes the pieces to keep, not the gaps between them, which is why
    // it is always used inverted. "hi, you" matches "hi", "," and "you", and the space between is
    // the delimiter that is removed.
    auto pattern = type == "Whitespace" ? OnigPattern::compile(R"(\w+|[^\w\s]+)") : pattern_of(config["pattern"]);
    if (!pattern) return std::unexpected(pattern.error());
    auto behavior = type == "Whitespace" ? Behavior::Removed : behavior_of(config, Behavior::Removed);
    if (!behavior) return std::unexpected(behavior.error());
    const bool invert = type == "Whitespace" || config.value("invert", false);
    // Shared for the same reason as in Replace: the closure has to be copyable.
    auto shared = std::make_shared<OnigPattern>(std::move(*pattern));
    return [shared, invert, behavior = *behavior](std::string_view text) {
      return split_at(text, shared->find_all(text), behavior, invert);
    };
  }
  if (type == "Sequence") {
    std::vector<PreTokenizer> steps;
    for (const auto& step : config["pretokenizers"]) {
      auto made = make_pre_tokenizer(step);
      if (!made) return made;
      steps.push_back(std::move(*made));
    }
    return [steps](std::string_view text) {
      // The text starts as a single piece, and each step splits every piece of the step before.
      // Pieces are never joined again across a step.
      std::vector<std::string> pieces{std::string(text)};
      for (const auto& step : steps) {
        std::vector<std::string> next;
        for (const auto& piece : pieces) {
          for (auto& out : step(piece)) next.push_back(std::move(out));
        }
        pieces = std::move(next);
      }
      return pieces;
    };
  }
  return std::unexpected("unsupported pre-tokenizer type '" + type + "'");
}

// One slot of the output template: either the place where the text's own tokens go, or a special
// token with its ids. A sequence slot leaves `ids` empty, and encode relies on that when it counts
// the special tokens.
struct TemplateItem {
  bool sequence = false;
  int64_t type_id = 0;
  std::vector<int64_t> ids;  // special token
  std::vector<std::string> tokens;
};

}  // namespace

// The values given here stand when the JSON lacks the matching key. from_json fills the object in
// before a Tokenizer exists around it.
struct Tokenizer::Impl {
  std::optional<Normalizer> normalizer;
  std::optional<PreTokenizer> pre_tokenizer;
  std::unordered_map<std::string, int64_t> vocab;
  std::string unk_token = "[UNK]";
  std::string prefix = "##";
  // Counted in code points, not bytes.
  size_t max_input_chars = 100;
  std::vector<std::pair<std::string, int64_t>> added;  // matched in raw text, longest first
  // By default the text stands alone, with no special tokens around it.
  std::vector<TemplateItem> single = {{true, 0, {}, {}}};
  size_t max_length = 512;
  int64_t pad_id = 0;
  int64_t pad_type_id = 0;
  std::string pad_token = "[PAD]";

  // Greedy longest match from the left. With "un" and "##able" in the vocabulary, "unable" shrinks
  // from the right until "un" is found, then "##able" matches the rest at once. An empty word adds
  // nothing.
  void word_piece(const std::string& word, Encoding& out) const {
    const std::u32string chars = to_code_points(word);
    const auto unk = [&] {
      const auto found = vocab.find(unk_token);
      // Id 0 stands in when the vocabulary lacks the unknown token itself.
      out.ids.push_back(found == vocab.end() ? 0 : found->second);
      out.tokens.push_back(unk_token);
    };
    if (chars.size() > max_input_chars) return unk();
    // Pieces wait here until the whole word is covered, so that a word which fails halfway leaves
    // nothing in `out`.
    std::vector<std::pair<int64_t, std::string>> pieces;
    size_t start = 0;
    while (start < chars.size()) {
      size_t end = chars.size();
      std::optional<std::pair<int64_t, std::string>> match;
      while (end > start) {
        // Cutting by code points keeps a candidate from ending inside a character.
        std::string candidate = to_utf8(std::u32string_view(chars).substr(start, end - start));
        // Only pieces after the first carry the prefix, so "able" at the start of a word and
        // "##able" inside one are different entries.
        if (start > 0) candidate = prefix + candidate;
        if (const auto found = vocab.find(candidate); found != vocab.end()) {
          match.emplace(found->second, std::move(candidate));
          break;
        }
        --end;
      }
      // One stretch without a match makes the whole word a single unknown token; the pieces found
      // before it are discarded.
      if (!match) return unk();
      pieces.push_back(std::move(*match));
      start = end;
    }
    for (auto& [id, token] : pieces) {
      out.ids.push_back(id);
      out.tokens.push_back(std::move(token));
    }
  }

  // Raw text split around added tokens: (text, added-token id or -1).
  std::vector<std::pair<std::string_view, int64_t>> split_added(std::string_view text) const {
    std::vector<std::pair<std::string_view, int64_t>> parts;
    size_t plain_start = 0;
    for (size_t at = 0; at < text.size();) {
      const std::pair<std::string, int64_t>* hit = nullptr;
      // The list is sorted longest first, so the first hit is also the longest token that starts
      // here.
      for (const auto& candidate : added) {
        if (text.substr(at).starts_with(candidate.first)) {
          hit = &candidate;
          break;
        }
      }
      if (hit == nullptr) {
        // Stepping by bytes is enough: in UTF-8 a whole character cannot match from the middle of
        // another.
        ++at;
        continue;
      }
      // Text before the hit is passed on as plain. "a[MASK]b" gives "a" with -1, "[MASK]" with its
      // id, and "b" with -1.
      if (at > plain_start) parts.emplace_back(text.substr(plain_start, at - plain_start), -1);
      parts.emplace_back(text.substr(at, hit->first.size()), hit->second);
      at += hit->first.size();
      plain_start = at;
    }
    if (plain_start < text.size()) parts.emplace_back(text.substr(plain_start), -1);
    return parts;
  }

  std::vector<std::string> words(std::string_view text) const {
    std::string normalized = normalizer ? (*normalizer)(std::string(text)) : std::string(text);
    // Without a pre-tokenizer the whole normalized text counts as one word.
    if (!pre_tokenizer) return {normalized};
    return (*pre_tokenizer)(normalized);
  }
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// These are defaulted here and not in the header because destroying the held Impl needs its full
// definition.
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

std::expected<Tokenizer, std::string> Tokenizer::from_file(const std::filesystem::path& path) {
  const auto text = platform::system::readRegularFile(path, platform::system::ReadLimit::vocabulary);
  if (!text) return std::unexpected(platform::system::fileErrorText(path, text.error()));
  return from_json(*text);
}

std::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view text) {
  // With exceptions switched off, a syntax error gives a discarded value. The lookups further down
  // do throw, and the try block covers them.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected(std::string("tokenizer.json is not valid JSON"));
  auto impl = std::make_unique<Impl>();
  try {
    const Json& model = json.at("model");
    // A model section without a type is taken as WordPiece; any other named type is refused.
    if (model.value("type", "WordPiece") != "WordPiece")
      return std::unexpected("unsupported tokenizer model '" + model.value("type", "") + "'");
    for (const auto& [token, id] : model.at("vocab").items()) impl->vocab.emplace(token, id.get<int64_t>());
    impl->unk_token = model.value("unk_token", "[UNK]");
    impl->prefix = model.value("continuing_subword_prefix", "##");
    impl->max_input_chars = model.value("max_input_chars_per_word", size_t{100});

    if (json.contains("normalizer") && !json["normalizer"].is_null()) {
      auto normalizer = make_normalizer(json["normalizer"]);
      if (!normalizer) return std::unexpected(normalizer.error());
      impl->normalizer = std::move(*normalizer);
    }
    if (json.contains("pre_tokenizer") && !json["pre_tokenizer"].is_null()) {
      auto pre_tokenizer = make_pre_tokenizer(json["pre_tokenizer"]);
      if (!pre_tokenizer) return std::unexpected(pre_tokenizer.error());
      impl->pre_tokenizer = std::move(*pre_tokenizer);
    }
    if (json.contains("added_tokens")) {
      for (const auto& token : json["added_tokens"]) impl->added.emplace_back(token.at("content"), token.at("id"));
      // split_added takes the first candidate that fits, so a token that begins with another one
      // must come before it.
      std::stable_sort(impl->added.begin(), impl->added.end(),
                       [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    }

    const auto special = [&](const std::string& token, int64_t id) { return TemplateItem{false, 0, {id}, {token}}; };
    // Both kinds of post-processor are reduced to the same template, so encode needs to know only
    // one form.
    if (json.contains("post_processor") && !json["post_processor"].is_null()) {
      const Json& post = json["post_processor"];
      const std::string type = post.value("type", "");
      if (type == "TemplateProcessing") {
        // The default slot must go, or the text would be placed twice.
        impl->single.clear();
        for (const auto& item : post.at("single")) {
          if (item.contains("Sequence")) {
            impl->single.push_back({true, item["Sequence"].value("type_id", int64_t{0}), {}, {}});
          } else {
            const Json& piece = item.at("SpecialToken");
            // The template names a special token only by its key; the ids and tokens, possibly
            // several, are in the special_tokens table.
            const Json& definition = post.at("special_tokens").at(piece.at("id").get<std::string>());
            impl->single.push_back({false, piece.value("type_id", int64_t{0}),
                                    definition.at("ids").get<std::vector<int64_t>>(),
                                    definition.at("tokens").get<std::vector<std::string>>()});
          }
        }
      } else if (type == "BertProcessing") {
        // "cls" and "sep" are pairs of token and id, so index 0 is the text and index 1 the
        // number.
        impl->single = {special(post.at("cls")[0], post.at("cls")[1]),
                        {true, 0, {}, {}},
                        special(post.at("sep")[0], post.at("sep")[1])};
      } else {
        return std::unexpected("unsupported post-processor type '" + type + "'");
      }
    } else {
      impl->single = {{true, 0, {}, {}}};
    }

    if (json.contains("truncation") && json["truncation"].is_object())
      impl->max_length = json["truncation"].value("max_length", size_t{512});
    // The vocabulary's own [PAD] id is set first, so that the padding section, if there is one,
    // overrides it and otherwise falls back to it.
    if (const auto pad = impl->vocab.find("[PAD]"); pad != impl->vocab.end()) impl->pad_id = pad->second;
    if (json.contains("padding") && json["padding"].is_object()) {
      impl->pad_id = json["padding"].value("pad_id", impl->pad_id);
      impl->pad_type_id = json["padding"].value("pad_type_id", int64_t{0});
      impl->pad_token = json["padding"].value("pad_token", impl->pad_token);
    }
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("malformed tokenizer.json: ") + e.what());
  }
  return Tokenizer(std::move(impl));
}

std::string Tokenizer::normalize(std::string_view text) const {
  return impl_->normalizer ? (*impl_->normalizer)(std::string(text)) : std::string(text);
}

std::vector<std::string> Tokenizer::pre_tokenize(std::string_view text) const { return impl_->words(text); }

size_t Tokenizer::max_length() const { return impl_->max_length; }
// The limit includes the special tokens and takes effect from the next encode.
void Tokenizer::set_max_length(size_t max_length) { impl_->max_length = max_length; }

// Added tokens skip normalizing and splitting, which would otherwise lower-case them or break them
// at their brackets. The special tokens are placed after truncation, so a long text never pushes
// out the closing one.
Encoding Tokenizer::encode(std::string_view text) const {
  Encoding sequence;
  for (const auto& [part, added_id] : impl_->split_added(text)) {
    if (added_id >= 0) {
      sequence.ids.push_back(added_id);
      sequence.tokens.emplace_back(part);
      continue;
    }
    for (const auto& word : impl_->words(part)) impl_->word_piece(word, sequence);
  }

  size_t special_count = 0;
  for (const auto& item : impl_->single) special_count += item.ids.size();
  // With a limit of 512 and two special tokens, 510 places remain for the text. The comparison
  // guards the unsigned subtraction; when the special tokens alone reach the limit, the text gets
  // no room but they are still written.
  const size_t room = impl_->max_length > special_count ? impl_->max_length - special_count : 0;
  if (sequence.ids.size() > room) {
    // Ids and tokens are cut together, because they must stay parallel.
    sequence.ids.resize(room);
    sequence.tokens.resize(room);
  }

  Encoding out;
  for (const auto& item : impl_->single) {
    const auto& ids = item.sequence ? sequence.ids : item.ids;
    const auto& tokens = item.sequence ? sequence.tokens : item.tokens;
    out.ids.insert(out.ids.end(), ids.begin(), ids.end());
    out.tokens.insert(out.tokens.end(), tokens.begin(), tokens.end());
    // Type ids belong to the slot, so each token of the text gets the type of its sequence slot.
    out.type_ids.insert(out.type_ids.end(), ids.size(), item.type_id);
  }
  // At this point every position is real; zeros come in only with padding.
  out.attention_mask.assign(out.ids.size(), 1);
  return out;
}

std::vector<Encoding> Tokenizer::encode_batch(std::span<const std::string> texts) const {
  std::vector<Encoding> encodings;
  for (const auto& text : texts) encodings.push_back(encode(text));
  pad_to_longest(encodings);
  return encodings;
}

// Extends all four arrays of each encoding alike. With lengths 5 and 3, the second gets two pads,
// and its mask ends in two zeros so that the model ignores them. An empty span is left as it is.
void Tokenizer::pad_to_longest(std::span<Encoding> encodings) const {
  size_t longest = 0;
  for (const auto& encoding : encodings) longest = std::max(longest, encoding.ids.size());
  for (auto& encoding : encodings) {
    const size_t missing = longest - encoding.ids.size();
    encoding.ids.insert(encoding.ids.end(), missing, impl_->pad_id);
    encoding.type_ids.insert(encoding.type_ids.end(), missing, impl_->pad_type_id);
    encoding.attention_mask.insert(encoding.attention_mask.end(), missing, 0);
    encoding.tokens.insert(encoding.tokens.end(), missing, impl_->pad_token);
  }
}

}  // namespace vesk_core::knowledge::embedding
