#pragma once
// Store handles: each stands for one counted reference to a store object. A
// handle is a slot in a table of live objects together with a stamp drawn anew
// for every object the slot receives, so a value that was never issued, or whose
// object is gone, matches no slot: it fails with a status instead of reaching
// freed memory or another store that now sits where the old one was.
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

// Releases one reference; with the last one the handle dies, and the store object
// goes once no call is using it any more. Throws Panic when the handle is not live.
void release_handle(uint64_t handle);

// Takes over the reference a method call consumes and returns the store behind
// it. The call's own share keeps the object alive to its end, even when that
// reference was the last one and the handle is dead meanwhile. Throws Panic when
// the handle is not live.
std::shared_ptr<VeskStore> consume_handle(uint64_t handle);

}  // namespace vesk_core::ffi::exports
