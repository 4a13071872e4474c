#pragma once
// Hand-made grammars for the tests, written in OpenFst's text format: one arc per
// line "source target input output [weight]", one final state per line "state
// [weight]", the first line's source being the start. Labels are byte values.
#include <fst/script/compile-impl.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "text_processing/src/fst/mod.hpp"

namespace text_processing::testing {

inline fst::Grammar compileGrammar(const std::string& text) {
  std::istringstream stream(text);
  ::fst::FstCompiler<::fst::StdArc> compiler(stream, "test grammar", nullptr, nullptr, nullptr, false, false, false,
                                             true);
  return fst::Grammar(compiler.Fst());
}

// A byte's label in the text format.
inline std::string label(char byte) { return std::to_string(static_cast<unsigned char>(byte)); }

// Builds the text format of a grammar out of whole-string rewrites between named
// states: `rewrite(0, 1, "ab", "x")` adds a chain of arcs reading "ab" and writing
// "x" through fresh intermediate states. State 0 is the start.
class GrammarText {
 public:
  explicit GrammarText(int namedStates) : next_(namedStates) {}

  GrammarText& rewrite(int from, int to, const std::string& input, const std::string& output, float weight = 0) {
    const std::size_t length = std::max<std::size_t>(1, std::max(input.size(), output.size()));
    int state = from;
    for (std::size_t i = 0; i < length; ++i) {
      const int target = i + 1 == length ? to : next_++;
      const std::string in = i < input.size() ? label(input[i]) : "0";
      const std::string out = i < output.size() ? label(output[i]) : "0";
      lines_ += std::to_string(state) + " " + std::to_string(target) + " " + in + " " + out + " " +
                std::to_string(i == 0 ? weight : 0.0f) + "\n";
      state = target;
    }
    return *this;
  }
  GrammarText& final(int state) {
    finals_ += std::to_string(state) + "\n";
    return *this;
  }
  fst::Grammar compile() const { return compileGrammar(lines_ + finals_); }

 private:
  int next_;
  std::string lines_, finals_;
};

}  // namespace text_processing::testing
