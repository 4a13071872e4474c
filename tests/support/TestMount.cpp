#include "tests/support/TestMount.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vesk::testing {

namespace {

// Why the program's own mount namespace could not be entered; empty once it is.
std::string namespaceFailure = "not tried";

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string enterOwnMountNamespace() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return systemError("unshare(CLONE_NEWNS)");
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return systemError("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  // Mounts made here must not travel back to the namespace the program came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return systemError("making / private");
  return {};
}

// Before main and before any thread: a namespace is entered by the whole process
// only while it has one thread.
const bool entered = [] {
  namespaceFailure = enterOwnMountNamespace();
  return namespaceFailure.empty();
}();

void require(bool done, const std::string& what) {
  if (!done) throw std::runtime_error(systemError(what));
}

void requireNamespace() {
  if (!entered) throw std::runtime_error("the test program has no mount namespace of its own: " + namespaceFailure);
}

}  // namespace

TestMount TestMount::small(const std::filesystem::path& folder, std::size_t bytes) {
  requireNamespace();
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  require(::mount("vesk-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0,
          "mounting a small file system on " + folder.string());
  return TestMount(folder);
}

TestMount TestMount::readOnly(const std::filesystem::path& folder) { return readOnlyView(folder, folder); }

TestMount TestMount::readOnlyView(const std::filesystem::path& source, const std::filesystem::path& at) {
  requireNamespace();
  require(::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0,
          "binding " + source.string() + " at " + at.string());
  TestMount mount(at);
  require(::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0,
          "making " + at.string() + " read-only");
  return mount;
}

void TestMount::makeWritable() {
  require(::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0,
          "making " + folder_.string() + " writable");
}

TestMount::~TestMount() {
  // Detached even while a file in it is still open: the test's folder goes next.
  if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace vesk::testing
