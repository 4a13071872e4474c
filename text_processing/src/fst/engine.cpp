#include "text_processing/src/fst/engine.hpp"

#include <fst/compose.h>
#include <fst/rmepsilon.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "text_processing/src/Utf8.hpp"

namespace text_processing::fst::engine {

namespace {

using ::fst::StdArc;
using StateId = StdArc::StateId;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A chain of states 0..n reading the bytes of `text`.
::fst::StdVectorFst byteAcceptor(std::string_view text) {
  ::fst::StdVectorFst acceptor;
  acceptor.ReserveStates(static_cast<StateId>(text.size() + 1));
  StateId state = acceptor.AddState();
  acceptor.SetStart(state);
  for (unsigned char byte : text) {
    const StateId next = acceptor.AddState();
    acceptor.AddArc(state, StdArc(byte, byte, StdArc::Weight::One(), next));
    state = next;
  }
  acceptor.SetFinal(state, StdArc::Weight::One());
  return acceptor;
}

// States reachable from the start in reverse depth-first post-order (a topological
// order of the acyclic composition); the last arc's target is explored first.
std::vector<StateId> depthFirstOrder(const ::fst::StdVectorFst& fst) {
  std::vector<bool> visited(static_cast<std::size_t>(fst.NumStates()), false);
  std::vector<StateId> postOrder;
  std::vector<std::pair<StateId, bool>> stack{{fst.Start(), false}};
  while (!stack.empty()) {
    const auto [state, finished] = stack.back();
    stack.pop_back();
    if (finished) {
      postOrder.push_back(state);
      continue;
    }
    if (visited[static_cast<std::size_t>(state)]) continue;
    visited[static_cast<std::size_t>(state)] = true;
    stack.emplace_back(state, true);
    for (::fst::ArcIterator<::fst::StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
      const StateId next = arcs.Value().nextstate;
      if (!visited[static_cast<std::size_t>(next)]) stack.emplace_back(next, false);
    }
  }
  std::reverse(postOrder.begin(), postOrder.end());
  return postOrder;
}

struct Predecessor {
  StateId state = ::fst::kNoStateId;
  int inputLabel = 0;
  int outputLabel = 0;
};

}  // namespace

std::optional<AlignedOutput> applyAligned(const Grammar& grammar, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  ::fst::StdVectorFst composed;
  // Not trimmed: states that reach no final state cannot change the cheapest path
  // found below, and trimming would cost a third of the time.
  ::fst::ComposeOptions options;
  options.connect = false;
  ::fst::Compose(byteAcceptor(text), grammar, &composed, options);
  if (composed.Properties(::fst::kError, false)) return std::nullopt;
  if (composed.NumStates() == 0 || composed.Start() == ::fst::kNoStateId) return std::nullopt;
  if (!composed.Properties(::fst::kNoEpsilons, true)) {
    ::fst::RmEpsilon(&composed);
    if (composed.Properties(::fst::kError, false) || composed.Start() == ::fst::kNoStateId) return std::nullopt;
  }

  const auto order = depthFirstOrder(composed);
  const auto stateCount = static_cast<std::size_t>(composed.NumStates());
  std::vector<float> distance(stateCount, kInfinity);
  std::vector<Predecessor> predecessor(stateCount);
  distance[static_cast<std::size_t>(composed.Start())] = 0.0f;
  for (const StateId state : order) {
    const float here = distance[static_cast<std::size_t>(state)];
    if (here == kInfinity) continue;
    for (::fst::ArcIterator<::fst::StdVectorFst> arcs(composed, state); !arcs.Done(); arcs.Next()) {
      const StdArc& arc = arcs.Value();
      const float through = here + arc.weight.Value();
      auto& there = distance[static_cast<std::size_t>(arc.nextstate)];
      if (there > through) {
        there = through;
        predecessor[static_cast<std::size_t>(arc.nextstate)] = {state, arc.ilabel, arc.olabel};
      }
    }
  }

  StateId best = ::fst::kNoStateId;
  float bestTotal = kInfinity;
  for (StateId state = 0; state < composed.NumStates(); ++state) {
    const float total = distance[static_cast<std::size_t>(state)] + composed.Final(state).Value();
    if (total < bestTotal) {
      bestTotal = total;
      best = state;
    }
  }
  if (best == ::fst::kNoStateId) return std::nullopt;

  std::vector<Predecessor> path;
  for (StateId state = best; state != composed.Start();) {
    const Predecessor& step = predecessor[static_cast<std::size_t>(state)];
    path.push_back(step);
    state = step.state;
  }
  std::reverse(path.begin(), path.end());
  std::string bytes;
  std::vector<std::size_t> byteInput;
  std::size_t consumed = 0;
  for (const Predecessor& step : path) {
    if (step.outputLabel != 0) {
      bytes.push_back(static_cast<char>(static_cast<unsigned char>(step.outputLabel)));
      byteInput.push_back(consumed);
    }
    if (step.inputLabel != 0) ++consumed;
  }
  if (bytes.empty()) return std::nullopt;

  AlignedOutput output;
  if (isValidUtf8(bytes)) {
    output.text = std::move(bytes);
    output.inputOffsets = std::move(byteInput);
    return output;
  }
  std::vector<std::size_t> starts;
  const std::u32string scalars = decodeUtf8(bytes, &starts);
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const std::size_t before = output.text.size();
    appendUtf8(output.text, scalars[i]);
    output.inputOffsets.insert(output.inputOffsets.end(), output.text.size() - before, byteInput[starts[i]]);
  }
  return output;
}

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
  auto output = applyAligned(grammar, text);
  if (!output) return std::nullopt;
  return std::move(output->text);
}

}  // namespace text_processing::fst::engine
