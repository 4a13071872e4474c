#pragma once

namespace corvane {

// The library's name as a type, for callers that want to name the library itself.
struct Corvane {};

}  // namespace corvane
