#pragma once
// A grammar ready to be searched. Include only from C++17 code: OpenFst 1.7.9's
// headers do not compile as C++20.
#include <fst/vector-fst.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing::fst {

// A weighted transducer over byte labels (1 to 255 stand for that byte of UTF-8
// text, 0 is epsilon) with tropical weights, immutable once made, with what the
// search reads besides it: for each state that reading a byte can lead to, its
// exits, the states it reaches over arcs that read nothing (itself included) where
// a byte is read or a path may end, each with the cheapest such way there, its cost
// and what it writes. The search then steps from byte to byte only, however much a
// grammar writes between two bytes.
class Grammar {
 public:
  using StateId = ::fst::StdArc::StateId;

  struct Exit {
    StateId state;
    float cost;
    std::uint32_t outputBegin;  // into `outputs()`
    std::uint32_t outputLength;
    // The state's arcs that read a byte, sorted by it, and the lowest and highest
    // byte they read: the search skips an exit that cannot read the next byte
    // without touching its state.
    const ::fst::StdArc* arcs;
    std::uint32_t arcCount;
    std::uint8_t lowest, highest;
  };

  // Sorts each state's arcs by input label and numbers the states so that arcs
  // reading nothing lead to higher states, then finds the exits. The relation the
  // transducer describes does not change. Exits are the cheapest ways when the arcs
  // reading nothing form no cycle (the grammars' never do); on such a cycle each
  // state is relaxed once.
  explicit Grammar(::fst::StdVectorFst transducer);

  const ::fst::StdVectorFst& transducer() const { return transducer_; }
  StateId start() const { return transducer_.Start(); }

  // The exits of `state`; empty for a state no byte leads to.
  const Exit* exitsBegin(StateId state) const { return exits_.data() + exitStarts_[static_cast<std::size_t>(state)]; }
  const Exit* exitsEnd(StateId state) const { return exits_.data() + exitStarts_[static_cast<std::size_t>(state) + 1]; }
  std::string_view output(const Exit& exit) const {
    return std::string_view(outputs_).substr(exit.outputBegin, exit.outputLength);
  }

 private:
  ::fst::StdVectorFst transducer_;
  std::vector<std::uint32_t> exitStarts_;  // one more than there are states
  std::vector<Exit> exits_;
  std::string outputs_;
};

}  // namespace text_processing::fst
