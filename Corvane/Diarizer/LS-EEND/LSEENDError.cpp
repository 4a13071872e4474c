/*
 * Builds the readable text of an error from its kind and detail; notInitialized ignores the
 * detail, and a value outside the enumeration yields the bare message.
 */
#include "Corvane/Diarizer/LS-EEND/LSEENDError.hpp"

namespace corvane {

std::string describe(LSEENDErrorKind kind, const std::string& message) {
  switch (kind) {
    case LSEENDErrorKind::initializationFailed:
      return "LS-EEND initialization failed: " + message;
    case LSEENDErrorKind::inferenceFailed:
      return "LS-EEND inference failed: " + message;
    case LSEENDErrorKind::invalidInputSize:
      return "LS-EEND input has the wrong size: " + message;
    case LSEENDErrorKind::notInitialized:
      return "LS-EEND diarizer not initialized.";
  }
  return message;
}

}  // namespace corvane
