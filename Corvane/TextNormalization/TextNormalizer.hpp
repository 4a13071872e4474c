#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane/ASR/Parakeet/ASRResult.hpp"

namespace corvane {

// The bridge to an optional native library of inverse text normalization (spoken
// form to written form, with user rules). The library is not linked: its C
// functions are looked up by name in the running program when the bridge is made,
// and without the required ones ("nemo_normalize", "nemo_free_string",
// "nemo_version") every call returns its input. This program ships no such library,
// so here the bridge is always a pass-through.
class TextNormalizer {
 public:
  using TextFunction = char* (*)(const char*);
  using SpanFunction = char* (*)(const char*, std::uint32_t);
  using FreeFunction = void (*)(char*);
  using AddRuleFunction = void (*)(const char*, const char*);
  using RemoveRuleFunction = std::int32_t (*)(const char*);
  using ClearRulesFunction = void (*)();
  using RuleCountFunction = std::uint32_t (*)();
  using VersionFunction = const char* (*)();

  static TextNormalizer& shared();
  TextNormalizer();

  bool isNativeAvailable() const { return isNativeAvailable_; }
  bool isTnAvailable() const { return isNativeAvailable_ && nemoTnNormalizeSentence_ != nullptr; }

  std::string normalize(std::string_view text) const;
  // Words that have an ordinary meaning ("a period of time") are hidden from the
  // library and put back afterwards.
  std::string normalizeSentence(std::string_view text) const;
  std::string normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const;
  std::string tnNormalize(std::string_view text) const;
  std::string tnNormalizeSentence(std::string_view text) const;
  // A copy with the new text and no performance metrics when the text changes;
  // otherwise `result` itself.
  ASRResult normalize(const ASRResult& result) const;

  void addRule(std::string_view spoken, std::string_view written) const;
  bool removeRule(std::string_view spoken) const;
  void clearRules() const;
  int ruleCount() const;
  std::optional<std::string> version() const;

  struct Masked {
    std::string masked;
    std::map<std::string, std::string> restore;  // placeholder character (UTF-8) to the word it hides
  };
  // The nine words the library would turn into symbols ("period", "dash", "colon",
  // "pipe", "slash", "dot", "plus", "hash", "percent"), replaced by private-use
  // characters where a part-of-speech tagger reads them as noun, verb, adjective or
  // adverb. Public for tests.
  static Masked maskAmbiguousWords(std::string_view text);

 private:
  // The library's result decoded and released, or `input` for a null result.
  std::string taken(char* result, std::string_view input) const;
  std::string call(TextFunction function, std::string_view text) const;
  std::string callSpan(std::string_view text, std::uint32_t maxSpanTokens) const;
  std::string callNormalizeSentence(std::string_view text) const;
  static std::string restored(std::string text, const std::map<std::string, std::string>& restore);

  bool isNativeAvailable_ = false;
  TextFunction nemoNormalize_ = nullptr;
  TextFunction nemoNormalizeSentence_ = nullptr;
  SpanFunction nemoNormalizeSentenceMaxSpan_ = nullptr;
  TextFunction nemoTnNormalize_ = nullptr;
  TextFunction nemoTnNormalizeSentence_ = nullptr;
  FreeFunction nemoFreeString_ = nullptr;
  AddRuleFunction nemoAddRule_ = nullptr;
  RemoveRuleFunction nemoRemoveRule_ = nullptr;
  ClearRulesFunction nemoClearRules_ = nullptr;
  RuleCountFunction nemoRuleCount_ = nullptr;
  VersionFunction nemoVersion_ = nullptr;
};

}  // namespace corvane
