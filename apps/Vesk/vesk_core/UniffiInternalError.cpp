/*
 * Gives each failure kind a fixed English text, used when the exception is built from the kind
 * alone; a panic that brings its own message bypasses this lookup.
 */
#include "apps/Vesk/vesk_core/UniffiInternalError.hpp"

namespace vesk {

namespace {

const char* describe(UniffiInternalError::Case kind) {
  using Case = UniffiInternalError::Case;
  // Leaving out a default label lets a compiler warn when a new enumerator has no text; the return
  // after the switch serves values outside the enumeration.
  switch (kind) {
    case Case::bufferOverflow:
      return "Reading the requested value would read past the end of the buffer";
    case Case::incompleteData:
      return "The buffer still has data after lifting its containing value";
    case Case::unexpectedOptionalTag:
      return "Unexpected optional tag; should be 0 or 1";
    case Case::unexpectedEnumCase:
      return "Raw enum value doesn't match any cases";
    case Case::unexpectedNullPointer:
      return "Raw pointer value was null";
    case Case::unexpectedCallStatusCode:
      return "Unexpected CallStatus code";
    case Case::unexpectedCallError:
      return "CALL_ERROR but no errorClass specified";
    case Case::unexpectedStaleHandle:
      return "The object in the handle map has been dropped already";
    case Case::corePanic:
      return "The core library panicked";
  }
  return "";
}

}  // namespace

UniffiInternalError::UniffiInternalError(Case kind) : kind_(kind), description_(describe(kind)) {}

}  // namespace vesk
