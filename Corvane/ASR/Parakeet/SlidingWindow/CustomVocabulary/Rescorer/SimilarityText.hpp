#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

// Text split into its characters once, for the many similarity comparisons of one
// rescoring run. The text is taken as given: callers lower-case it first.
class SimilarityText {
 public:
  SimilarityText() = default;
  explicit SimilarityText(std::string text);

  // One minus the character edit distance over the longer length; 1 when both are empty.
  float similarity(const SimilarityText& other) const;
  // The same where it reaches `floor`; below it, some value below `floor` (the edit
  // distance is not computed when the lengths alone keep the similarity below it).
  float similarity(const SimilarityText& other, float floor) const;

  const std::string& text() const { return text_; }
  std::size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }

 private:
  std::string text_;
  std::size_t length_ = 0;
  // A character per code point where every character is one code point (nearly every
  // text), compared bit-parallel; else the characters themselves.
  std::u32string codePoints_;
  std::optional<StringUtils::EditPattern> pattern_;  // of the code points, when at most 64
  std::vector<std::u16string> characters_;
};

}  // namespace corvane
