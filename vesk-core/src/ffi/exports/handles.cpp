#include "vesk-core/src/ffi/exports/handles.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "vesk-core/src/ffi/exports/buffers.hpp"

namespace vesk_core::ffi::exports {

struct StoreObject {
  std::atomic<uint64_t> references{1};
  std::shared_ptr<VeskStore> store;
};

namespace {

constexpr uint64_t kMaxReferences = uint64_t{1} << 63;

// Lookups and reference changes on a live object hold the lock shared; taking an
// object out of the set holds it exclusively, so no lookup can reach an object
// while it is destroyed.
struct Registry {
  std::shared_mutex mutex;
  std::unordered_set<StoreObject*> live;
};

Registry& registry() {
  static Registry* instance = new Registry;  // outlives every static destructor
  return *instance;
}

StoreObject* find_live(Registry& r, uint64_t handle) {
  auto* object = reinterpret_cast<StoreObject*>(static_cast<uintptr_t>(handle));
  if (handle == 0 || !r.live.contains(object)) throw Panic(kStaleHandleMessage);
  return object;
}

// One more reference, unless the count already dropped to zero (the object is
// on its way out). Call with the registry lock held.
void add_reference(StoreObject* object) {
  uint64_t count = object->references.load(std::memory_order_relaxed);
  do {
    if (count == 0) throw Panic(kStaleHandleMessage);
    if (count >= kMaxReferences) std::abort();
  } while (!object->references.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
}

// One reference fewer; true when it was the last. Call with the registry lock held.
bool drop_reference(StoreObject* object) {
  uint64_t count = object->references.load(std::memory_order_relaxed);
  do {
    if (count == 0) throw Panic(kStaleHandleMessage);
  } while (!object->references.compare_exchange_weak(count, count - 1, std::memory_order_release,
                                                     std::memory_order_relaxed));
  if (count != 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

void destroy(Registry& r, StoreObject* object) {
  {
    std::unique_lock lock(r.mutex);
    r.live.erase(object);
  }
  delete object;
}

}  // namespace

uint64_t issue_handle(std::shared_ptr<VeskStore> store) {
  auto* object = new StoreObject;
  object->store = std::move(store);
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.live.insert(object);
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

void clone_handle(uint64_t handle) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  add_reference(find_live(r, handle));
}

void release_handle(uint64_t handle) {
  auto& r = registry();
  StoreObject* object = nullptr;
  {
    std::shared_lock lock(r.mutex);
    object = find_live(r, handle);
    if (!drop_reference(object)) return;
  }
  destroy(r, object);
}

ConsumedHandle::ConsumedHandle(uint64_t handle) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  object_ = find_live(r, handle);
  // Our own reference keeps the object alive for the call; the caller's one is
  // the reference the call consumes, and it can never be the last one here.
  add_reference(object_);
  drop_reference(object_);
}

ConsumedHandle::~ConsumedHandle() {
  auto& r = registry();
  bool last = false;
  {
    std::shared_lock lock(r.mutex);
    last = drop_reference(object_);
  }
  if (last) destroy(r, object_);
}

VeskStore& ConsumedHandle::store() const { return *object_->store; }

}  // namespace vesk_core::ffi::exports
