#pragma once
// The store's one error: a failure with the core library's message.
#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace vesk {

class VeskError : public std::exception {
 public:
  // The single case, Failure, carrying the message.
  static VeskError Failure(std::string message) { return VeskError(std::move(message)); }

  const std::string& message() const { return message_; }

  // The full debug form shown to users and logs:
  //   Vesk.VeskError.Failure(message: "dictionary term cannot be empty")
  const std::string& errorDescription() const { return errorDescription_; }
  // The same without module and type, as a log line interpolates the error:
  //   Failure(message: "dictionary term cannot be empty")
  std::string description() const;
  const char* what() const noexcept override { return errorDescription_.c_str(); }

  bool operator==(const VeskError& other) const { return message_ == other.message_; }

 private:
  explicit VeskError(std::string message);

  std::string message_;
  std::string errorDescription_;
};

}  // namespace vesk

template <>
struct std::hash<vesk::VeskError> {
  std::size_t operator()(const vesk::VeskError& error) const { return std::hash<std::string>{}(error.message()); }
};
