#pragma once
#include <set>
#include <string>

namespace corvane {

// File names relative to a repository's cache folder; ".mlmodelc" and ".mlpackage"
// names are directories.
using NameSet = std::set<std::string>;

}  // namespace corvane
