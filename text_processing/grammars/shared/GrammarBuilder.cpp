/*
 * Builds transducers over bytes by wrapping OpenFst operations in functions on immutable values.
 * An operation works on a copy or on a newly made transducer and wraps the result, so its
 * arguments keep their contents and can be used again in other pieces. Work in the script layer
 * starts with scriptCopy and comes back through unwrap. The operations that join pieces with
 * epsilon arcs remove those arcs before returning, so larger grammars do not pile them up. Weights
 * are costs that add up along a path.
 */
#include "text_processing/grammars/shared/GrammarBuilder.hpp"

// The transducer operations go through OpenFst's script layer, whose "standard" arc
// instantiations are compiled into libfstscript: instantiating Compose, Determinize or
// Minimize here would make this the slowest file of the build.
#include <fst/script/arcsort.h>
#include <fst/script/closure.h>
#include <fst/script/compose.h>
#include <fst/script/concat.h>
#include <fst/script/decode.h>
#include <fst/script/determinize.h>
#include <fst/script/difference.h>
#include <fst/script/encode.h>
#include <fst/script/minimize.h>
#include <fst/script/rmepsilon.h>
#include <fst/script/union.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "text_processing/src/fst/searchOrder.hpp"

namespace text_processing::grammars {

struct Fst::Impl {
  ::fst::StdVectorFst fst;
};

namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
namespace script = ::fst::script;

Fst wrap(StdVectorFst fst) { return Fst(std::make_shared<const Fst::Impl>(Fst::Impl{std::move(fst)})); }

const StdVectorFst& raw(const Fst& fst) { return fst.impl().fst; }

// A script-layer transducer owning a copy of `fst` (the arcs are shared until the
// first change).
script::VectorFstClass scriptCopy(const StdVectorFst& fst) {
  // The true hands the new transducer over to the script object, which then deletes it.
  return script::VectorFstClass(new script::FstClassImpl<StdArc>(new StdVectorFst(fst), true));
}

// The cast holds because the script transducers passed here are vector ones with standard arcs,
// from scriptCopy or made with StdArc::Type().
Fst unwrap(script::VectorFstClass& fst) { return wrap(*static_cast<StdVectorFst*>(fst.GetMutableFst<StdArc>())); }

// Zero is the infinite cost, so as a pruning threshold it cuts no path.
const script::WeightClass& zeroWeight() {
  static const script::WeightClass zero = script::WeightClass::Zero(StdArc::Weight::Type());
  return zero;
}

// Removes only arcs with 0 on both sides; an arc that just reads or just writes stays. The true
// also drops states that lie on no complete path.
void removeEpsilons(script::VectorFstClass* fst) {
  script::RmEpsilon(
      fst, script::RmEpsilonOptions(::fst::AUTO_QUEUE, true, zeroWeight(), ::fst::kNoStateId, ::fst::kShortestDelta));
}

// One state that accepts the empty string at the cost finalWeight. With 0 it changes nothing when
// concatenated.
Fst single(float finalWeight) {
  StdVectorFst fst;
  fst.SetStart(fst.AddState());
  fst.SetFinal(0, finalWeight);
  return wrap(std::move(fst));
}

}  // namespace

Fst::Fst() : impl_(std::make_shared<const Impl>()) {}

int Fst::numStates() const { return impl_->fst.NumStates(); }

std::string Fst::binary() const {
  std::ostringstream stream;
  if (!impl_->fst.Write(stream, ::fst::FstWriteOptions("generated grammar")))
    throw std::runtime_error("cannot write a grammar");
  return stream.str();
}

namespace {

// A chain of arcs that reads `input` and writes `output`, from its first arc on or
// `afterReading` it.
Fst chain(std::string_view input, std::string_view output, bool afterReading) {
  StdVectorFst fst;
  auto state = fst.AddState();
  fst.SetStart(state);
  // With "ab" and "xyz", writing after reading gives a:0 b:0 0:x 0:y 0:z, five arcs; otherwise a:x
  // b:y 0:z, three arcs.
  const std::size_t outputFrom = afterReading ? input.size() : 0;
  const std::size_t length = std::max(input.size(), outputFrom + output.size());
  for (std::size_t i = 0; i < length; ++i) {
    // Through unsigned char, byte 0xC3 becomes label 195; a signed char would make it negative,
    // and OpenFst keeps -1 for "no label".
    const int in = i < input.size() ? static_cast<unsigned char>(input[i]) : 0;
    // The first test must come first: it keeps the unsigned subtraction from wrapping below zero.
    const bool writing = i >= outputFrom && i - outputFrom < output.size();
    const int out = writing ? static_cast<unsigned char>(output[i - outputFrom]) : 0;
    const auto next = fst.AddState();
    fst.AddArc(state, StdArc(in, out, StdArc::Weight::One(), next));
    state = next;
  }
  fst.SetFinal(state, StdArc::Weight::One());
  return wrap(std::move(fst));
}

Fst rewritesOf(const Rewrites& rewrites, bool afterReading) {
  std::vector<Fst> alternatives;
  alternatives.reserve(rewrites.size());
  for (const auto& [input, output] : rewrites) alternatives.push_back(chain(input, output, afterReading));
  return optimize(unionOf(alternatives));
}

}  // namespace

Fst cross(std::string_view input, std::string_view output) { return chain(input, output, false); }
Fst crossAfterReading(std::string_view input, std::string_view output) { return chain(input, output, true); }

Fst accept(std::string_view text) { return cross(text, text); }

Fst erase(const Fst& acceptor) {
  StdVectorFst fst = raw(acceptor);
  for (::fst::StateIterator<StdVectorFst> states(fst); !states.Done(); states.Next()) {
    for (::fst::MutableArcIterator<StdVectorFst> arcs(&fst, states.Value()); !arcs.Done(); arcs.Next()) {
      StdArc arc = arcs.Value();
      arc.olabel = 0;
      arcs.SetValue(arc);
    }
  }
  return wrap(std::move(fst));
}

Fst byteRange(unsigned char low, unsigned char high, std::string_view except) {
  StdVectorFst fst;
  fst.AddState();
  fst.AddState();
  fst.SetStart(0);
  fst.SetFinal(1, StdArc::Weight::One());
  // The counter is an int so that the loop ends when high is 255. A low of 0 would add an epsilon
  // arc, which reads nothing.
  for (int byte = low; byte <= high; ++byte) {
    if (except.find(static_cast<char>(byte)) != std::string_view::npos) continue;
    fst.AddArc(0, StdArc(byte, byte, StdArc::Weight::One(), 1));
  }
  return wrap(std::move(fst));
}

Fst asciiDigit() { return byteRange('0', '9'); }

Fst anyOf(std::string_view bytes) {
  StdVectorFst fst;
  fst.AddState();
  fst.AddState();
  fst.SetStart(0);
  fst.SetFinal(1, StdArc::Weight::One());
  for (unsigned char byte : bytes) fst.AddArc(0, StdArc(byte, byte, StdArc::Weight::One(), 1));
  return wrap(std::move(fst));
}

// Needs at least one alternative, since the first is the base the others are added to. The same
// holds for the rewrites given to the string maps.
Fst unionOf(const std::vector<Fst>& alternatives) {
  auto result = scriptCopy(raw(alternatives.front()));
  for (std::size_t i = 1; i < alternatives.size(); ++i) {
    script::Union(&result, script::FstClass(raw(alternatives[i])));
  }
  removeEpsilons(&result);
  return unwrap(result);
}

Fst seq(const std::vector<Fst>& parts) {
  // Starting from the empty string makes seq of no parts accept just that.
  auto result = scriptCopy(raw(single(0)));
  for (const Fst& part : parts) script::Concat(&result, script::FstClass(raw(part)));
  removeEpsilons(&result);
  return unwrap(result);
}

Fst star(const Fst& fst) {
  auto result = scriptCopy(raw(fst));
  script::Closure(&result, ::fst::CLOSURE_STAR);
  removeEpsilons(&result);
  return unwrap(result);
}

Fst plus(const Fst& fst) { return seq({fst, star(fst)}); }

Fst separated(const Fst& item, const Fst& separator) {
  StdVectorFst result = raw(item);
  const StdVectorFst& between = raw(separator);
  // Separator states are moved behind the item's: with the item "ab" (states 0 to 2) and the
  // separator "," its states 0 and 1 become 3 and 4, and "ab,ab" runs 0 1 2 3 4 0 1 2. Both
  // arguments need a start state for the joining arcs to lead to. Separator states are not made
  // final, so a trailing separator is refused.
  const auto offset = result.NumStates();
  for (::fst::StateIterator<StdVectorFst> states(between); !states.Done(); states.Next()) result.AddState();
  for (::fst::StateIterator<StdVectorFst> states(between); !states.Done(); states.Next()) {
    const auto state = states.Value();
    for (::fst::ArcIterator<StdVectorFst> arcs(between, state); !arcs.Done(); arcs.Next()) {
      StdArc arc = arcs.Value();
      arc.nextstate += offset;
      result.AddArc(state + offset, arc);
    }
    // The separator's end leads back to the item's start.
    if (between.Final(state) != StdArc::Weight::Zero())
      result.AddArc(state + offset, StdArc(0, 0, between.Final(state), result.Start()));
  }
  // The item's ends stay final and may go on to a separator.
  for (StdVectorFst::StateId state = 0; state < offset; ++state) {
    // The final weight is also put on the arc to the separator, so an item costs the same whether
    // the path stops or goes on after it.
    if (result.Final(state) != StdArc::Weight::Zero())
      result.AddArc(state, StdArc(0, 0, result.Final(state), between.Start() + offset));
  }
  auto scriptResult = scriptCopy(result);
  removeEpsilons(&scriptResult);
  return unwrap(scriptResult);
}

Fst optional(const Fst& fst) { return unionOf({fst, single(0)}); }

// The cost sits on an empty piece at the end, so it is paid once per pass through fst.
Fst weighted(const Fst& fst, float weight) { return seq({fst, single(weight)}); }

Fst stringMap(const Rewrites& rewrites) { return rewritesOf(rewrites, false); }
Fst stringMapAfterReading(const Rewrites& rewrites) { return rewritesOf(rewrites, true); }

Fst compose(const Fst& first, const Fst& second) {
  auto left = scriptCopy(raw(first)), right = scriptCopy(raw(second));
  // Composition matches the left output labels with the right input labels and needs them sorted
  // to look them up.
  script::ArcSort(&left, script::OLABEL_SORT);
  script::ArcSort(&right, script::ILABEL_SORT);
  script::VectorFstClass result(StdArc::Type());
  script::Compose(left, right, &result);
  // Where first writes a byte without reading and second reads it without writing, composition
  // leaves an arc with 0 on both sides.
  removeEpsilons(&result);
  return unwrap(result);
}

// Optimizing excluded removes epsilons and makes it deterministic but keeps its weights, so the
// caller must pass one without any.
Fst difference(const Fst& acceptor, const Fst& excluded) {
  // OpenFst subtracts only an unweighted, deterministic acceptor without epsilons.
  auto left = scriptCopy(raw(acceptor)), right = scriptCopy(raw(optimize(excluded)));
  script::ArcSort(&left, script::OLABEL_SORT);
  script::ArcSort(&right, script::ILABEL_SORT);
  script::VectorFstClass result(StdArc::Type());
  script::Difference(left, right, &result);
  removeEpsilons(&result);
  return unwrap(result);
}

Fst optimize(const Fst& fst) {
  auto encoded = scriptCopy(raw(fst));
  // This must precede encoding, which would turn an epsilon arc into an ordinary symbol.
  removeEpsilons(&encoded);
  // Each combination of input, output and weight becomes one label, so determinizing sees a plain
  // acceptor. Arcs a:x and a:y from one state therefore stay apart, and the result can still be
  // ambiguous by input alone.
  script::EncodeMapperClass encoder(StdArc::Type(), ::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
  script::Encode(&encoded, &encoder);
  script::VectorFstClass deterministic(StdArc::Type());
  script::Determinize(encoded, &deterministic, script::DeterminizeOptions(::fst::kDelta, zeroWeight()));
  script::Minimize(&deterministic);
  // Needs the same encoder, whose table maps the labels back.
  script::Decode(&deterministic, encoder);
  return unwrap(deterministic);
}

// Meant for the whole grammar as the last step: the combinators append states and arcs without
// keeping this order.
Fst finish(const Fst& fst) {
  auto result = scriptCopy(raw(fst));
  removeEpsilons(&result);
  StdVectorFst finished = *static_cast<StdVectorFst*>(result.GetMutableFst<StdArc>());
  fst::sortForSearch(finished);
  return wrap(std::move(finished));
}

}  // namespace text_processing::grammars
