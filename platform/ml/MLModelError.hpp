#pragma once
#include <exception>
#include <string>

namespace platform::ml {

// The one error type of the model runtime. `code` tells callers what went wrong without
// parsing the message: a missing model folder and a model that is present but cannot be
// loaded are different codes, because the model cache reacts differently to each.
class MLModelError : public std::exception {
 public:
  enum class Code {
    modelNotFound,        // the compiled-model folder, its coremldata.bin or its graph file is missing
    modelLoadFailed,      // present but unreadable: bad description, corrupt graph, unknown function
    compileFailed,        // a model package could not be compiled
    invalidArray,         // an array was built or addressed inconsistently
    featureMissing,       // a declared input was not provided
    featureTypeMismatch,  // an input has the wrong kind, data type or shape
    stateMissing,         // a stateful model was run without a state, or a state buffer is unknown
    predictionFailed,     // the runtime reported an error while predicting
    predictionCancelled,  // the prediction was cancelled while it ran
  };

  MLModelError(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code() const noexcept { return code_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Code code_;
  std::string message_;
};

}  // namespace platform::ml
