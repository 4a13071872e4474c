#pragma once
#include <string>

namespace corvane {

// One line naming the speech library and the runtimes under it, for start-up logs.
std::string speechLibraryDescription();

}  // namespace corvane
