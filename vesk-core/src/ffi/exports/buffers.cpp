// The buffer functions and the memory behind every ForeignBuffer.
#include "vesk-core/src/ffi/exports/buffers.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "vesk-core/src/ffi/exports/call_guard.hpp"

// The layouts both sides are built against.
static_assert(sizeof(ForeignBuffer) == 24 && offsetof(ForeignBuffer, len) == 8 && offsetof(ForeignBuffer, data) == 16);
static_assert(sizeof(ForeignBytes) == 16 && offsetof(ForeignBytes, data) == 8);
static_assert(sizeof(CallStatus) == 32 && offsetof(CallStatus, errorBuf) == 8);

namespace vesk_core::ffi::exports {

namespace {

// Never read, written or freed: only its address is handed out.
uint8_t empty_placeholder;

// Alloc and reserve refuse a capacity of this size or more. Doubling a capacity below 2^63 also
// cannot overflow 64 bits.
constexpr uint64_t kMaxCapacity = uint64_t{1} << 63;

// A null result aborts, and malloc and calloc may return null for size 0 as well, so every caller
// deals with an empty request before coming here.
uint8_t* allocate(std::size_t size, bool zeroed) {
  void* memory = zeroed ? std::calloc(size, 1) : std::malloc(size);
  if (!memory) std::abort();
  return static_cast<uint8_t*>(memory);
}

}  // namespace

ForeignBuffer empty_buffer() { return ForeignBuffer{0, 0, &empty_placeholder}; }

ForeignBuffer buffer_from(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return empty_buffer();
  uint8_t* data = allocate(bytes.size(), false);
  std::memcpy(data, bytes.data(), bytes.size());
  return ForeignBuffer{bytes.size(), bytes.size(), data};
}

// Null data is accepted only when capacity and length are both 0, the state a moved-from
// OwnedBuffer is left in. With data set, only len <= capacity counts, so the placeholder buffer
// passes.
void check_buffer(const ForeignBuffer& buffer) {
  if (buffer.data == nullptr) {
    if (buffer.capacity != 0) throw Panic("ForeignBuffer has null data but a non-zero capacity");
    if (buffer.len != 0) throw Panic("ForeignBuffer has null data but a non-zero length");
  } else if (buffer.len > buffer.capacity) {
    throw Panic("ForeignBuffer length exceeds its capacity");
  }
}

void release_buffer(const ForeignBuffer& buffer) {
  check_buffer(buffer);
  if (buffer.capacity != 0) std::free(buffer.data);
}

OwnedBuffer::~OwnedBuffer() {
  // This tests the same rule as check_buffer but without throwing, because an exception leaving a
  // destructor ends the process.
  const bool sound =
      buffer_.data == nullptr ? buffer_.capacity == 0 && buffer_.len == 0 : buffer_.len <= buffer_.capacity;
  if (sound && buffer_.capacity != 0) std::free(buffer_.data);
}

std::span<const uint8_t> OwnedBuffer::bytes() const {
  check_buffer(buffer_);
  if (buffer_.len == 0) return {};
  return {buffer_.data, static_cast<std::size_t>(buffer_.len)};
}

BufferWriter::~BufferWriter() { std::free(data_); }

void BufferWriter::put_u32(uint32_t value) {
  // The shifts put the high byte first whatever the machine's own byte order: 0x01020304 becomes
  // 01 02 03 04.
  const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  append(bytes, 4);
}

void BufferWriter::put_u64(uint64_t value) {
  put_u32(static_cast<uint32_t>(value >> 32));
  put_u32(static_cast<uint32_t>(value));
}

void BufferWriter::put_length(std::size_t value) {
  if (value > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
    throw Panic("a length or count of " + std::to_string(value) + " does not fit the serialized form");
  put_u32(static_cast<uint32_t>(value));
}

void BufferWriter::append(const void* bytes, std::size_t count) {
  if (count == 0) return;
  // Doubling keeps many small appends cheap, and a larger request gets exactly what it needs. A
  // first append of 5 bytes allocates 64; with 60 of 64 used, appending 100 finds 128 too small
  // and grows to 160.
  if (capacity_ - len_ < count) {
    std::size_t wanted = capacity_ == 0 ? 64 : capacity_ * 2;
    if (wanted < len_ + count) wanted = len_ + count;
    void* grown = std::realloc(data_, wanted);
    if (!grown) std::abort();
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = wanted;
  }
  std::memcpy(data_ + len_, bytes, count);
  len_ += count;
}

ForeignBuffer BufferWriter::finish() {
  if (len_ == 0) return empty_buffer();
  // The capacity goes out with the length, so a later release knows there is a block to free and a
  // later reserve can use the spare room. Clearing the fields keeps the destructor from freeing
  // what the caller now owns.
  const ForeignBuffer buffer{capacity_, len_, data_};
  data_ = nullptr;
  len_ = capacity_ = 0;
  return buffer;
}

}  // namespace vesk_core::ffi::exports

namespace exports = vesk_core::ffi::exports;
using exports::call_with_status;
using exports::Panic;

extern "C" ForeignBuffer ffi_vesk_core_buffer_from_bytes(ForeignBytes bytes, CallStatus* status) {
  return call_with_status(status, [&] {
    if (bytes.data == nullptr) {
      if (bytes.len != 0) throw Panic("null ForeignBytes had non-zero length");
      return exports::empty_buffer();
    }
    if (bytes.len < 0) throw Panic("bytes length negative or overflowed");
    return exports::buffer_from({bytes.data, static_cast<std::size_t>(bytes.len)});
  });
}

extern "C" void ffi_vesk_core_buffer_free(ForeignBuffer buffer, CallStatus* status) {
  call_with_status(status, [&] { exports::release_buffer(buffer); });
}

extern "C" ForeignBuffer ffi_vesk_core_buffer_alloc(uint64_t size, CallStatus* status) {
  return call_with_status(status, [&] {
    if (size >= exports::kMaxCapacity) throw Panic("capacity overflow");
    if (size == 0) return exports::empty_buffer();
    // Length equals capacity here, so all the bytes count as in use; zeroing gives them a defined
    // value.
    return ForeignBuffer{size, size, exports::allocate(size, true)};
  });
}

extern "C" ForeignBuffer ffi_vesk_core_buffer_reserve(ForeignBuffer buffer, uint64_t additional, CallStatus* status) {
  return call_with_status(status, [&] {
    exports::check_buffer(buffer);
    if (buffer.capacity - buffer.len >= additional) return buffer;
    const uint64_t limit = exports::kMaxCapacity;
    // Testing `additional` first keeps `limit - additional` from wrapping around.
    if (additional >= limit || buffer.len >= limit - additional) throw Panic("capacity overflow");
    // With capacity 16 and length 10, asking for 20 more gives max(30, 32) = 32, while asking for
    // 5 more has already returned the buffer unchanged.
    const uint64_t wanted = std::max(buffer.len + additional, std::min(buffer.capacity * 2, limit - 1));
    uint8_t* data = exports::allocate(wanted, false);
    if (buffer.len != 0) std::memcpy(data, buffer.data, buffer.len);
    // The old block goes only after its bytes are copied; from here on the caller may use only the
    // returned buffer.
    exports::release_buffer(buffer);
    return ForeignBuffer{wanted, buffer.len, data};
  });
}
