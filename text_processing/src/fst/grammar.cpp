/*
 * Prepares a transducer for searching by working out, ahead of any text, what can happen between
 * two bytes. The constructor sorts the transducer, marks the states a byte can lead to, then
 * follows the arcs reading nothing from each of them. Each state found there that reads a byte or
 * may end becomes an exit, with its cost, output and reading arcs. The helpers rely on the sorted
 * arcs, so sorting has to come first.
 */
#include "text_processing/src/fst/grammar.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

#include "text_processing/src/fst/searchOrder.hpp"

namespace text_processing::fst {

namespace {

using ::fst::StdArc;
using StdVectorFst = ::fst::StdVectorFst;
using StateId = StdArc::StateId;

// Arcs are sorted by input label, so the last one alone tells whether any reads a byte. A final
// weight of Zero, infinity in tropical weights, means no path ends here.
bool readsOrEnds(const StdVectorFst& fst, StateId state) {
  ::fst::ArcIteratorData<StdArc> arcs;
  fst.InitArcIterator(state, &arcs);
  return (arcs.narcs > 0 && arcs.arcs[arcs.narcs - 1].ilabel != 0) || fst.Final(state) != StdArc::Weight::Zero();
}

// An exit to `state` with the given cost and output, and the arcs there that read.
Grammar::Exit exitTo(const StdVectorFst& fst, StateId state, float cost, std::uint32_t outputBegin,
                     std::uint32_t outputLength) {
  ::fst::ArcIteratorData<StdArc> arcs;
  fst.InitArcIterator(state, &arcs);
  const StdArc* reading = arcs.arcs;
  const StdArc* const end = arcs.arcs + arcs.narcs;
  while (reading != end && reading->ilabel == 0) ++reading;
  const auto count = static_cast<std::uint32_t>(end - reading);
  // The arc pointer leads into the transducer's own storage, so the transducer must not change
  // afterwards. With no reading arcs the range is 255 to 0, which rejects every byte: 97 is below
  // 255, and 255 is above 0.
  return {state,
          cost,
          outputBegin,
          outputLength,
          reading,
          count,
          static_cast<std::uint8_t>(count ? reading->ilabel : 255),
          static_cast<std::uint8_t>(count ? end[-1].ilabel : 0)};
}

}  // namespace

Grammar::Grammar(StdVectorFst transducer) : transducer_(std::move(transducer)) {
  // Renumbers states, so it must precede every table indexed by state.
  sortForSearch(transducer_);
  const auto stateCount = static_cast<std::size_t>(transducer_.NumStates());
  std::vector<bool> entered(stateCount, false);
  if (transducer_.Start() != ::fst::kNoStateId) entered[static_cast<std::size_t>(transducer_.Start())] = true;
  for (StateId state = 0; state < transducer_.NumStates(); ++state) {
    for (::fst::ArcIterator<StdVectorFst> arcs(transducer_, state); !arcs.Done(); arcs.Next()) {
      if (arcs.Value().ilabel != 0) entered[static_cast<std::size_t>(arcs.Value().nextstate)] = true;
    }
  }

  // One search over the arcs reading nothing from each entered state, in increasing
  // state order; the tables are stamped with the state searched from, so they are
  // never cleared.
  struct Reached {
    std::size_t stamp = 0;
    bool done = false;
    float cost = 0;
    StateId from = ::fst::kNoStateId;
    int output = 0;
  };
  std::vector<Reached> reached(stateCount);
  // Lowest state first: arcs reading nothing lead upwards, so without cycles a state's cost is
  // settled when popped. With 2 to 5 costing 1.0, 2 to 3 costing 0.2 and 3 to 5 costing 0.3, state
  // 3 is popped before 5 and lowers its cost to 0.5.
  std::priority_queue<StateId, std::vector<StateId>, std::greater<>> queue;
  std::vector<StateId> exitStates;
  std::string written;
  exitStarts_.assign(stateCount + 1, 0);
  for (StateId origin = 0; origin < transducer_.NumStates(); ++origin) {
    // Set even for skipped states, which makes their range empty: exit counts 2, 0, 1 give starts
    // 0, 2, 2, 3.
    exitStarts_[static_cast<std::size_t>(origin)] = static_cast<std::uint32_t>(exits_.size());
    if (!entered[static_cast<std::size_t>(origin)]) continue;
    ::fst::ArcIterator<StdVectorFst> first(transducer_, origin);
    if (first.Done() || first.Value().ilabel != 0) {  // no arc reading nothing: the state is its one exit
      if (readsOrEnds(transducer_, origin)) exits_.push_back(exitTo(transducer_, origin, 0.0f, 0, 0));
      continue;
    }
    // One above the state number, because 0 marks an entry no search has touched.
    const std::size_t stamp = static_cast<std::size_t>(origin) + 1;
    reached[static_cast<std::size_t>(origin)] = {stamp, false, 0.0f, ::fst::kNoStateId, 0};
    queue.push(origin);
    exitStates.clear();
    while (!queue.empty()) {
      const StateId state = queue.top();
      queue.pop();
      Reached& here = reached[static_cast<std::size_t>(state)];
      if (here.done) continue;
      here.done = true;
      if (readsOrEnds(transducer_, state)) exitStates.push_back(state);
      for (::fst::ArcIterator<StdVectorFst> arcs(transducer_, state); !arcs.Done() && arcs.Value().ilabel == 0;
           arcs.Next()) {
        const StdArc& arc = arcs.Value();
        const float cost = here.cost + arc.weight.Value();
        Reached& there = reached[static_cast<std::size_t>(arc.nextstate)];
        if (there.stamp != stamp) {
          there = {stamp, false, cost, state, arc.olabel};
          queue.push(arc.nextstate);
        } else if (!there.done && cost < there.cost) {
          // Already queued, so only the entry changes; on equal costs the earlier way stays.
          there.cost = cost;
          there.from = state;
          there.output = arc.olabel;
        }
      }
    }
    for (const StateId state : exitStates) {
      written.clear();
      // Walks back from the exit to the origin, collecting output bytes last to first, hence the
      // reversal below.
      for (StateId at = state; at != origin; at = reached[static_cast<std::size_t>(at)].from) {
        if (reached[static_cast<std::size_t>(at)].output != 0)
          written.push_back(static_cast<char>(reached[static_cast<std::size_t>(at)].output));
      }
      std::reverse(written.begin(), written.end());
      // The output offset is the size before `written` is appended, so the append must follow.
      exits_.push_back(exitTo(transducer_, state, reached[static_cast<std::size_t>(state)].cost,
                              static_cast<std::uint32_t>(outputs_.size()), static_cast<std::uint32_t>(written.size())));
      outputs_ += written;
    }
  }
  exitStarts_[stateCount] = static_cast<std::uint32_t>(exits_.size());
}

}  // namespace text_processing::fst
