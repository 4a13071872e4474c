#pragma once
// What benchmarks keep in the build folder between runs (a database of 100,000 chunks,
// a model, a recording), made once however many benchmark processes start together:
// the first builds it under a lock while the others wait for it, and it is written under
// a name of the builder's own and renamed into place only when complete, so that no
// process ever opens a half-written one. What a run writes for itself alone (inputs for a
// reference script, a copy it changes) goes into a folder of the process's own instead.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/system/FileLock.hpp"

namespace vesk::bench {

// `path` once it exists: built first, when missing, by `build`, which writes a file or a
// folder at the path it is given (beside `path`); that is renamed to `path` when `build`
// returns, and removed when it throws.
inline std::filesystem::path keptFixture(const std::filesystem::path& path,
                                         const std::function<void(const std::filesystem::path& building)>& build) {
  namespace fs = std::filesystem;
  fs::create_directories(path.parent_path());
  // Held until this returns; a process that dies while building lets it go too.
  const platform::system::FileLock lock(path.string() + ".lock");
  if (fs::exists(path)) return path;
  // Beside it, with its extension, for writers that go by the name ("x.building-42.wav").
  const fs::path building = path.parent_path() / (path.stem().string() + ".building-" + std::to_string(::getpid()) +
                                                  path.extension().string());
  std::error_code ignored;
  fs::remove_all(building, ignored);  // what an earlier process of this number left
  try {
    build(building);
    fs::rename(building, path);
  } catch (...) {
    fs::remove_all(building, ignored);
    throw;
  }
  return path;
}

// A copy of a kept database for a case, on the disk before it is timed: the first checkpoint
// after a write syncs the database file, which would otherwise write out the whole copy then.
inline void copyOnDisk(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to);
  const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The random-weight model of BGE small English's shapes that make_bge_shaped_model.py
// writes, in the hub cache folder "bge-shaped" under `dataFolder`; empty when it could not
// be made (python3 or its onnx package missing).
inline std::filesystem::path bgeShapedModelCache(const std::filesystem::path& dataFolder,
                                                 const std::filesystem::path& sourceFolder) {
  try {
    return keptFixture(dataFolder / "bge-shaped", [&](const std::filesystem::path& building) {
      const std::string command = "/usr/bin/python3 '" + (sourceFolder / "bench/make_bge_shaped_model.py").string() +
                                  "' '" + building.string() + "'";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("make_bge_shaped_model.py failed");
    });
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace vesk::bench
