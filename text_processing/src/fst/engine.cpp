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

// A state of the grammar entered by reading the byte before the search's position (or
// the start, at position 0), with the cheapest way there found so far: the step it
// was reached by (an index into `Scratch::steps`; 0 is the start).
struct Node {
  StateId state;
  float cost;
  std::uint32_t step;
};

// How a node was reached: the step before it, the exit of that step's state that was
// taken, and the arc's output byte (0 for none). Each step reads one byte, so a step's
// position is its depth; every node reached is kept until the search ends, which makes
// these the bulk of the search's memory.
struct Step {
  std::uint32_t previous;
  std::uint32_t exit;
};

// The search's working memory, kept per thread between calls: a text is searched
// piece by piece and each token's candidates one by one, and growing these afresh
// each time would cost more than the search. Stamps tie a table entry to one
// position of one call, so the tables are never cleared.
struct Scratch {
  std::vector<Step> steps;
  std::vector<std::uint8_t> outputs;  // each step's output byte
  std::vector<Node> current, next;
  struct Seen {
    std::uint64_t stamp = 0;
    std::uint32_t node = 0;  // in `next`
  };
  std::vector<Seen> seen;  // by state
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
  auto& steps = scratch.steps;
  auto& outputs = scratch.outputs;
  steps.clear();
  outputs.clear();
  scratch.current.clear();
  const auto stateCount = static_cast<std::size_t>(fst.NumStates());
  if (scratch.seen.size() < stateCount) scratch.seen.resize(stateCount);

  steps.push_back({0, 0});
  outputs.push_back(0);
  scratch.current.push_back({grammar.start(), 0.0f, 0});
  const Grammar::Exit* const firstExit = grammar.exitsBegin(0);
  std::uint32_t best = 0;
  const Grammar::Exit* bestExit = nullptr;
  float bestTotal = kInfinity;
  for (std::uint32_t position = 0;; ++position) {
    const std::uint64_t nextStamp = ++scratch.stamp;
    scratch.next.clear();
    const bool atEnd = position == length;
    const int byte = atEnd ? 0 : static_cast<unsigned char>(text[position]);
    // The steps of the next position follow those of this one, in the order of `next`.
    const auto nextSteps = static_cast<std::uint32_t>(steps.size());
    for (const Node& node : scratch.current) {
      for (const Grammar::Exit* exit = grammar.exitsBegin(node.state); exit != grammar.exitsEnd(node.state); ++exit) {
        const float cost = node.cost + exit->cost;
        if (atEnd) {
          const float total = cost + fst.Final(exit->state).Value();
          if (total < bestTotal) {
            bestTotal = total;
            best = node.step;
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
          Scratch::Seen& seen = scratch.seen[static_cast<std::size_t>(arc->nextstate)];
          const auto exitIndex = static_cast<std::uint32_t>(exit - firstExit);
          if (seen.stamp != nextStamp) {
            seen.stamp = nextStamp;
            seen.node = static_cast<std::uint32_t>(scratch.next.size());
            // Written field by field in place: a braced value is built on the stack and
            // copied from there as a whole, and that copy waits for every store before it
            // to land, the one to `seen` (often a cache miss) among them.
            Node& reached = scratch.next.emplace_back();
            reached.state = arc->nextstate;
            reached.cost = through;
            reached.step = nextSteps + seen.node;
            Step& step = steps.emplace_back();
            step.previous = node.step;
            step.exit = exitIndex;
            outputs.push_back(static_cast<std::uint8_t>(arc->olabel));
          } else if (Node& there = scratch.next[seen.node]; through < there.cost) {
            there.cost = through;
            steps[there.step].previous = node.step;
            steps[there.step].exit = exitIndex;
            outputs[there.step] = static_cast<std::uint8_t>(arc->olabel);
          }
        }
      }
    }
    if (atEnd || scratch.next.empty()) break;
    std::swap(scratch.current, scratch.next);
  }
  if (bestExit == nullptr) return std::nullopt;

  // The path, from the start: each step writes its exit's output and then its arc's
  // byte, all before reading the byte at its position; the last exit writes at the end.
  std::vector<std::uint32_t> path;
  for (std::uint32_t at = best; at > 0; at = steps[at].previous) path.push_back(at);
  std::string bytes;
  std::vector<std::size_t> byteInput;
  const auto write = [&](std::string_view written, std::size_t offset) {
    bytes += written;
    byteInput.insert(byteInput.end(), written.size(), offset);
  };
  std::size_t offset = 0;  // the bytes read before the step
  for (auto step = path.rbegin(); step != path.rend(); ++step, ++offset) {
    write(grammar.output(firstExit[steps[*step].exit]), offset);
    if (outputs[*step] != 0) write(std::string_view(reinterpret_cast<const char*>(&outputs[*step]), 1), offset);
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
