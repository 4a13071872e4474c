#pragma once
#include <exception>
#include <functional>
#include <string>

namespace vesk::testing {

// The message of the `Error` that `call` throws; "no error" when it returns. Any other
// exception passes through and fails the test where it was thrown.
template <class Error = std::exception>
std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "no error";
}

}  // namespace vesk::testing
