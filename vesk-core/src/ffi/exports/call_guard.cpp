/*
 * Writes a failed call's code and error buffer into the caller's status: report_error chooses
 * between a serialized error and a bare internal message, and every path ends in set_status, which
 * hands the buffer over.
 */
#include "vesk-core/src/ffi/exports/call_guard.hpp"

#include <cstdlib>

#include "vesk-core/src/ffi/exports/wire.hpp"

namespace vesk_core::ffi::exports {

void set_status(CallStatus* status, int8_t code, ForeignBuffer error) noexcept {
  if (status == nullptr) {
    // Without a status nobody would own the buffer.
    if (error.capacity != 0) std::free(error.data);
    return;
  }
  status->code = code;
  status->errorBuf = error;
}

void set_panic(CallStatus* status, std::string_view message) noexcept {
  set_status(status, VESK_CORE_CALL_UNEXPECTED_ERROR,
             buffer_from({reinterpret_cast<const uint8_t*>(message.data()), message.size()}));
}

void report_error(CallStatus* status, const VeskError& error) {
  if (error.internal) {
    set_panic(status, error.message);
    return;
  }
  BufferWriter writer;
  writer.put_u32(1);
  WireType<std::string>::write(error.message, writer);
  set_status(status, VESK_CORE_CALL_ERROR, writer.finish());
}

}  // namespace vesk_core::ffi::exports
