#pragma once
// The memory side of the interface: every ForeignBuffer is allocated and released
// here, whoever holds it in between.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

#include "vesk-core/src/ffi/exports/vesk_core_ffi.h"

namespace vesk_core::ffi::exports {

// An unexpected failure inside the library (a broken buffer, an argument that
// cannot be lifted, an unknown handle). The export's guard turns it, like any
// other exception, into status code 2 carrying what().
class Panic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An empty buffer as this library hands it out: capacity 0, length 0 and a
// placeholder pointer that is never read, written or freed.
ForeignBuffer empty_buffer();

// A new buffer holding a copy of `bytes`. Exhausted memory ends the process.
ForeignBuffer buffer_from(std::span<const uint8_t> bytes);

// Throws Panic naming the rule that `buffer` breaks, if any.
void check_buffer(const ForeignBuffer& buffer);

// Gives a buffer's memory back (nothing for capacity 0); checks it first.
void release_buffer(const ForeignBuffer& buffer);

// An argument buffer taken over from the caller. Its memory is released when this
// goes away, unless the buffer broke its invariant: memory that cannot be ours is
// never handed to free().
class OwnedBuffer {
 public:
  explicit OwnedBuffer(ForeignBuffer buffer) noexcept : buffer_(buffer) {}
  ~OwnedBuffer();
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  OwnedBuffer(OwnedBuffer&& other) noexcept : buffer_(other.buffer_) { other.buffer_ = {}; }

  // The bytes in use; throws Panic when the buffer breaks its invariant.
  std::span<const uint8_t> bytes() const;

 private:
  ForeignBuffer buffer_;
};

// Appends big-endian values to one growing buffer of this library's memory.
class BufferWriter {
 public:
  BufferWriter() = default;
  ~BufferWriter();
  BufferWriter(const BufferWriter&) = delete;
  BufferWriter& operator=(const BufferWriter&) = delete;

  void put_u8(uint8_t value) { append(&value, 1); }
  void put_u32(uint32_t value);
  void put_u64(uint64_t value);
  // A signed 32-bit length or count; values past its range panic.
  void put_length(std::size_t value);
  void append(const void* bytes, std::size_t count);

  // Hands the bytes out as a buffer; the writer is empty afterwards.
  ForeignBuffer finish();

 private:
  uint8_t* data_ = nullptr;
  std::size_t len_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vesk_core::ffi::exports
