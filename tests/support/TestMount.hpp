#pragma once
#include <cstddef>
#include <filesystem>

namespace vesk::testing {

// A file system laid over a folder for one test: a small one that fills up, or the
// folder itself made read-only. Mounting needs no privileges of the test's own: a
// program that uses this enters a mount namespace of its own before its first
// thread starts (as root a plain one, otherwise inside a user namespace), so no
// mount is seen outside it and none outlives it. Unmounted when the object goes.
class TestMount {
 public:
  // A memory file system of `bytes` over `folder` (which must exist), empty at first.
  static TestMount small(const std::filesystem::path& folder, std::size_t bytes);
  // `folder` as it is, but read-only: writes fail with EROFS, whoever the test runs as.
  static TestMount readOnly(const std::filesystem::path& folder);
  // `source` (a folder or a file) seen read-only at `at` too (a folder or a file that
  // exists), as a sandbox is given a folder, while `source` stays as it is.
  static TestMount readOnlyView(const std::filesystem::path& source, const std::filesystem::path& at);

  TestMount(TestMount&& other) noexcept : folder_(std::move(other.folder_)) { other.folder_.clear(); }
  TestMount& operator=(TestMount&&) = delete;
  TestMount(const TestMount&) = delete;
  ~TestMount();

  // A read-only folder (or view) becomes writable again, as when the user mends it.
  void makeWritable();

 private:
  explicit TestMount(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace vesk::testing
