#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// One size of a tensor as a family's code expects it: a number the code relies on, or
// a name for a size it takes as the model or the audio gives it ("samples", "frames").
struct TensorSize {
  TensorSize(std::int64_t size) : size(size) {}
  TensorSize(int size) : size(size) {}
  TensorSize(const char* name) : name(name) {}
  // A named size that the code changes from one call to the next: the model must leave
  // it flexible, and one that fixes it does not fit.
  static TensorSize varying(const char* name) {
    TensorSize size(name);
    size.varies = true;
    return size;
  }

  std::int64_t size = 0;  // 0 when named
  std::string name;
  bool varies = false;

  std::string text() const { return name.empty() ? std::to_string(size) : name; }
};

using TensorShape = std::vector<TensorSize>;

// A tensor that a family's code feeds a compiled model or reads from it.
struct TensorContract {
  std::string name;
  // What the code passes, or reads; the runtime converts an input of another type.
  platform::ml::MLMultiArrayDataType dataType = platform::ml::MLMultiArrayDataType::float32;
  // The layouts the code accepts, one or more ([1, 1024, frames] or [1, frames, 1024]).
  std::vector<TensorShape> shapes{};
  // What the tensor holds, for the document.
  std::string meaning{};
  // An input the code feeds, or an output it reads, only when the model has it.
  bool optional = false;
  // Outputs of one group: the code reads the first of them the model has and needs one.
  std::string oneOf{};
};

// A required tensor in the order a table of a model's tensors reads: name, type, what it
// holds, layouts.
inline TensorContract tensorContract(std::string name, platform::ml::MLMultiArrayDataType type, std::string meaning,
                                     std::vector<TensorShape> shapes = {}) {
  return {.name = std::move(name), .dataType = type, .shapes = std::move(shapes), .meaning = std::move(meaning)};
}

// The same tensor fed or read only when the model has it.
inline TensorContract whenPresent(TensorContract tensor) {
  tensor.optional = true;
  return tensor;
}

// What a family's code asks of one compiled model: the inputs it feeds, the outputs it
// reads and the state buffers it fills or reads through the model's MLState, by name. Loaders check a model against it
// once, so that a bundle that does not fit (packed for a mirror from another graph, say) fails at load naming the
// tensor instead of at the first prediction. `docs/model-bundles.md` is generated from these.
struct ModelContract {
  std::vector<TensorContract> inputs{};
  std::vector<TensorContract> outputs{};
  // State buffers of a stateful model that the code writes or reads by name.
  std::vector<TensorContract> states{};
  // Inputs the code feeds beyond `inputs`, matched by name from elsewhere ("the
  // Preprocessor's outputs"); empty when `inputs` are all of them, so that a model
  // asking for any other input does not fit.
  std::string otherInputs{};
  // Outputs the code hands on by name, beyond `outputs` ("what the Encoder takes").
  std::string otherOutputs{};
  // Why the code asks nothing of the model (loaded, not run yet); empty otherwise.
  std::string unused{};

  // Throws DownloadError::incompatibleModel naming `file` and the first tensor that does
  // not fit: a missing input, output or state, an input the code does not feed, or a
  // declared shape of another rank, with another fixed size, or fixing a varying size.
  // Flexible sizes always fit.
  void check(const platform::ml::MLModelDescription& description, const std::string& file) const;
};

// "[1, frames, 1024]"; alternatives joined by " or ".
std::string shapeText(const std::vector<TensorShape>& shapes);

// The tensor types contract tables name most, for a family's file to take by name.
namespace tensor_types {
inline constexpr platform::ml::MLMultiArrayDataType float32 = platform::ml::MLMultiArrayDataType::float32;
inline constexpr platform::ml::MLMultiArrayDataType int32 = platform::ml::MLMultiArrayDataType::int32;
}  // namespace tensor_types

}  // namespace corvane
