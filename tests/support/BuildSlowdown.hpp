#pragma once

namespace vesk::testing {

// How many times longer a program of this build may take over timed work than one of the
// release build. A sanitizer build checks every memory access, poisons what it frees and
// checks for leaks as a program ends (seconds on a busy machine), so a deadline that holds
// a program to promptness grows by this much there; a hang still runs past it.
inline constexpr int buildSlowdown =
#if defined(__SANITIZE_ADDRESS__)
    10;
#else
    1;
#endif

}  // namespace vesk::testing
