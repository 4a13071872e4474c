/*
 * Holds a stateful model's arrays by name and lends them to callers. The constructor shares the
 * given arrays without copying their elements, and each spare starts out null.
 */
#include "platform/ml/MLState.hpp"

#include "platform/ml/MLModelError.hpp"

namespace platform::ml {

MLState::MLState(const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>& buffers) {
  for (const auto& [name, array] : buffers) buffers_.emplace(name, Buffer{array, nullptr});
}

std::vector<std::string> MLState::bufferNames() const {
  std::vector<std::string> names;
  for (const auto& entry : buffers_) names.push_back(entry.first);
  return names;
}

MLState::Buffer& MLState::slot(std::string_view stateName) {
  const auto found = buffers_.find(stateName);
  if (found == buffers_.end()) {
    throw MLModelError(MLModelError::Code::stateMissing,
                       "The model state has no buffer named " + std::string(stateName));
  }
  return found->second;
}

// The cast only reaches the non-const lookup; the map is not changed. The body gets whichever
// array is current at this call.
void MLState::withMultiArray(std::string_view stateName, const std::function<void(MLMultiArray&)>& body) const {
  body(*const_cast<MLState*>(this)->slot(stateName).current);
}

}  // namespace platform::ml
