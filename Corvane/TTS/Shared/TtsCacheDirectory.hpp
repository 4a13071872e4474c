#pragma once
#include <filesystem>

namespace corvane::TtsCacheDirectory {

// The synthesis cache root, ".cache/corvane" under the user's home, where every
// synthesis engine and grapheme-to-phoneme model keeps its downloaded files. Creates it
// (with missing parents) when nothing is there; concurrent first calls all succeed.
// Throws std::filesystem::filesystem_error when it cannot be created, and when something
// other than a directory (a regular file, a dangling link) already occupies the path:
// every caller would otherwise fail later, far from the cause, writing files below it.
std::filesystem::path ensure();

// The engines' default models root, `ensure() / "Models"`, created when missing. Throws
// std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path modelsRoot();

}  // namespace corvane::TtsCacheDirectory
