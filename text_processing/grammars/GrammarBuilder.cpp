/*
 * Builds byte-level transducers from small pieces and combines them into larger grammars. Labels
 * are the plain byte values and 0 is epsilon, so a NUL byte cannot be matched. Weights are
 * tropical costs: they add up along a path, and the lowest total wins. The combinators return new
 * transducers and leave the caller's operands as they were.
 */
#include "text_processing/grammars/GrammarBuilder.hpp"

#include <fst/arcsort.h>
#include <fst/closure.h>
#include <fst/compose.h>
#include <fst/concat.h>
#include <fst/determinize.h>
#include <fst/encode.h>
#include <fst/minimize.h>
#include <fst/rmepsilon.h>
#include <fst/union.h>

#include <algorithm>

namespace text_processing::grammars {

namespace {

using ::fst::StdArc;

Fst single(float finalWeight) {
  Fst fst;
  fst.SetStart(fst.AddState());
  fst.SetFinal(0, finalWeight);
  return fst;
}

}  // namespace

// The shorter side is padded with epsilon: cross("ab", "x") has the arcs a:x and b:0. Two empty
// strings give one state that is both start and final.
Fst cross(std::string_view input, std::string_view output) {
  Fst fst;
  auto state = fst.AddState();
  fst.SetStart(state);
  const std::size_t length = std::max(input.size(), output.size());
  for (std::size_t i = 0; i < length; ++i) {
    const int in = i < input.size() ? static_cast<unsigned char>(input[i]) : 0;
    const int out = i < output.size() ? static_cast<unsigned char>(output[i]) : 0;
    const auto next = fst.AddState();
    fst.AddArc(state, StdArc(in, out, StdArc::Weight::One(), next));
    state = next;
  }
  fst.SetFinal(state, StdArc::Weight::One());
  return fst;
}

Fst accept(std::string_view text) { return cross(text, text); }

// Only output labels are cleared, so the result reads what the acceptor read and writes nothing;
// weights stay.
Fst erase(Fst acceptor) {
  for (::fst::StateIterator<Fst> states(acceptor); !states.Done(); states.Next()) {
    for (::fst::MutableArcIterator<Fst> arcs(&acceptor, states.Value()); !arcs.Done(); arcs.Next()) {
      StdArc arc = arcs.Value();
      arc.olabel = 0;
      arcs.SetValue(arc);
    }
  }
  return acceptor;
}

Fst byteRange(unsigned char low, unsigned char high, std::string_view except) {
  Fst fst;
  fst.AddState();
  fst.AddState();
  fst.SetStart(0);
  fst.SetFinal(1, StdArc::Weight::One());
  // The counter is an int because an unsigned char could never exceed a `high` of 255, and the
  // loop would not end.
  for (int byte = low; byte <= high; ++byte) {
    if (except.find(static_cast<char>(byte)) != std::string_view::npos) continue;
    fst.AddArc(0, StdArc(byte, byte, StdArc::Weight::One(), 1));
  }
  return fst;
}

Fst anyOf(std::string_view bytes) {
  Fst fst;
  fst.AddState();
  fst.AddState();
  fst.SetStart(0);
  fst.SetFinal(1, StdArc::Weight::One());
  for (unsigned char byte : bytes) fst.AddArc(0, StdArc(byte, byte, StdArc::Weight::One(), 1));
  return fst;
}

// Needs at least one alternative, since the first one seeds the result.
Fst unionOf(const std::vector<Fst>& alternatives) {
  Fst result = alternatives.front();
  for (std::size_t i = 1; i < alternatives.size(); ++i) ::fst::Union(&result, alternatives[i]);
  ::fst::RmEpsilon(&result);
  return result;
}

// Starts from the transducer of the empty string at cost 0, so an empty list yields exactly that.
Fst seq(const std::vector<Fst>& parts) {
  Fst result = single(0);
  for (const Fst& part : parts) ::fst::Concat(&result, part);
  ::fst::RmEpsilon(&result);
  return result;
}

Fst star(Fst fst) {
  ::fst::Closure(&fst, ::fst::CLOSURE_STAR);
  ::fst::RmEpsilon(&fst);
  return fst;
}

Fst plus(const Fst& fst) { return seq({fst, star(fst)}); }

Fst optional(Fst fst) { return unionOf({fst, single(0)}); }

// The cost sits on a final state appended after `fst`, so each complete path pays it once,
// whatever its length.
Fst weighted(const Fst& fst, float weight) { return seq({fst, single(weight)}); }

Fst stringMap(const std::vector<std::pair<std::string, std::string>>& rewrites) {
  std::vector<Fst> alternatives;
  alternatives.reserve(rewrites.size());
  for (const auto& [input, output] : rewrites) alternatives.push_back(cross(input, output));
  return optimize(unionOf(alternatives));
}

// Feeds the output of `first` into `second`. Composition matches labels by search and needs sorted
// arcs, hence the sorted copies.
Fst compose(const Fst& first, const Fst& second) {
  Fst left = first, right = second;
  ::fst::ArcSort(&left, ::fst::OLabelCompare<StdArc>());
  ::fst::ArcSort(&right, ::fst::ILabelCompare<StdArc>());
  Fst result;
  ::fst::Compose(left, right, &result);
  ::fst::RmEpsilon(&result);
  return result;
}

// Encoding folds input, output and weight into one label, so determinization sees a plain
// unweighted acceptor. After decoding, a state can therefore still have two arcs for one input,
// such as a:x and a:y.
Fst optimize(Fst fst) {
  ::fst::RmEpsilon(&fst);
  ::fst::EncodeMapper<StdArc> encoder(::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
  ::fst::Encode(&fst, &encoder);
  Fst deterministic;
  ::fst::Determinize(fst, &deterministic);
  ::fst::Minimize(&deterministic);
  ::fst::Decode(&deterministic, encoder);
  return deterministic;
}

// Reshapes `fst` so that each path reads a byte before it writes anything. For a:x b:0, the result
// reads a silently, then turns the remaining "b" into "x". An empty input is no longer accepted,
// and `fst` must be able to read at least one byte.
Fst readFirst(const Fst& fst) {
  // The bytes a path can read first: input labels reachable over input-epsilon arcs.
  std::vector<bool> firstBytes(256, false), seen(static_cast<std::size_t>(fst.NumStates()), false);
  std::vector<Fst::StateId> stack{fst.Start()};
  while (!stack.empty()) {
    const auto state = stack.back();
    stack.pop_back();
    // Without this check a cycle of input-epsilon arcs would keep the search running for ever.
    if (seen[static_cast<std::size_t>(state)]) continue;
    seen[static_cast<std::size_t>(state)] = true;
    for (::fst::ArcIterator<Fst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
      if (arcs.Value().ilabel == 0) {
        stack.push_back(arcs.Value().nextstate);
      } else {
        firstBytes[static_cast<std::size_t>(arcs.Value().ilabel)] = true;
      }
    }
  }
  const Fst anyText = star(byteRange(1, 255));
  std::vector<Fst> alternatives;
  for (int byte = 1; byte < 256; ++byte) {
    if (!firstBytes[static_cast<std::size_t>(byte)]) continue;
    const std::string first(1, static_cast<char>(byte));
    // The rest of the input w, read by `fst` as if it started with this byte.
    const Fst rest = optimize(compose(seq({insert(first), anyText}), fst));
    alternatives.push_back(seq({remove(first), rest}));
  }
  return unionOf(alternatives);
}

// Sorting by input label readies the grammar to be the right-hand side of a composition.
Fst finish(Fst fst) {
  ::fst::RmEpsilon(&fst);
  ::fst::ArcSort(&fst, ::fst::ILabelCompare<StdArc>());
  return fst;
}

}  // namespace text_processing::grammars
