#pragma once
// Store handles: each stands for one counted reference to a store object. The
// value is the address of the object's counted allocation; a registry of live
// allocations makes a handle that was never issued, or whose last reference is
// gone, fail with a status instead of touching freed or foreign memory.
#include <atomic>
#include <cstdint>
#include <memory>

#include "vesk-core/src/ffi/VeskStore.hpp"

namespace vesk_core::ffi::exports {

// The message of every call made with a handle that is not live.
inline constexpr const char* kStaleHandleMessage =
    "invalid VeskStore handle: it was never issued or its last reference was released";

// Registers a new store object; the returned handle owns its first reference.
uint64_t issue_handle(std::shared_ptr<VeskStore> store);

// Adds one reference; throws Panic when the handle is not live.
void clone_handle(uint64_t handle);

// Releases one reference, destroying the store object with the last one; throws
// Panic when the handle is not live.
void release_handle(uint64_t handle);

// The store behind a handle whose reference a method call consumes. The object
// stays alive while this is held, and the consumed reference is gone afterwards.
class ConsumedHandle {
 public:
  // Throws Panic when the handle is not live.
  explicit ConsumedHandle(uint64_t handle);
  ~ConsumedHandle();
  ConsumedHandle(const ConsumedHandle&) = delete;
  ConsumedHandle& operator=(const ConsumedHandle&) = delete;

  VeskStore& store() const;

 private:
  struct StoreObject* object_;
};

}  // namespace vesk_core::ffi::exports
