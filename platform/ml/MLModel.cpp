/*
 * Loads a compiled model folder into an ONNX Runtime session and runs predictions on it. Loading
 * picks a function, matches its features and states with the graph's tensors and fixes the order
 * of names for the runtime. A run makes tensors in that order, binds outputs to arrays where it
 * can, calls the session and wraps or copies the rest. States are read from one buffer, written to
 * another and swapped after a successful run, so predictions that share a state must follow one
 * another. Compiling checks a package and writes it to a new temporary folder.
 */
#include "platform/ml/MLModel.hpp"

#include <onnxruntime_cxx_api.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory_resource>

#include "platform/ml/CompiledModelFormat.hpp"
#include "platform/ml/GraphSession.hpp"
#include "platform/ml/MLModelUsage.hpp"
#include "platform/ml/StridedCopy.hpp"
#include "platform/system/RegularFile.hpp"

namespace platform::ml {

namespace fs = std::filesystem;
using detail::ElementKind;

namespace {

MLModelError error(MLModelError::Code code, std::string message) { return MLModelError(code, std::move(message)); }

// Used in error messages: the dimensions 1 and 80 give "[1, 80]", and the empty shape of a scalar
// gives "[]".
std::string shapeText(std::span<const int64_t> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

// A model's description or a package's manifest.
std::string readManifest(const fs::path& path) {
  auto text = platform::system::readRegularFile(path, platform::system::ReadLimit::metadata);
  if (!text) throw error(MLModelError::Code::modelLoadFailed, platform::system::fileErrorText(path, text.error()));
  return std::move(*text);
}

// One input or output of a graph as ONNX Runtime reports it.
struct GraphTensor {
  std::string name;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<int64_t> dims;  // -1 for a symbolic dimension
  bool isTensor = true;
};

// Lists the tensors by index, which is the graph's own order; resolveFeatures keeps that order
// when the description lists no features.
std::vector<GraphTensor> graphTensors(const Ort::Session& session, bool inputs) {
  Ort::AllocatorWithDefaultOptions allocator;
  const std::size_t count = inputs ? session.GetInputCount() : session.GetOutputCount();
  std::vector<GraphTensor> tensors;
  for (std::size_t i = 0; i < count; ++i) {
    GraphTensor tensor;
    // The name is copied into the string here, since the runtime's allocated one is released at
    // the end of the statement.
    tensor.name =
        (inputs ? session.GetInputNameAllocated(i, allocator) : session.GetOutputNameAllocated(i, allocator)).get();
    Ort::TypeInfo info = inputs ? session.GetInputTypeInfo(i) : session.GetOutputTypeInfo(i);
    // Sequences and maps have no element type and shape of this form, so they are only marked and
    // keep the undefined type.
    if (info.GetONNXType() == ONNX_TYPE_TENSOR) {
      auto shapeInfo = info.GetTensorTypeAndShapeInfo();
      tensor.type = shapeInfo.GetElementType();
      tensor.dims = shapeInfo.GetShape();
    } else {
      tensor.isTensor = false;
    }
    tensors.push_back(std::move(tensor));
  }
  return tensors;
}

// Types not listed here, strings among them, have no kind. Callers must deal with that before they
// convert elements.
std::optional<ElementKind> kindOfOnnx(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return ElementKind::float16;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return ElementKind::float32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return ElementKind::float64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return ElementKind::int32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return ElementKind::int64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
      return ElementKind::int8;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      return ElementKind::uint8;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return ElementKind::boolean;
    default:
      return std::nullopt;
  }
}

// The array data type that carries a graph element kind: integer kinds travel as Int32,
// which is what callers of the platform read.
MLMultiArrayDataType dataTypeOfKind(ElementKind kind) {
  switch (kind) {
    case ElementKind::float16:
      return MLMultiArrayDataType::float16;
    case ElementKind::float32:
      return MLMultiArrayDataType::float32;
    case ElementKind::float64:
      return MLMultiArrayDataType::float64;
    default:
      // Besides int32 itself, int64, int8, uint8 and boolean end here. For those four the array's
      // kind differs from the graph's, so their elements have to be converted.
      return MLMultiArrayDataType::int32;
  }
}

// True for the kinds that dataTypeOfKind maps to a data type of the same kind, so that a tensor's
// memory can serve as an array's memory unconverted. The two functions must change together.
bool isNativeKind(ElementKind kind) {
  return kind == ElementKind::float16 || kind == ElementKind::float32 || kind == ElementKind::float64 ||
         kind == ElementKind::int32;
}

// Graph dimensions [-1, 80] give the shape [0, 80] with the ranges 1 to unbounded and 80 to 80.
// When the graph fixes all sizes, the shape alone is filled in and no ranges are set.
MLFeatureDescription describeGraphTensor(const GraphTensor& tensor) {
  MLFeatureDescription feature;
  feature.name = tensor.name;
  if (tensor.type == ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING) {
    feature.type = MLFeatureType::string;
    return feature;
  }
  MLMultiArrayConstraint constraint;
  constraint.dataType = dataTypeOfKind(kindOfOnnx(tensor.type).value_or(ElementKind::float32));
  bool flexible = false;
  for (int64_t size : tensor.dims) {
    constraint.shape.push_back(size < 0 ? 0 : size);
    flexible = flexible || size < 0;
  }
  if (flexible) {
    constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
    for (int64_t size : tensor.dims) {
      constraint.shapeConstraint.sizeRangeForDimension.push_back(size < 0 ? MLSizeRange{1, std::nullopt}
                                                                          : MLSizeRange{size, size});
    }
  }
  feature.multiArrayConstraint = std::move(constraint);
  return feature;
}

// The result points into the vector, so it is good only while that vector lives unchanged. An
// unknown name gives null.
const GraphTensor* findTensor(const std::vector<GraphTensor>& tensors, const std::string& name) {
  for (const auto& tensor : tensors) {
    if (tensor.name == name) return &tensor;
  }
  return nullptr;
}

// The features of a function: the listed ones (checked against the graph) or else every
// graph tensor that no state claims, in graph order.
std::vector<MLFeatureDescription> resolveFeatures(const std::optional<std::vector<MLFeatureDescription>>& listed,
                                                  const std::vector<GraphTensor>& tensors,
                                                  const std::vector<std::string>& stateNames, const fs::path& graphPath,
                                                  const char* role) {
  std::vector<MLFeatureDescription> features;
  if (listed) {
    // Listed features keep the description's order and are matched by name alone: their types and
    // shapes are taken as the description states them.
    for (const auto& feature : *listed) {
      if (findTensor(tensors, feature.name) == nullptr) {
        throw error(MLModelError::Code::modelLoadFailed,
                    "The model " + graphPath.string() + " has no " + role + " named " + feature.name);
      }
      features.push_back(feature);
    }
    return features;
  }
  for (const auto& tensor : tensors) {
    // State tensors are left out because their values come from an MLState and not from the
    // feature provider.
    if (std::find(stateNames.begin(), stateNames.end(), tensor.name) != stateNames.end()) continue;
    if (!tensor.isTensor) {
      throw error(MLModelError::Code::modelLoadFailed,
                  "The model " + graphPath.string() + " has a " + role + " that is not a tensor: " + tensor.name);
    }
    features.push_back(describeGraphTensor(tensor));
  }
  return features;
}

// Opens a graph and turns the runtime's exception into an MLModelError with the caller's code:
// load passes modelLoadFailed, compileModel passes compileFailed.
std::unique_ptr<Ort::Session> openSession(const fs::path& graphPath, MLModelError::Code failure,
                                          const GraphSessionSettings& settings) {
  if (settings.intraOpThreads < 0) {
    throw error(failure, "The model " + graphPath.string() + " cannot run on " +
                             std::to_string(settings.intraOpThreads) +
                             " threads (intraOpThreads must be 0 for the runtime's choice, or more)");
  }
  try {
    return std::make_unique<Ort::Session>(openGraphSession(graphPath, settings));
  } catch (const Ort::Exception& exception) {
    throw error(failure, "The model " + graphPath.string() + " could not be loaded: " + exception.what());
  }
}

// A half-open range, so neighbours such as [0, 16) and [16, 32) do not overlap.
struct MemoryRange {
  const std::byte* begin;
  const std::byte* end;
  bool overlaps(const MemoryRange& other) const { return begin < other.end && other.begin < end; }
};

// The bytes an array can touch, for any signs of its strides.
MemoryRange storageRange(const MLMultiArray& array) {
  const auto* origin = static_cast<const std::byte*>(array.dataPointer());
  int64_t lowest = 0;
  int64_t highest = 0;
  for (std::size_t d = 0; d < array.shape().size(); ++d) {
    // With a dimension of zero there are no elements and the range is empty. The sum below would
    // instead count a reach of minus one stride.
    if (array.shape()[d] == 0) return {origin, origin};
    // Forward and backward reaches are summed apart. A float32 array of shape [2, 3] with strides
    // [-3, 1] gets lowest -3 and highest 2, so its bytes run from origin - 12 to origin + 12; the
    // added one covers the last element itself.
    const int64_t reach = (array.shape()[d] - 1) * array.strides()[d];
    (reach < 0 ? lowest : highest) += reach;
  }
  const auto size = static_cast<int64_t>(elementSize(array.dataType()));
  return {origin + lowest * size, origin + (highest + 1) * size};
}

}  // namespace

// What a run needs, settled once by load. The two name lists hold pointers into strings of the
// slots, so the slot vectors must not grow or be reordered after those lists are filled.
struct MLModel::Impl {
  // Pairs a feature with the graph tensor it feeds or reads. The constructor also works out
  // whether a prediction can make the array for the tensor itself; run uses that result for
  // outputs only.
  struct Slot {
    Slot(std::string name, MLFeatureDescription description, ONNXTensorElementDataType onnxType,
         std::vector<int64_t> graphDims)
        : name(std::move(name)),
          description(std::move(description)),
          onnxType(onnxType),
          graphDims(std::move(graphDims)),
          kind(kindOfOnnx(onnxType)) {
      // A kind that needs conversion cannot be written straight into an array, so it gets no
      // storage size.
      if (!kind || !isNativeKind(*kind)) return;
      std::size_t bytes = detail::kindSize(*kind);
      // The this-> matters: the plain name is the constructor's parameter, which has already been
      // moved from.
      for (int64_t size : this->graphDims) {
        // An open dimension or an overflowing product leaves storageBytes unset, and the runtime
        // then allocates the output. Float32 dimensions [1, 80, 3000] give 960,000 bytes, below
        // the limit of 1,048,576, while [1, 80, 4000] give 1,280,000 and go above it.
        if (size < 0 || __builtin_mul_overflow(bytes, static_cast<std::size_t>(size), &bytes)) return;
      }
      if (bytes > largestOutputMadeHere) return;
      storageBytes = bytes;
      denseStrides = MLMultiArray::denseStrides(this->graphDims);
    }

    std::string name;
    MLFeatureDescription description;
    ONNXTensorElementDataType onnxType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    // A negative entry is a size the graph leaves open.
    std::vector<int64_t> graphDims;
    std::optional<ElementKind> kind;  // none for strings and other non-numeric tensors
    // For a small output whose shape the graph fixes and whose kind arrays carry: the graph
    // writes it straight into an array that the prediction allocates in one block.
    std::optional<std::size_t> storageBytes;
    // Larger outputs come from the session's arena, which keeps its blocks between runs:
    // a fresh heap block of a few MiB per prediction costs page faults (its zeroing) that
    // grow with the size, and the runtime's tensor is wrapped as it is, without a copy.
    static constexpr std::size_t largestOutputMadeHere = std::size_t{1} << 20;
    // Filled only along with storageBytes, and kept so that a run need not work the strides out
    // again.
    std::vector<int64_t> denseStrides;
  };
  // A state as one function's graph sees it, both as an input and as an output. The two ends each
  // have an element type, and run compares the output's with the kind of the buffer it writes to.
  struct StateSlot {
    Slot slot;  // the state's name, description and graph input type
    std::string inputName;
    std::string outputName;
    ONNXTensorElementDataType outputType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  };

  MLModelConfiguration configuration;
  MLModelDescription description;
  std::unique_ptr<Ort::Session> session;
  std::vector<Slot> inputs;
  std::vector<Slot> outputs;
  std::vector<StateSlot> states;  // the bundle's states this function reads and writes
  std::vector<detail::StateEntry> bundleStates;
  std::vector<const char*> runInputNames;   // inputs, then state inputs
  std::vector<const char*> runOutputNames;  // outputs, then state outputs
  // Tells the runtime that tensors made over scratch memory lie in plain CPU memory.
  Ort::MemoryInfo memoryInfo = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
  detail::UsageCounter* usage = nullptr;  // lives as long as the process
};

MLModel::MLModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined below Impl, so that its full type is known where it is destroyed.
MLModel::~MLModel() = default;

const MLModelDescription& MLModel::modelDescription() const { return impl_->description; }
const MLModelConfiguration& MLModel::configuration() const { return impl_->configuration; }

// Chooses a function, opens its graph, matches the states and then the features, and last checks
// that each graph input is fed. States must come before features, because resolveFeatures leaves
// out the tensors that states claim.
std::shared_ptr<MLModel> MLModel::load(const fs::path& compiledModelURL, const MLModelConfiguration& configuration) {
  std::error_code ignored;
  // With the error_code overload, a path that cannot be examined counts as missing and ends as
  // modelNotFound, not as a filesystem_error.
  if (!fs::is_directory(compiledModelURL, ignored)) {
    throw error(MLModelError::Code::modelNotFound, "No compiled model at " + compiledModelURL.string());
  }
  const fs::path descriptionPath = compiledModelURL / detail::descriptionFileName;
  if (!fs::is_regular_file(descriptionPath, ignored)) {
    throw error(MLModelError::Code::modelNotFound,
                "The compiled model " + compiledModelURL.string() + " has no " + detail::descriptionFileName);
  }
  const detail::CompiledModelManifest manifest = detail::parseManifest(readManifest(descriptionPath), descriptionPath);

  const detail::FunctionEntry* function = nullptr;
  // A function asked for by name goes before the default one. A single-function model has no name
  // to match, so asking for one fails even though the model could run.
  if (configuration.functionName) {
    for (const auto& candidate : manifest.functions) {
      if (manifest.multiFunction && candidate.name == *configuration.functionName) function = &candidate;
    }
    if (function == nullptr) {
      throw error(MLModelError::Code::modelLoadFailed,
                  "The model " + compiledModelURL.string() + " has no function named " + *configuration.functionName);
    }
  } else if (manifest.defaultFunction) {
    for (const auto& candidate : manifest.functions) {
      if (candidate.name == *manifest.defaultFunction) function = &candidate;
    }
    if (function == nullptr) {
      throw error(MLModelError::Code::modelLoadFailed,
                  "The model " + compiledModelURL.string() +
                      " names a default function it does not have: " + *manifest.defaultFunction);
    }
  } else {
    // Without a requested or default function the first one listed is used. This relies on
    // parseManifest returning at least one function.
    function = &manifest.functions.front();
  }

  const fs::path graphPath = compiledModelURL / function->modelFile;
  if (!fs::is_regular_file(graphPath, ignored)) {
    throw error(MLModelError::Code::modelNotFound,
                "The compiled model " + compiledModelURL.string() + " is missing its graph " + function->modelFile);
  }

  auto impl = std::make_unique<Impl>();
  impl->configuration = configuration;
  fs::path folder = fs::absolute(compiledModelURL).lexically_normal();
  // For "/models/a.mlmodelc/" the normalised path ends in a separator and has no file name;
  // parent_path drops the separator, so both spellings reach usageCounter as the same path.
  if (!folder.has_filename()) folder = folder.parent_path();  // written with a trailing separator
  impl->usage = &detail::usageCounter(folder);
  // Only the thread count is set, so optimisedCopyFromBytes stays at never and the graph is opened
  // without an optimised copy beside it.
  impl->session =
      openSession(graphPath, MLModelError::Code::modelLoadFailed, {.intraOpThreads = configuration.intraOpThreads});
  const auto graphInputs = graphTensors(*impl->session, true);
  const auto graphOutputs = graphTensors(*impl->session, false);

  std::vector<std::string> stateInputNames;
  std::vector<std::string> stateOutputNames;
  for (const auto& state : manifest.states) {
    const GraphTensor* in = findTensor(graphInputs, state.inputName);
    const GraphTensor* out = findTensor(graphOutputs, state.outputName);
    if (in == nullptr && out == nullptr) continue;  // another function of the bundle uses it
    // Half a state is refused: it would be read and never updated, or updated without being read.
    if (in == nullptr || out == nullptr) {
      throw error(MLModelError::Code::modelLoadFailed, "The model " + graphPath.string() + " uses state " +
                                                           state.description.name + " without both its input " +
                                                           state.inputName + " and its output " + state.outputName);
    }
    impl->states.push_back({{state.description.name, state.description, in->type, in->dims},
                            state.inputName,
                            state.outputName,
                            out->type});
    stateInputNames.push_back(state.inputName);
    stateOutputNames.push_back(state.outputName);
  }
  impl->bundleStates = manifest.states;

  auto& description = impl->description;
  for (auto& feature : resolveFeatures(function->inputs, graphInputs, stateInputNames, graphPath, "input")) {
    // Not null, since resolveFeatures returns only names that it found among these same tensors.
    const GraphTensor* tensor = findTensor(graphInputs, feature.name);
    impl->inputs.emplace_back(feature.name, feature, tensor->type, tensor->dims);
    description.inputNames.push_back(feature.name);
    // The feature is moved from here, so this has to stay its last use in the loop.
    description.inputDescriptionsByName.emplace(feature.name, std::move(feature));
  }
  for (auto& feature : resolveFeatures(function->outputs, graphOutputs, stateOutputNames, graphPath, "output")) {
    const GraphTensor* tensor = findTensor(graphOutputs, feature.name);
    impl->outputs.emplace_back(feature.name, feature, tensor->type, tensor->dims);
    description.outputNames.push_back(feature.name);
    description.outputDescriptionsByName.emplace(feature.name, std::move(feature));
  }
  // Matters when the description lists its inputs itself and may leave one out. Inputs read from
  // the graph are already either fed as features or claimed by a state.
  for (const auto& tensor : graphInputs) {
    const bool fed = std::any_of(impl->inputs.begin(), impl->inputs.end(),
                                 [&](const Impl::Slot& slot) { return slot.name == tensor.name; }) ||
                     std::find(stateInputNames.begin(), stateInputNames.end(), tensor.name) != stateInputNames.end();
    if (!fed) {
      throw error(MLModelError::Code::modelLoadFailed, "The description of " + compiledModelURL.string() +
                                                           " leaves the graph input " + tensor.name + " unfed");
    }
  }
  // The states this function reads and writes; makeState() still makes every state of the
  // bundle, so that one state serves all of its functions.
  for (const auto& state : impl->states)
    description.stateDescriptionsByName.emplace(state.slot.name, state.slot.description);
  description.metadata = manifest.metadata;
  // The function names are filled in only for a bundle that lists functions; the entry of a
  // single-function model has an empty name.
  if (manifest.multiFunction) {
    for (const auto& candidate : manifest.functions) description.functionNames.push_back(candidate.name);
    description.functionName = function->name;
  }

  // Run relies on this order to pair values with names by position. With two outputs and one
  // state, the state's output is at index 2, which is outputs.size() plus the state's index.
  for (const auto& slot : impl->inputs) impl->runInputNames.push_back(slot.name.c_str());
  for (const auto& state : impl->states) impl->runInputNames.push_back(state.inputName.c_str());
  for (const auto& slot : impl->outputs) impl->runOutputNames.push_back(slot.name.c_str());
  for (const auto& state : impl->states) impl->runOutputNames.push_back(state.outputName.c_str());
  // The model is held by a shared_ptr from the start because predictionAsync calls
  // shared_from_this. Moving the unique_ptr leaves Impl in its place on the heap, so the name
  // pointers stay good.
  return std::shared_ptr<MLModel>(new MLModel(std::move(impl)));
}

std::future<std::shared_ptr<MLModel>> MLModel::loadAsync(fs::path compiledModelURL,
                                                         MLModelConfiguration configuration) {
  // Path and configuration are moved into the task, so nothing of the caller's has to outlive the
  // call. An exception from load comes out of the future's get(), and destroying the future waits
  // for the task to end.
  return std::async(std::launch::async, [url = std::move(compiledModelURL), configuration = std::move(configuration)] {
    return load(url, configuration);
  });
}

namespace {

// What a prediction needs only while it runs (tensor lists, packed copies of inputs that
// cannot be passed as they are) comes from one arena that starts on the stack: a small
// model's prediction allocates for its results alone.
class Scratch {
 public:
  std::pmr::memory_resource* resource() { return &arena_; }
  // Asks for at least one byte, so that an empty array also gets an address. Nothing is given back
  // before the Scratch itself is destroyed.
  void* allocate(std::size_t bytes) { return arena_.allocate(std::max<std::size_t>(bytes, 1), storageAlignment); }

 private:
  static constexpr std::size_t storageAlignment = 64;
  // Requests that no longer fit here go on to the heap: a packed float32 input of 80 elements
  // takes 320 bytes and may fit, while one of 600 takes 2,400 and cannot.
  alignas(storageAlignment) std::byte initial_[2048];
  std::pmr::monotonic_buffer_resource arena_{initial_, sizeof initial_};
};

// Allocates the block of std::allocate_shared with room for an array's storage behind it,
// 64-byte aligned, and reports where that storage starts. The block itself comes from plain
// operator new, whose per-thread caches serve small blocks far faster than aligned new.
template <typename T>
struct TrailingStorageAllocator {
  using value_type = T;
  static constexpr std::size_t alignment = 64;

  TrailingStorageAllocator(std::size_t storageBytes, void** storage) : storageBytes(storageBytes), storage(storage) {}
  // allocate_shared rebinds the allocator to the type of its own block, which holds the counters
  // and the object. The copy made for that type must carry the storage size and the report address
  // along.
  template <typename U>
  TrailingStorageAllocator(const TrailingStorageAllocator<U>& other)  // NOLINT: rebinding must be implicit
      : storageBytes(other.storageBytes), storage(other.storage) {}

  T* allocate(std::size_t n) {
    // Alignment skips at most 63 bytes, so 63 spare ones are enough. If the object's part ends at
    // address 1000, the storage starts at 1024 and 24 of them are used.
    void* block = ::operator new(n * sizeof(T) + alignment - 1 + storageBytes);
    void* tail = static_cast<std::byte*>(block) + n * sizeof(T);
    std::size_t room = alignment - 1 + storageBytes;
    *storage = std::align(alignment, storageBytes, tail, room);
    return static_cast<T*>(block);
  }
  // Object and storage share one block, so this frees both. It runs when the last owner is gone,
  // weak ones included.
  void deallocate(T* block, std::size_t) { ::operator delete(block); }

  template <typename U>
  bool operator==(const TrailingStorageAllocator<U>& other) const {
    // Any copy can free a block made by another, as all of them use plain operator delete.
    // Equality compares only the report address.
    return storage == other.storage;
  }

  std::size_t storageBytes;
  // Points at a local variable of makeOutputArray, while the allocator copy kept in the shared
  // block lives on after that function returns. It may be written in allocate but must not be
  // followed in deallocate.
  void** storage;
};

// A dense array for an output of fixed shape, made in one allocation with its storage
// (left unfilled: the graph writes every element).
std::shared_ptr<MLMultiArray> makeOutputArray(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides,
                                              ElementKind kind, std::size_t storageBytes) {
  void* storage = nullptr;
  // The array is built after the block is allocated, so it sees the storage's address.
  return std::allocate_shared<MLMultiArray>(TrailingStorageAllocator<MLMultiArray>(storageBytes, &storage), storage,
                                            shape, dataTypeOfKind(kind), strides);
}

// The number of dimensions must be equal, and an open dimension takes any size: [2, 80] fits [-1,
// 80] but not [-1, 80, 1].
bool shapeFits(std::span<const int64_t> shape, std::span<const int64_t> graphDims) {
  if (shape.size() != graphDims.size()) return false;
  for (std::size_t d = 0; d < shape.size(); ++d) {
    if (graphDims[d] >= 0 && graphDims[d] != shape[d]) return false;
  }
  return true;
}

// Tests the graph's own dimensions first and then the narrower limits of the description. With a
// range of 1 to 512, a size of 600 is refused even where the graph leaves that dimension open.
void checkShape(const std::string& name, std::span<const int64_t> shape, std::span<const int64_t> graphDims,
                const std::optional<MLMultiArrayConstraint>& constraint) {
  bool fits = shapeFits(shape, graphDims);
  if (fits && constraint) {
    const auto& shapes = constraint->shapeConstraint;
    if (shapes.type == MLMultiArrayShapeConstraint::Type::enumerated && !shapes.enumeratedShapes.empty()) {
      // The whole shape must equal one listed entry; sizes taken from different entries do not
      // combine.
      fits = std::any_of(shapes.enumeratedShapes.begin(), shapes.enumeratedShapes.end(),
                         [&](const std::vector<int64_t>& allowed) { return std::ranges::equal(allowed, shape); });
    } else if (shapes.type == MLMultiArrayShapeConstraint::Type::range) {
      // Stops at the shorter of the two lists, so a dimension without a range is held to the
      // graph's size alone.
      for (std::size_t d = 0; d < shapes.sizeRangeForDimension.size() && d < shape.size(); ++d) {
        const auto& range = shapes.sizeRangeForDimension[d];
        if (shape[d] < range.lowerBound || (range.upperBound && shape[d] > *range.upperBound)) fits = false;
      }
    }
  }
  if (!fits) {
    // The message shows the graph's dimensions even when it was the description's list or range
    // that refused the shape.
    std::vector<int64_t> expected(graphDims.begin(), graphDims.end());
    for (auto& size : expected) size = std::max<int64_t>(size, 0);
    throw error(MLModelError::Code::featureTypeMismatch, "Input " + name + " has shape " + shapeText(shape) +
                                                             ", but the model expects " + shapeText(expected) +
                                                             " (0 is a flexible dimension)");
  }
}

// A graph tensor over an array: the array's own (kept) tensor when it is dense and of the
// graph's element kind, else a packed copy that the prediction owns.
OrtValue* tensorOverArray(const std::string& name, const MLMultiArray& array, ONNXTensorElementDataType onnxType,
                          const Ort::MemoryInfo& memoryInfo, Scratch& scratch, std::pmr::vector<Ort::Value>& owned) {
  const auto kind = kindOfOnnx(onnxType);
  if (!kind) {
    throw error(MLModelError::Code::featureTypeMismatch,
                "Input " + name + " has a tensor type that arrays cannot provide");
  }
  const ElementKind arrayKind = detail::kindOf(array.dataType());
  // This tensor belongs to the array, so the array must stay alive through the run. For inputs,
  // run sees to that by keeping the values in inputFeatures.
  if (arrayKind == *kind && array.isContiguous()) return detail::runtimeTensor(array);
  // Sized by the graph's kind, not the array's. An Int32 array for an int64 input comes here even
  // when it is dense: 100 elements become 800 packed bytes.
  const std::size_t bytes = static_cast<std::size_t>(array.count()) * detail::kindSize(*kind);
  void* data = scratch.allocate(bytes);
  const auto dense = MLMultiArray::denseStrides(array.shape());
  detail::copyStrided(array.shape(), array.dataPointer(), arrayKind, array.strides(), data, *kind, dense);
  // The vector owns the tensor, while its data stays in scratch. The raw pointer returned survives
  // growth of the vector, which moves the Ort::Value wrappers and not the runtime's tensors.
  return owned.emplace_back(
      Ort::Value::CreateTensor(memoryInfo, data, bytes, array.shape().data(), array.shape().size(), onnxType));
}

Ort::Value tensorFromNumber(const std::string& name, double number, ONNXTensorElementDataType onnxType,
                            std::span<const int64_t> graphDims, const Ort::MemoryInfo& memoryInfo, Scratch& scratch) {
  const auto kind = kindOfOnnx(onnxType);
  std::vector<int64_t> shape;
  // Open dimensions become 1. Graph dimensions [-1, 1] take a number as [1, 1], and a scalar's
  // empty shape counts one element too, but [1, 4] counts four and is refused.
  for (int64_t size : graphDims) shape.push_back(size < 0 ? 1 : size);
  int64_t count = 1;
  for (int64_t size : shape) count *= size;
  if (!kind || count != 1) {
    throw error(MLModelError::Code::featureTypeMismatch, "Input " + name + " needs a multi-array, not a number");
  }
  void* data = scratch.allocate(detail::kindSize(*kind));
  detail::storeElement(data, *kind, 0, number);
  return Ort::Value::CreateTensor(memoryInfo, data, detail::kindSize(*kind), shape.data(), shape.size(), onnxType);
}

Ort::Value tensorFromString(const std::string& text, std::span<const int64_t> graphDims) {
  std::vector<int64_t> shape;
  for (int64_t size : graphDims) shape.push_back(size < 0 ? 1 : size);
  // The runtime allocates string tensors itself, so unlike a number's tensor this one does not use
  // the scratch arena.
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value value =
      Ort::Value::CreateTensor(allocator, shape.data(), shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING);
  // The runtime copies the text, so the tensor does not depend on the feature's string afterwards.
  value.FillStringTensorElement(text.c_str(), 0);
  return value;
}

// Wraps a tensor that the runtime allocated as an array: dense tensors of an array data
// type are used in place, others are converted. Asking the runtime for a tensor's shape
// costs as much as a small graph's run, so a shape the graph fixes is taken from there.
std::shared_ptr<MLMultiArray> arrayFromTensor(Ort::Value&& value, ONNXTensorElementDataType type,
                                              std::span<const int64_t> graphDims) {
  std::vector<int64_t> shape(graphDims.begin(), graphDims.end());
  if (std::any_of(shape.begin(), shape.end(), [](int64_t size) { return size < 0; })) {
    shape = value.GetTensorTypeAndShapeInfo().GetShape();
  }
  const auto kind = kindOfOnnx(type);
  // A null array turns into an invalid MLFeatureValue, so the output still appears in the result
  // under its name.
  if (!kind) return nullptr;
  auto strides = MLMultiArray::denseStrides(shape);
  if (isNativeKind(*kind)) {
    void* data = value.GetTensorMutableRawData();
    // The array's deleter takes over the tensor from here. The data pointer has to be fetched
    // first, because release() leaves value empty.
    OrtValue* owned = value.release();
    return std::make_shared<MLMultiArray>(data, std::move(shape), dataTypeOfKind(*kind), std::move(strides),
                                          [owned](void*) { Ort::GetApi().ReleaseValue(owned); });
  }
  // Outputs of kind int64, int8, uint8 and boolean come here and get an Int32 array with memory of
  // its own. The runtime's tensor stays with the caller, which releases it.
  auto array = std::make_shared<MLMultiArray>(shape, dataTypeOfKind(*kind));
  detail::copyStrided(shape, value.GetTensorRawData(), *kind, strides, array->dataPointer(),
                      detail::kindOf(array->dataType()), array->strides());
  return array;
}

void copyTensorInto(const std::string& name, const Ort::Value& value, MLMultiArray& destination) {
  auto info = value.GetTensorTypeAndShapeInfo();
  const std::vector<int64_t> shape = info.GetShape();
  // A backing whose shape does not fit is not refused before the run; it is left unbound, and the
  // mismatch shows up here, once the real shape is known.
  if (shape != destination.shape()) {
    throw error(MLModelError::Code::predictionFailed, "Output " + name + " has shape " + shapeText(shape) +
                                                          ", but its destination array has shape " +
                                                          shapeText(destination.shape()));
  }
  const auto kind = kindOfOnnx(info.GetElementType());
  if (!kind) throw error(MLModelError::Code::predictionFailed, "Output " + name + " is not a numeric tensor");
  detail::copyStrided(shape, value.GetTensorRawData(), *kind, MLMultiArray::denseStrides(shape),
                      destination.dataPointer(), detail::kindOf(destination.dataType()), destination.strides());
}

// Stops the running graph when the prediction's cancellation fires.
class CancellationScope {
 public:
  // The handler keeps a reference to the run options, so they must be declared before this scope
  // and outlive it.
  CancellationScope(const std::shared_ptr<MLCancellation>& cancellation, Ort::RunOptions& runOptions)
      : cancellation_(cancellation) {
    if (cancellation_) token_ = cancellation_->registerHandler([&runOptions] { runOptions.SetTerminate(); });
  }
  ~CancellationScope() {
    // Takes the same mutex under which cancel() calls the handlers. Once this returns, no handler
    // can still be touching the run options.
    if (cancellation_) cancellation_->unregisterHandler(token_);
  }
  bool cancelled() const { return cancellation_ && cancellation_->isCancelled(); }

 private:
  std::shared_ptr<MLCancellation> cancellation_;
  int token_ = 0;
};

MLModelError cancelledError() { return error(MLModelError::Code::predictionCancelled, "The prediction was cancelled"); }

}  // namespace

MLDictionaryFeatureProvider MLModel::prediction(const MLFeatureProvider& input,
                                                const MLPredictionOptions& options) const {
  return run(input, nullptr, options);
}

MLDictionaryFeatureProvider MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                const MLPredictionOptions& options) const {
  return run(input, &state, options);
}

MLDictionaryFeatureProvider MLModel::run(const MLFeatureProvider& input, MLState* state,
                                         const MLPredictionOptions& options) const {
  const Impl& impl = *impl_;
  // The opposite case is no error: a state given to a function that uses none is left untouched.
  if (!impl.states.empty() && state == nullptr) {
    throw error(MLModelError::Code::stateMissing, "This model is stateful: predict with a state from makeState()");
  }
  // Declared before the containers that draw on it, so that it is destroyed after them and after
  // the tensors whose data lies in it.
  Scratch scratch;
  // Tensors this prediction makes and releases; arrays passed as they are lend their own.
  std::pmr::vector<Ort::Value> owned(scratch.resource());
  std::pmr::vector<const OrtValue*> inputValues(scratch.resource());
  // The arena does not reuse the memory a growing vector leaves behind, so reserving saves room in
  // the stack block.
  inputValues.reserve(impl.runInputNames.size());
  // Input storage ranges matter only for telling aliased backings apart.
  const bool placesOutputs = !options.outputBackings.empty() || !impl.states.empty();
  std::pmr::vector<MemoryRange> inputMemory(scratch.resource());
  // A provider may make its values on request: they are kept until the run is over.
  std::pmr::vector<MLFeatureValue> inputFeatures(scratch.resource());
  inputFeatures.reserve(impl.inputs.size());

  // Follows the order of runInputNames, since the run pairs values with names by position.
  for (const auto& slot : impl.inputs) {
    std::optional<MLFeatureValue> asked = input.featureValue(slot.name);
    // A value that is present but invalid, such as one built from a null array, counts as missing.
    if (!asked || asked->type() == MLFeatureType::invalid) {
      throw error(MLModelError::Code::featureMissing, "Feature " + slot.name + " is required but was not provided");
    }
    const MLFeatureValue* value = &inputFeatures.emplace_back(std::move(*asked));
    if (slot.onnxType == ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING) {
      if (value->type() != MLFeatureType::string) {
        throw error(MLModelError::Code::featureTypeMismatch, "Input " + slot.name + " needs a string");
      }
      inputValues.push_back(owned.emplace_back(tensorFromString(value->stringValue(), slot.graphDims)));
    } else if (const auto& array = value->multiArrayValue()) {
      checkShape(slot.name, array->shape(), slot.graphDims, slot.description.multiArrayConstraint);
      if (placesOutputs) inputMemory.push_back(storageRange(*array));
      inputValues.push_back(tensorOverArray(slot.name, *array, slot.onnxType, impl.memoryInfo, scratch, owned));
    } else if (value->type() == MLFeatureType::int64 || value->type() == MLFeatureType::double_) {
      // An int64 feature also passes through a double, which holds integers exactly up to 2^53.
      inputValues.push_back(owned.emplace_back(
          tensorFromNumber(slot.name, value->doubleValue(), slot.onnxType, slot.graphDims, impl.memoryInfo, scratch)));
    } else {
      throw error(MLModelError::Code::featureTypeMismatch, "Input " + slot.name + " needs a multi-array");
    }
  }
  std::pmr::vector<MLState::Buffer*> stateBuffers(scratch.resource());
  for (const auto& stateSlot : impl.states) {
    MLState::Buffer& buffer = state->slot(stateSlot.slot.name);
    checkShape(stateSlot.slot.name, buffer.current->shape(), stateSlot.slot.graphDims,
               stateSlot.slot.description.multiArrayConstraint);
    // The current buffer counts as input memory too. An output backing that overlaps it is then
    // filled after the run and not written while the graph may still be reading the state.
    inputMemory.push_back(storageRange(*buffer.current));
    inputValues.push_back(tensorOverArray(stateSlot.slot.name, *buffer.current, stateSlot.slot.onnxType,
                                          impl.memoryInfo, scratch, owned));
    // The address is used again after the run for the swap, so the state's set of buffers must not
    // change in between.
    stateBuffers.push_back(&buffer);
  }

  // Outputs: the graph writes straight into backings that are dense, of its kind and apart
  // from every input, and into arrays made here for outputs whose shape it fixes. Other
  // backings are filled by a copy after the run; other outputs are the runtime's tensors.
  const std::size_t outputCount = impl.runOutputNames.size();
  // A null entry asks the runtime to allocate that output; a non-null one makes it write into the
  // given tensor.
  std::pmr::vector<OrtValue*> outputValues(outputCount, nullptr, scratch.resource());
  std::pmr::vector<std::shared_ptr<MLMultiArray>> outputArrays(impl.outputs.size(), scratch.resource());
  for (std::size_t i = 0; i < impl.outputs.size(); ++i) {
    const auto& slot = impl.outputs[i];
    if (!options.outputBackings.empty()) {
      const auto found = options.outputBackings.find(slot.name);
      if (found != options.outputBackings.end() && found->second) {
        // Set even if the backing turns out not to be bindable. An array here with a null entry in
        // outputValues is what sends the output through copyTensorInto later.
        outputArrays[i] = found->second;
        const MLMultiArray& backing = *found->second;
        const MemoryRange range = storageRange(backing);
        // Writing an output over an input could change values the graph has yet to read.
        const bool aliased = std::any_of(inputMemory.begin(), inputMemory.end(),
                                         [&](const MemoryRange& other) { return other.overlaps(range); });
        if (slot.kind && detail::kindOf(backing.dataType()) == *slot.kind && backing.isContiguous() && !aliased &&
            shapeFits(backing.shape(), slot.graphDims)) {
          outputValues[i] = detail::runtimeTensor(backing);
        }
        continue;
      }
    }
    // Without a backing, a small output of fixed shape gets a new array in each call, so later
    // predictions do not change earlier results.
    if (slot.storageBytes) {
      outputArrays[i] = makeOutputArray(slot.graphDims, slot.denseStrides, *slot.kind, *slot.storageBytes);
      outputValues[i] = detail::runtimeTensor(*outputArrays[i]);
    }
  }
  // A state is written into its spare buffer, which becomes current after the run.
  for (std::size_t s = 0; s < impl.states.size(); ++s) {
    MLState::Buffer& buffer = *stateBuffers[s];
    const MLMultiArray& current = *buffer.current;
    const auto kind = kindOfOnnx(impl.states[s].outputType);
    if (!kind) continue;
    // The first run makes the spare and later runs reuse it, until the current buffer has another
    // shape or data type.
    if (!buffer.spare || buffer.spare->shape() != current.shape() || buffer.spare->dataType() != current.dataType()) {
      buffer.spare = std::make_shared<MLMultiArray>(current.shape(), current.dataType());
    }
    // If the graph writes another kind than the buffer holds, the output stays unbound and is
    // converted into the spare after the run.
    if (detail::kindOf(buffer.spare->dataType()) == *kind) {
      outputValues[impl.outputs.size() + s] = detail::runtimeTensor(*buffer.spare);
    }
  }
  // Outputs the runtime allocates come back in outputValues; these are the bound ones.
  std::pmr::vector<char> boundInPlace(outputCount, 0, scratch.resource());
  // Must be recorded before the run: the runtime fills in the null entries, and afterwards bound
  // and allocated outputs look alike.
  for (std::size_t i = 0; i < outputCount; ++i) boundInPlace[i] = outputValues[i] != nullptr;

  // Run options cost an allocation per call: made only when the run can be cancelled.
  Ort::RunOptions runOptions{nullptr};
  // Without a cancellation the null options are fine, because CancellationScope then registers no
  // handler that would use them.
  if (options.cancellation) runOptions = Ort::RunOptions();
  {
    CancellationScope cancellation(options.cancellation, runOptions);
    // Tested after the handler is registered, so there is no gap: an earlier cancel shows in the
    // flag here, and a later one reaches the handler and stops the run.
    if (cancellation.cancelled()) throw cancelledError();
    const auto runStart = std::chrono::steady_clock::now();
    try {
      // The C call takes bare tensor pointers, so arrays can lend their own tensors without an
      // Ort::Value that would release them.
      Ort::ThrowOnError(Ort::GetApi().Run(*impl.session, runOptions, impl.runInputNames.data(), inputValues.data(),
                                          inputValues.size(), impl.runOutputNames.data(), outputCount,
                                          outputValues.data()));
      impl.usage->record(std::chrono::steady_clock::now() - runStart);
    } catch (const Ort::Exception& exception) {
      // Failed and cancelled runs are recorded as well, with the time they took.
      impl.usage->record(std::chrono::steady_clock::now() - runStart);
      // A terminated run also comes back as a runtime exception; the flag tells a cancellation
      // from a failure.
      if (cancellation.cancelled()) throw cancelledError();
      throw error(MLModelError::Code::predictionFailed, std::string("Prediction failed: ") + exception.what());
    }
  }

  std::pmr::vector<Ort::Value> made(scratch.resource());  // the runtime's own outputs, owned from here on
  made.reserve(outputCount);
  // Bound positions get an empty Ort::Value, because their tensors belong to the arrays and must
  // not be released here. Indexes stay the same as in outputValues.
  for (std::size_t i = 0; i < outputCount; ++i) made.emplace_back(boundInPlace[i] ? nullptr : outputValues[i]);

  std::vector<std::pair<std::string, MLFeatureValue>> results;
  results.reserve(impl.outputs.size());
  for (std::size_t i = 0; i < impl.outputs.size(); ++i) {
    const auto& slot = impl.outputs[i];
    if (outputArrays[i]) {
      if (!boundInPlace[i]) copyTensorInto(slot.name, made[i], *outputArrays[i]);
      // For an output with a backing, the result holds the caller's own array and not a copy, so
      // writing to that backing again changes this result.
      results.emplace_back(slot.name, std::move(outputArrays[i]));
    } else if (slot.onnxType == ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING) {
      // Reads the first element only, as tensorFromString fills only the first.
      results.emplace_back(slot.name, MLFeatureValue::fromString(made[i].GetStringTensorElement(0)));
    } else {
      results.emplace_back(slot.name, arrayFromTensor(std::move(made[i]), slot.onnxType, slot.graphDims));
    }
  }
  // Comes after the outputs on purpose of order: an exception from the run or from copying an
  // output leaves the states as they were.
  for (std::size_t s = 0; s < impl.states.size(); ++s) {
    MLState::Buffer& buffer = *stateBuffers[s];
    const std::size_t index = impl.outputs.size() + s;
    if (!boundInPlace[index]) copyTensorInto(impl.states[s].slot.name, made[index], *buffer.spare);
    // If current held 3 and the graph wrote 4 into the spare, current now holds 4, and the buffer
    // with 3 is overwritten by the next run.
    std::swap(buffer.current, buffer.spare);
  }
  return MLDictionaryFeatureProvider(std::move(results));
}

std::future<MLDictionaryFeatureProvider> MLModel::predictionAsync(std::shared_ptr<const MLFeatureProvider> input,
                                                                  MLPredictionOptions options,
                                                                  std::shared_ptr<MLState> state) const {
  // The task shares ownership of the model, the input and the state, so the caller may drop its
  // own references. It must not use the same state in another prediction until this one is done.
  return std::async(std::launch::async, [self = shared_from_this(), input = std::move(input),
                                         options = std::move(options), state = std::move(state)] {
    return state ? self->prediction(*input, *state, options) : self->prediction(*input, options);
  });
}

std::vector<MLDictionaryFeatureProvider> MLModel::predictions(std::span<const MLFeatureProvider* const> batch,
                                                              const MLPredictionOptions& options) const {
  std::vector<MLDictionaryFeatureProvider> results;
  results.reserve(batch.size());
  // Runs one item after another, without a state, so a stateful function throws stateMissing. An
  // exception ends the call and drops the results made so far.
  for (const MLFeatureProvider* provider : batch) results.push_back(prediction(*provider, options));
  return results;
}

std::shared_ptr<MLState> MLModel::makeState() const {
  if (impl_->bundleStates.empty()) {
    throw error(MLModelError::Code::stateMissing, "This model has no state");
  }
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> buffers;
  for (const auto& state : impl_->bundleStates) {
    // Relies on parseManifest giving each state a multi-array constraint.
    const auto& constraint = *state.description.multiArrayConstraint;
    // Each call makes new arrays, so two states of one model share no memory and can advance
    // apart.
    buffers.emplace(state.description.name, std::make_shared<MLMultiArray>(constraint.shape, constraint.dataType));
  }
  return std::make_shared<MLState>(buffers);
}

// Fills in each function's inputs and outputs from its graph before the description is written.
// The result lies in a new temporary folder that is not removed here: the caller has to move or
// delete it.
fs::path MLModel::compileModel(const fs::path& packageURL) {
  std::error_code ignored;
  const fs::path manifestPath = packageURL / detail::packageManifestFileName;
  if (!fs::is_directory(packageURL, ignored) || !fs::is_regular_file(manifestPath, ignored)) {
    throw error(MLModelError::Code::modelNotFound, "No model package at " + packageURL.string());
  }
  detail::CompiledModelManifest manifest;
  try {
    manifest = detail::parseManifest(readManifest(manifestPath), manifestPath);
  } catch (const MLModelError& failure) {
    // Reading and parsing report modelLoadFailed; the code is replaced by this method's own and
    // the message is kept.
    throw error(MLModelError::Code::compileFailed, failure.what());
  }
  const fs::path dataFolder = packageURL / detail::packageDataFolderName;
  // Covers the states of the whole bundle. A function that does not use one simply has no tensor
  // of that name to leave out.
  std::vector<std::string> stateInputs;
  std::vector<std::string> stateOutputs;
  for (const auto& state : manifest.states) {
    stateInputs.push_back(state.inputName);
    stateOutputs.push_back(state.outputName);
  }
  for (auto& function : manifest.functions) {
    const fs::path graphPath = dataFolder / function.modelFile;
    if (!fs::is_regular_file(graphPath, ignored)) {
      throw error(MLModelError::Code::compileFailed,
                  "The model package " + packageURL.string() + " has no graph " + function.modelFile);
    }
    // Opening the graph shows that the runtime accepts it before anything is written. The session
    // serves only to list the tensors and is closed at the end of each pass.
    auto session = openSession(graphPath, MLModelError::Code::compileFailed, {});
    try {
      function.inputs = resolveFeatures(function.inputs, graphTensors(*session, true), stateInputs, graphPath, "input");
      function.outputs =
          resolveFeatures(function.outputs, graphTensors(*session, false), stateOutputs, graphPath, "output");
    } catch (const MLModelError& failure) {
      throw error(MLModelError::Code::compileFailed, failure.what());
    }
  }

  std::string pattern = (fs::temp_directory_path() / "vesk-compiled-XXXXXX").string();
  // Replaces the X characters in place, so pattern holds the real folder name from here on and
  // each compilation gets its own.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw error(MLModelError::Code::compileFailed,
                "Could not create a temporary folder for compiling " + packageURL.string());
  }
  // A package named "digits.mlpackage" becomes "digits.mlmodelc" inside the temporary folder.
  const fs::path compiled = fs::path(pattern) / (packageURL.stem().string() + ".mlmodelc");
  try {
    fs::create_directory(compiled);
    for (const auto& function : manifest.functions) {
      // Two functions may name the same graph file, so the second copy has to overwrite the first
      // and not fail.
      fs::copy_file(dataFolder / function.modelFile, compiled / function.modelFile,
                    fs::copy_options::overwrite_existing);
    }
    std::ofstream(compiled / detail::descriptionFileName, std::ios::binary) << detail::serializeManifest(manifest);
  } catch (const fs::filesystem_error& failure) {
    // Removes the temporary folder and not just the model folder inside it. Passing ignored keeps
    // a failed clean-up from replacing the error reported below.
    fs::remove_all(pattern, ignored);
    throw error(MLModelError::Code::compileFailed,
                std::string("Could not write the compiled model: ") + failure.what());
  }
  return compiled;
}

std::future<fs::path> MLModel::compileModelAsync(fs::path packageURL) {
  // Needs no model to keep alive, only the path, which is moved into the task.
  return std::async(std::launch::async, [url = std::move(packageURL)] { return compileModel(url); });
}

}  // namespace platform::ml
