#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

enum class LexicalClass { noun, verb, adjective, adverb, pronoun, determiner, preposition, conjunction, number, other };

// Part-of-speech tags for the words of one English text (lexical-class scheme).
class NLTagger {
 public:
  explicit NLTagger(std::string text);

  // The class of the word that contains byte offset `at`; nothing outside words.
  std::optional<LexicalClass> lexicalClass(std::size_t at) const;

 private:
  struct Word {
    std::size_t begin, end;
    std::string lowered;
  };
  LexicalClass classify(std::size_t index) const;

  std::string text_;
  std::vector<Word> words_;
};

}  // namespace platform::text
