#pragma once
#include <filesystem>

namespace vesk {

// Where the application and vesk-mcp keep their files. Both read them from here, so
// that the program that writes the store and the server that reads it agree.
struct VeskPaths {
  // "Library/Application Support/Vesk" under the home.
  std::filesystem::path applicationDirectory;
  // The knowledge store: "vesk.sqlite" in the application directory.
  std::filesystem::path store;
  // The knowledge base's embedding model cache: "models" in the application directory.
  std::filesystem::path models;
  // Meeting recordings: "recordings" in the application directory.
  std::filesystem::path recordings;
  // The application's log folder: "Library/Logs/Vesk" under the home.
  std::filesystem::path logs;

  // Under the home that HOME names at the time of the call; with HOME unset the
  // paths are relative to the working directory.
  static VeskPaths standard();
};

}  // namespace vesk
