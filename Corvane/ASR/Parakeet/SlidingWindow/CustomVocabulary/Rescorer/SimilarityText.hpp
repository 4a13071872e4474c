#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Text split into its characters once, for the many similarity comparisons of one
// rescoring run. The text is taken as given: callers lower-case it first.
class SimilarityText {
 public:
  SimilarityText() = default;
  explicit SimilarityText(std::string text);

  // One minus the character edit distance over the longer length; 1 when both are empty.
  float similarity(const SimilarityText& other) const;

  const std::string& text() const { return text_; }
  std::size_t length() const { return characters_.size(); }
  bool empty() const { return characters_.empty(); }

 private:
  std::string text_;
  std::vector<std::u16string> characters_;
};

}  // namespace corvane
