#pragma once
// What every fuzz target of this folder defines besides LLVMFuzzerTestOneInput, and what
// their checks share.
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::fuzz {

// The target's seeds too large to keep in its seed folder (a line of megabytes, JSON
// nested a million levels deep), made afresh each time its seeds are replayed.
std::vector<std::string> generatedSeeds();

// A failed check aborts, which libFuzzer and the replay report as a crash.
inline void require(bool condition) {
  if (!condition) std::abort();
}

// `unit` written `count` times over.
inline std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// The input as bytes of text.
inline std::string inputText(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace vesk::fuzz
