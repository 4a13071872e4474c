#include "text_processing/src/fst/engine.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "text_processing/src/Utf8.hpp"

namespace text_processing::fst::engine {

namespace {

using ::fst::StdArc;
using StateId = Grammar::StateId;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A state of the grammar entered by reading byte `position - 1` of the text (or the
// start, at position 0), with the cheapest way there found so far: the node it was
// read from, the exit of that node's state taken, and the arc's output byte.
struct Node {
  StateId state;
  std::int32_t previous;  // -1 at the start
  float cost;
  std::uint32_t position;
  const Grammar::Exit* exit;  // of the previous node
  std::uint8_t output;        // 0 for none
};

// The search's working memory, kept per thread between calls: a text is searched
// piece by piece and each token's candidates one by one, and growing these afresh
// each time would cost more than the search. Stamps tie a table entry to one
// position of one call, so the tables are never cleared.
struct Scratch {
  std::vector<Node> nodes;
  std::vector<std::int32_t> current, next;
  std::vector<std::int32_t> nodeOfState;
  std::vector<std::uint64_t> stampOfState;
  std::uint64_t stamp = 0;
};

}  // namespace

// The composition of the text's byte chain with the grammar, searched as it is
// built, position by position: each node steps through the exits of its state
// (`Grammar`) and the arcs there that read the next byte, so every arc into the
// next position is relaxed before any node there is expanded, and only the
// reachable part of the composition is visited.
std::optional<AlignedOutput> applyAligned(const Grammar& grammar, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (grammar.start() == ::fst::kNoStateId) return std::nullopt;
  const ::fst::StdVectorFst& fst = grammar.transducer();
  const auto length = static_cast<std::uint32_t>(text.size());

  thread_local Scratch scratch;
  auto& nodes = scratch.nodes;
  nodes.clear();
  scratch.current.clear();
  const auto stateCount = static_cast<std::size_t>(fst.NumStates());
  if (scratch.nodeOfState.size() < stateCount) {
    scratch.nodeOfState.resize(stateCount);
    scratch.stampOfState.resize(stateCount, 0);
  }

  nodes.push_back({grammar.start(), -1, 0.0f, 0, nullptr, 0});
  scratch.current.push_back(0);
  std::int32_t best = -1;
  const Grammar::Exit* bestExit = nullptr;
  float bestTotal = kInfinity;
  for (std::uint32_t position = 0;; ++position) {
    const std::uint64_t nextStamp = ++scratch.stamp;
    scratch.next.clear();
    const bool atEnd = position == length;
    const int byte = atEnd ? 0 : static_cast<unsigned char>(text[position]);
    for (const std::int32_t index : scratch.current) {
      const Node node = nodes[static_cast<std::size_t>(index)];
      for (const Grammar::Exit* exit = grammar.exitsBegin(node.state); exit != grammar.exitsEnd(node.state); ++exit) {
        const float cost = node.cost + exit->cost;
        if (atEnd) {
          const float total = cost + fst.Final(exit->state).Value();
          if (total < bestTotal) {
            bestTotal = total;
            best = index;
            bestExit = exit;
          }
          continue;
        }
        if (byte < exit->lowest || byte > exit->highest) continue;
        const StdArc* const end = exit->arcs + exit->arcCount;
        const StdArc* arc =
            std::lower_bound(exit->arcs, end, byte, [](const StdArc& a, int label) { return a.ilabel < label; });
        for (; arc != end && arc->ilabel == byte; ++arc) {
          const float through = cost + arc->weight.Value();
          const auto target = static_cast<std::size_t>(arc->nextstate);
          const auto output = static_cast<std::uint8_t>(arc->olabel);
          if (scratch.stampOfState[target] != nextStamp) {
            scratch.stampOfState[target] = nextStamp;
            scratch.nodeOfState[target] = static_cast<std::int32_t>(nodes.size());
            scratch.next.push_back(static_cast<std::int32_t>(nodes.size()));
            nodes.push_back({arc->nextstate, index, through, position + 1, exit, output});
          } else if (Node& there = nodes[static_cast<std::size_t>(scratch.nodeOfState[target])]; through < there.cost) {
            there.cost = through;
            there.previous = index;
            there.exit = exit;
            there.output = output;
          }
        }
      }
    }
    if (atEnd || scratch.next.empty()) break;
    std::swap(scratch.current, scratch.next);
  }
  if (best < 0) return std::nullopt;

  // The path, from the start: each step writes its exit's output and then its arc's
  // byte, all before reading the byte at its position; the last exit writes at the end.
  std::vector<std::int32_t> path;
  for (std::int32_t at = best; at > 0; at = nodes[static_cast<std::size_t>(at)].previous) path.push_back(at);
  std::string bytes;
  std::vector<std::size_t> byteInput;
  const auto write = [&](std::string_view written, std::size_t offset) {
    bytes += written;
    byteInput.insert(byteInput.end(), written.size(), offset);
  };
  for (auto step = path.rbegin(); step != path.rend(); ++step) {
    const Node& node = nodes[static_cast<std::size_t>(*step)];
    write(grammar.output(*node.exit), node.position - 1);
    if (node.output != 0) write(std::string_view(reinterpret_cast<const char*>(&node.output), 1), node.position - 1);
  }
  write(grammar.output(*bestExit), length);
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
