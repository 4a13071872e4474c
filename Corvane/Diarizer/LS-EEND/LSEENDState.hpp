#pragma once
#include <memory>

#include "Corvane/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// The six recurrent state arrays of an LS-EEND model, in the aligned layout. Copies
// of the value share the arrays; copy() makes independent ones.
struct LSEENDState {
  using Array = std::shared_ptr<platform::ml::MLMultiArray>;
  Array encRetKv, encRetScale, encConvCache, cnnWindow, decRetKv, decRetScale;

  // All zero. Throws ANEMemoryUtils::ANEMemoryError when memory cannot be had.
  static LSEENDState zero(const LSEENDMetadata& metadata);
  void reset();
  LSEENDState copy() const;
  // Copies the values into `other`'s own arrays.
  void copy(LSEENDState& other) const;
};

}  // namespace corvane
