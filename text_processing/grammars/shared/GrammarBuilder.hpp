#pragma once
// Small combinators for writing byte-labelled grammars in C++: strings, byte classes,
// rewrites, union, concatenation, closure and composition. Labels are byte values; 0
// is epsilon. Every result is a fresh transducer.
//
// `Fst` is an opaque value: only GrammarBuilder.cpp sees OpenFst, which keeps the
// grammar sources of every language quick to compile.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text_processing::grammars {

// Rewrites of whole strings, written form first.
using Rewrites = std::vector<std::pair<std::string, std::string>>;

class Fst {
 public:
  struct Impl;

  // Accepts nothing.
  Fst();
  explicit Fst(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  int numStates() const;
  // OpenFst's binary "vector" form with "standard" arcs.
  std::string binary() const;

  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

// Reads and writes `text`.
Fst accept(std::string_view text);
// Reads `input` and writes `output`, aligned byte by byte from the start.
Fst cross(std::string_view input, std::string_view output);
// Reads `input`, then writes `output`. Rewrites written so whose inputs begin alike
// (a number's digits) read that beginning on one path, however their outputs differ,
// where `cross` would part them at the first byte whose output differs.
Fst crossAfterReading(std::string_view input, std::string_view output);
// Writes `output` without reading.
inline Fst insert(std::string_view output) { return cross("", output); }
// Reads `input` without writing.
inline Fst remove(std::string_view input) { return cross(input, ""); }
// Reads what `acceptor` reads and writes nothing.
Fst erase(const Fst& acceptor);
// One byte out of `bytes`, copied.
Fst anyOf(std::string_view bytes);
// One byte in [low, high] that is not in `except`, copied.
Fst byteRange(unsigned char low, unsigned char high, std::string_view except = {});
// One ASCII digit, copied.
Fst asciiDigit();

Fst unionOf(const std::vector<Fst>& alternatives);
Fst seq(const std::vector<Fst>& parts);
Fst star(const Fst& fst);
Fst plus(const Fst& fst);
// One or more `item`s with a `separator` between each two, holding one copy of each
// (`item (separator item)*` written with concatenation would hold `item` twice).
Fst separated(const Fst& item, const Fst& separator);
Fst optional(const Fst& fst);
// `fst` with `weight` added to every path.
Fst weighted(const Fst& fst, float weight);
// The union of `input → output` rewrites.
Fst stringMap(const Rewrites& rewrites);
// The same, each written after its input is read (`crossAfterReading`).
Fst stringMapAfterReading(const Rewrites& rewrites);
// `first` then `second` applied to its output.
Fst compose(const Fst& first, const Fst& second);
// What the acceptor `acceptor` reads that the acceptor `excluded` does not.
Fst difference(const Fst& acceptor, const Fst& excluded);
// The same relation with fewer states: epsilons removed, then determinized and
// minimized over (input, output) label pairs. Only for acyclic pieces.
Fst optimize(const Fst& fst);
// Epsilons removed, arcs sorted by input label and states numbered so that arcs
// reading nothing lead forward: the form the library's search reads.
Fst finish(const Fst& fst);

}  // namespace text_processing::grammars
