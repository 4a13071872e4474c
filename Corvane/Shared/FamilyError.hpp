#pragma once
#include <exception>
#include <string>
#include <utility>

namespace corvane {

// The shape every family's error shares: which case it is (`kind()`), the case's own
// text (`message()`, empty for cases that carry none) and the fixed sentence `what()`
// returns. A family declares only its cases:
//
//   enum class VadErrorKind { modelProcessingFailed, notInitialized, modelLoadingFailed };
//   std::string describe(VadErrorKind kind, const std::string& message);  // the sentences
//
//   class VadError : public FamilyError<VadErrorKind> {
//     using FamilyError::FamilyError;  // stays protected: only the cases below make one
//
//    public:
//     static VadError notInitialized() { return {Kind::notInitialized}; }
//     static VadError modelProcessingFailed(std::string message) {
//       return {Kind::modelProcessingFailed, std::move(message)};
//     }
//   };
//
// `describe` is found by argument-dependent lookup on the kind, so it must be declared
// in the kind's namespace before the first case is made. A case whose sentence needs
// more than the message (a path, a count) passes its description itself.
template <class KindType>
class FamilyError : public std::exception {
 public:
  using Kind = KindType;

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return description_.c_str(); }

 protected:
  FamilyError(Kind kind, std::string message = {})
      : kind_(kind), message_(std::move(message)), description_(describe(kind_, message_)) {}
  FamilyError(Kind kind, std::string message, std::string description)
      : kind_(kind), message_(std::move(message)), description_(std::move(description)) {}

 private:
  Kind kind_;
  std::string message_;
  std::string description_;
};

}  // namespace corvane
