#pragma once
// The call machinery every store call goes through: the once-per-process
// first-use check of the interface, the call wrapper and its status check, and
// the two buffer calls (making a buffer from bytes, giving one back).
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "vesk-core/src/ffi/exports/vesk_core_ffi.h"

namespace vesk {

// Prints the message and ends the process: the interface machinery itself failed.
[[noreturn]] void fatalError(std::string_view message);

// Runs the first-use check once per process (concurrent first uses wait for it)
// and ends the process when the core library was built against another contract
// version or other operation signatures.
void uniffiEnsureVeskCoreInitialized();

// Turns a failed error buffer into the error to throw (for every store operation,
// the lifting of VeskError).
using ErrorHandler = VeskError (*)(ForeignBuffer);

// Interprets a call status: returns on success, throws VeskError (code 1 with a
// handler), UniffiInternalError (the other failures), ends the process on code 3.
void uniffiCheckCallStatus(CallStatus callStatus, ErrorHandler errorHandler);

// The same for calls that must not fail (cloning and freeing handles, making and
// releasing buffers): any failure ends the process.
void checkInternalCallStatus(const CallStatus& callStatus);

// Makes one export call with a fresh, zero-filled status and checks the status;
// returns the export's raw result for the caller to lift.
template <class Call>
auto makeStoreCall(Call&& call, ErrorHandler errorHandler) {
  uniffiEnsureVeskCoreInitialized();
  CallStatus status{};
  if constexpr (std::is_void_v<decltype(call(&status))>) {
    call(&status);
    uniffiCheckCallStatus(status, errorHandler);
  } else {
    auto result = call(&status);
    uniffiCheckCallStatus(status, errorHandler);
    return result;
  }
}

// A new buffer of the core library's memory holding a copy of `bytes`.
ForeignBuffer makeForeignBuffer(std::span<const std::uint8_t> bytes);

// Gives a received buffer back to the core library.
void deallocate(ForeignBuffer buffer);

}  // namespace vesk
