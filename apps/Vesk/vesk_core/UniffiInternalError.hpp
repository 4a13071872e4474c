#pragma once
// Failures of the store interface's own machinery, thrown beside VeskError.
#include <exception>
#include <string>

namespace vesk {

class UniffiInternalError : public std::exception {
 public:
  enum class Case {
    bufferOverflow,
    incompleteData,
    unexpectedOptionalTag,
    unexpectedEnumCase,
    unexpectedNullPointer,
    unexpectedCallStatusCode,
    unexpectedCallError,
    unexpectedStaleHandle,
    corePanic,
  };

  explicit UniffiInternalError(Case kind);
  // A panic inside the core library, with its message.
  static UniffiInternalError corePanic(std::string message) {
    return UniffiInternalError(Case::corePanic, std::move(message));
  }

  Case kind() const { return kind_; }
  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  UniffiInternalError(Case kind, std::string description) : kind_(kind), description_(std::move(description)) {}

  Case kind_;
  std::string description_;
};

}  // namespace vesk
