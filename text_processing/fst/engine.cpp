/*
 * Applies a grammar to a string: its bytes become a linear acceptor, which is composed with the
 * grammar, and the output labels along the cheapest path are the result. The grammar must use the
 * same labels, byte plus one.
 */
#include "text_processing/fst/engine.hpp"

namespace text_processing::fst {

namespace {

// A linear acceptor over the bytes of `text`; labels are byte values plus one so
// that no byte collides with epsilon.
::fst::StdVectorFst byteAcceptor(const std::string& text) {
  ::fst::StdVectorFst acceptor;
  auto state = acceptor.AddState();
  acceptor.SetStart(state);
  for (unsigned char byte : text) {
    const auto next = acceptor.AddState();
    acceptor.AddArc(state, ::fst::StdArc(byte + 1, byte + 1, ::fst::TropicalWeight::One(), next));
    state = next;
  }
  acceptor.SetFinal(state, ::fst::TropicalWeight::One());
  return acceptor;
}

}  // namespace

std::optional<std::string> rewrite(const ::fst::StdVectorFst& grammar, const std::string& input) {
  ::fst::StdVectorFst composed;
  ::fst::Compose(byteAcceptor(input), grammar, &composed);
  ::fst::StdVectorFst best;
  ::fst::ShortestPath(composed, &best);
  if (best.Start() == ::fst::kNoStateId) return std::nullopt;
  std::string output;
  // The shortest path is a single chain, so the first arc of a state is its only one; a final
  // weight marks the end.
  for (auto state = best.Start(); best.Final(state) == ::fst::TropicalWeight::Zero();) {
    ::fst::ArcIterator<::fst::StdVectorFst> arcs(best, state);
    if (arcs.Done()) return std::nullopt;
    const auto& arc = arcs.Value();
    // Label 0 writes nothing; label 98 gives back byte 97, 'a'.
    if (arc.olabel != 0) output.push_back(static_cast<char>(arc.olabel - 1));
    state = arc.nextstate;
  }
  return output;
}

}  // namespace text_processing::fst
