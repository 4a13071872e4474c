#include "vesk-core/src/ffi/exports/handles.hpp"

#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "vesk-core/src/ffi/exports/buffers.hpp"

namespace vesk_core::ffi::exports {

namespace {

// A handle is (stamp << kIndexBits) | slot index. Stamps never repeat within a
// process (a bijection of an issue counter) and are keyed per process, so handle
// values are neither reused nor predictable.
constexpr unsigned kIndexBits = 20;
constexpr unsigned kStampBits = 64 - kIndexBits;
constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;
constexpr uint64_t kStampMask = (uint64_t{1} << kStampBits) - 1;
constexpr uint64_t kMaxReferences = uint64_t{1} << 63;

struct Slot {
  uint64_t handle = 0;      // 0 while the slot is free
  uint64_t references = 0;  // the references handed out to callers
  std::shared_ptr<VeskStore> store;
};

class Registry {
 public:
  Registry() : key_(std::random_device{}() | uint64_t{std::random_device{}()} << 32) {}

  uint64_t issue(std::shared_ptr<VeskStore> store) {
    std::lock_guard lock(mutex_);
    uint64_t index = 0;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() > kIndexMask) throw Panic("too many open VeskStore objects");
      index = slots_.size();
      slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    slot.handle = next_stamp() << kIndexBits | index;
    slot.references = 1;
    slot.store = std::move(store);
    return slot.handle;
  }

  void clone(uint64_t handle) {
    std::lock_guard lock(mutex_);
    Slot& slot = live(handle);
    if (slot.references >= kMaxReferences) std::abort();
    ++slot.references;
  }

  // Drops one caller reference and hands back the slot's share of the store; with
  // the last reference the slot is emptied and the handle dies.
  std::shared_ptr<VeskStore> drop(uint64_t handle) {
    std::lock_guard lock(mutex_);
    Slot& slot = live(handle);
    if (--slot.references > 0) return slot.store;
    std::shared_ptr<VeskStore> store = std::move(slot.store);
    slot.handle = 0;
    free_.push_back(handle & kIndexMask);
    return store;
  }

 private:
  Slot& live(uint64_t handle) {
    const uint64_t index = handle & kIndexMask;
    if (handle == 0 || index >= slots_.size() || slots_[index].handle != handle) throw Panic(kStaleHandleMessage);
    return slots_[index];
  }

  uint64_t next_stamp() {
    while (true) {
      uint64_t x = (++issued_ ^ key_) & kStampMask;
      x = x * 0x9E3779B97F4A7C15ULL & kStampMask;
      x ^= x >> 23;
      x = x * 0xBF58476D1CE4E5B9ULL & kStampMask;
      x ^= x >> 21;
      if (x != 0) return x;
    }
  }

  std::mutex mutex_;
  const uint64_t key_;
  uint64_t issued_ = 0;
  std::vector<Slot> slots_;
  std::vector<uint64_t> free_;
};

Registry& registry() {
  static Registry* instance = new Registry;  // outlives every static destructor
  return *instance;
}

}  // namespace

uint64_t issue_handle(std::shared_ptr<VeskStore> store) { return registry().issue(std::move(store)); }

void clone_handle(uint64_t handle) { registry().clone(handle); }

void release_handle(uint64_t handle) {
  // The store is destroyed here, outside the registry's lock, when this was the
  // last share of it.
  registry().drop(handle);
}

std::shared_ptr<VeskStore> consume_handle(uint64_t handle) { return registry().drop(handle); }

}  // namespace vesk_core::ffi::exports
