#pragma once
// Normalization in three grammar passes over tagged text. Include only from C++17
// code.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "text_processing/src/fst/mod.hpp"
#include "text_processing/src/fst/pieces.hpp"

namespace text_processing::fst::driver {

struct Field;
using FieldList = std::vector<Field>;

// The value of one field of tagged text.
struct Text {
  std::string value;
};
struct Nested {
  FieldList fields;
};
struct Flag {};  // `preserve_order`: the list holding it is serialized in the given order only
using Val = std::variant<Text, Nested, Flag>;

struct Field {
  std::string name;
  Val value;
};

// Reads tagged text (`tokens { cardinal { integer: "one" } }`) as it is written by a
// classify grammar. The position only moves forward.
class TagParser {
 public:
  explicit TagParser(std::string_view tagged);

  // One field list from the current position, up to the end of the text, a `}`
  // (left unread) or the first character that cannot start a field name.
  FieldList fields();
  // One field at the current position (whitespace before it skipped), or nothing
  // where `fields` would stop.
  std::optional<Field> field();

  // The current position in Unicode scalars, and where it lies in the bytes of
  // the tagged text.
  std::size_t position() const { return position_; }
  std::size_t bytePosition() const;

 private:
  bool atEnd() const { return position_ >= text_.size(); }
  void skipWhitespace();
  FieldList nestedList();

  std::vector<std::size_t> byteStarts_;  // filled while `text_` is decoded, so declared first
  std::u32string text_;
  std::size_t byteLength_;
  std::size_t position_ = 0;
};

// Candidates tried for one token at most: a token with many unordered fields would
// otherwise take factorial time. 720 covers every ordering of six fields.
constexpr std::size_t kMaxCandidates = 720;

// Orderings of `items`, the given order first (for a b c: a b c, a c b, b a c, b c
// a, c a b, c b a), at most `limit` of them.
template <typename T>
std::vector<std::vector<T>> perms(const std::vector<T>& items, std::size_t limit = kMaxCandidates) {
  std::vector<std::vector<T>> orderings;
  if (limit == 0) return orderings;
  if (items.size() < 2) {
    orderings.push_back(items);
    return orderings;
  }
  for (std::size_t head = 0; head < items.size() && orderings.size() < limit; ++head) {
    std::vector<T> rest;
    rest.reserve(items.size() - 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != head) rest.push_back(items[i]);
    }
    for (auto& tail : perms(rest, limit - orderings.size())) {
      tail.insert(tail.begin(), items[head]);
      orderings.push_back(std::move(tail));
    }
  }
  return orderings;
}

// Serializations of a field list in trial order, at most `limit`: every ordering
// of its fields (only the given one under `preserve_order`), nested lists expanded
// the same way.
std::vector<std::string> permute(const FieldList& fields, std::size_t limit = kMaxCandidates);

// `normalized` with the spacing around ASCII punctuation aligned to `source`.
std::string post_process_punct(std::string_view source, std::string_view normalized);

// The spoken form of `text`: classify, verbalize each token (trying field orders
// until the verbalizer accepts one), join with `joiner`, tidy spaces, post-process
// and align punctuation. A text the classifier does not accept comes back as is;
// a token no candidate verbalizes keeps its written text. A text longer than
// `pieceBudget` bytes goes through these steps piece by piece (`pieces::split`), the
// results joined with `joiner` where whitespace stood between the pieces.
std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* postProcess,
                      std::string_view text, std::string_view joiner, std::size_t pieceBudget = pieces::kBudget);

}  // namespace text_processing::fst::driver
