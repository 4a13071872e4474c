#include "platform/ml/OnnxEnvironment.hpp"

#include "platform/ml/TensorMemory.hpp"

namespace platform::ml {
namespace {

// TensorMemory as the runtime's allocator interface.
struct SharedTensorAllocator : OrtAllocator {
  SharedTensorAllocator() : OrtAllocator{} {
    version = ORT_API_VERSION;
    Alloc = [](OrtAllocator*, size_t bytes) { return detail::TensorMemory::allocate(bytes); };
    Free = [](OrtAllocator*, void* block) { detail::TensorMemory::release(block); };
    Info = [](const OrtAllocator* self) -> const OrtMemoryInfo* {
      return static_cast<const SharedTensorAllocator*>(self)->memoryInfo;
    };
  }
  Ort::MemoryInfo memoryInfo = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
};

}  // namespace

Ort::Env& onnxEnvironment() {
  // Never destroyed: a session held by a static object (a shared model) is released while the
  // process exits, and a session released after its environment waits forever for threads
  // the environment has already torn down. The allocator lives as long.
  static Ort::Env* const environment = [] {
    auto* env = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "vesk");
    Ort::ThrowOnError(Ort::GetApi().RegisterAllocator(*env, new SharedTensorAllocator));
    return env;
  }();
  return *environment;
}

Ort::SessionOptions sessionOptions() {
  Ort::SessionOptions options;
  // A process holds many models and runs several at once (chunk workers, the decoder
  // beside the encoder); idle pool threads that spin would take the cores those
  // predictions need.
  options.AddConfigEntry("session.intra_op.allow_spinning", "0");
  options.AddConfigEntry("session.use_env_allocators", "1");
  return options;
}

}  // namespace platform::ml
