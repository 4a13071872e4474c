#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::testing {

// A fresh folder under the system's temporary directory, removed with everything
// in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Writes `text` to `path` byte for byte, making the folders it lies in; throws when the file
// cannot be written.
void writeTextFile(const std::filesystem::path& path, const std::string& text);
// The lines of a text file, without their line ends; none when it cannot be read.
std::vector<std::string> linesOf(const std::filesystem::path& path);

}  // namespace vesk::testing
