#pragma once
// A large array of trivial values in its own anonymous memory mapping, backed by huge
// pages where the kernel offers them: filling hundreds of megabytes page by page would
// otherwise cost a page fault every 4 KiB. Reserving only sets address space aside;
// memory is taken as it is first written. It grows in place or by remapping, never by
// copying.
#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace vesk_core::knowledge {

template <class T>
class LargeBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  LargeBuffer() = default;
  LargeBuffer(LargeBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~LargeBuffer() {
    if (data_ != nullptr) ::munmap(data_, capacity_ * sizeof(T));
  }

  T* data() const { return data_; }
  size_t capacity() const { return capacity_; }

  // Room for at least `count` values, keeping the ones held; throws std::bad_alloc.
  void reserve(size_t count) {
    if (count <= capacity_) return;
    const size_t bytes = count * sizeof(T);
    void* memory = data_ == nullptr ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                    : ::mremap(data_, capacity_ * sizeof(T), bytes, MREMAP_MAYMOVE);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    ::madvise(memory, bytes, MADV_HUGEPAGE);
    data_ = static_cast<T*>(memory);
    capacity_ = count;
  }

 private:
  T* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace vesk_core::knowledge
