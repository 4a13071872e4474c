#pragma once
#include <exception>
#include <optional>
#include <string>

namespace vesk {

// What the log and the status line say when the recognizer's models could not be
// downloaded or loaded: what happened, from which repository, file and hub, and
// what to do about it.
struct ModelLoadFailure {
  // The text after "startup failed: " in the log, and the status line's unless
  // `statusText` is set.
  std::string description;
  // A shorter status line, for a text that is a paragraph the log keeps.
  std::optional<std::string> statusText;

  // `modelName` as the user knows it ("Parakeet TDT v3"), `repository` the hub's
  // name of the repository it downloads from; the hub is the registry's.
  static ModelLoadFailure describe(std::exception_ptr error, const std::string& modelName,
                                   const std::string& repository);
};

}  // namespace vesk
