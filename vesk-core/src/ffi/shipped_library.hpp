#pragma once
// Libraries the programs load at run time rather than at start (the sqlite-vec
// extension, the text-embedding runtime).
#include <expected>
#include <string>
#include <string_view>

namespace vesk_core::ffi {

// dlopen()s `file_name` from beside the file that holds this code (the shared library the
// store was linked into, or the program), then from that folder's ../lib (a program in
// bin/), then from the folders the loader searches for this code's libraries (its run path:
// the build's lib/ for the build's test programs), the first that opens. A library found so is the one
// installed with it, wherever it was installed and whichever program loaded it; nothing of
// the build or source tree is named. Symbols stay local to the library; it is never closed.
std::expected<void*, std::string> open_shipped_library(std::string_view file_name);

}  // namespace vesk_core::ffi
