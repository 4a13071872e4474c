#pragma once
// The state numbering and arc order the grammar search reads. The grammar
// generators write grammars in this form; loading checks it in one pass over the
// arcs and puts a grammar in it where it is not. Include only from C++17 code.
#include <fst/arcsort.h>
#include <fst/statesort.h>
#include <fst/vector-fst.h>

#include <cstddef>
#include <vector>

namespace text_processing::fst {

// Sorts arcs by input label (arcs reading nothing first) and renumbers the states in
// an order in which every arc reading nothing leads forward, where there is one.
inline void sortForSearch(::fst::StdVectorFst& fst) {
  using Arcs = ::fst::ArcIterator<::fst::StdVectorFst>;
  using StateId = ::fst::StdArc::StateId;
  if (!fst.Properties(::fst::kILabelSorted, true)) ::fst::ArcSort(&fst, ::fst::ILabelCompare<::fst::StdArc>());
  const auto stateCount = static_cast<std::size_t>(fst.NumStates());
  bool forward = true;
  std::vector<std::size_t> incoming(stateCount, 0);
  for (StateId state = 0; state < fst.NumStates(); ++state) {
    for (Arcs arcs(fst, state); !arcs.Done() && arcs.Value().ilabel == 0; arcs.Next()) {
      forward = forward && arcs.Value().nextstate > state;
      ++incoming[static_cast<std::size_t>(arcs.Value().nextstate)];
    }
  }
  if (forward) return;
  // Kahn's order; states on a cycle of such arcs keep their relative order after
  // the others.
  std::vector<StateId> order;
  order.reserve(stateCount);
  std::vector<bool> placed(stateCount, false);
  for (StateId state = 0; state < fst.NumStates(); ++state) {
    if (incoming[static_cast<std::size_t>(state)] == 0) order.push_back(state);
  }
  for (std::size_t next = 0; next < order.size(); ++next) {
    placed[static_cast<std::size_t>(order[next])] = true;
    for (Arcs arcs(fst, order[next]); !arcs.Done() && arcs.Value().ilabel == 0; arcs.Next()) {
      if (--incoming[static_cast<std::size_t>(arcs.Value().nextstate)] == 0) order.push_back(arcs.Value().nextstate);
    }
  }
  for (StateId state = 0; state < fst.NumStates(); ++state) {
    if (!placed[static_cast<std::size_t>(state)]) order.push_back(state);
  }
  std::vector<StateId> newNumber(stateCount);
  for (std::size_t i = 0; i < order.size(); ++i)
    newNumber[static_cast<std::size_t>(order[i])] = static_cast<StateId>(i);
  ::fst::StateSort(&fst, newNumber);
  ::fst::ArcSort(&fst, ::fst::ILabelCompare<::fst::StdArc>());
}

}  // namespace text_processing::fst
