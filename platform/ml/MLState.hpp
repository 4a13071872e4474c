#pragma once
// The state of a stateful model: named buffers that the model reads and updates on every
// prediction made with this state. Callers read and write the buffers in place between
// predictions, inside withMultiArray. One state may be shared by the functions of one
// bundle. A prediction writes the new state into a second buffer and then swaps the two,
// so the array handed to withMultiArray may differ from one prediction to the next: keep
// no reference to it beyond the call. A state serves one prediction at a time.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace platform::ml {

class MLState {
 public:
  explicit MLState(const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>& buffers);

  std::vector<std::string> bufferNames() const;
  // Runs `body` with the named buffer; throws MLModelError (stateMissing) for an unknown name.
  void withMultiArray(std::string_view stateName, const std::function<void(MLMultiArray&)>& body) const;

 private:
  friend class MLModel;
  struct Buffer {
    std::shared_ptr<MLMultiArray> current;
    std::shared_ptr<MLMultiArray> spare;  // made on first use: the next prediction's target
  };
  Buffer& slot(std::string_view stateName);
  std::map<std::string, Buffer, std::less<>> buffers_;
};

}  // namespace platform::ml
