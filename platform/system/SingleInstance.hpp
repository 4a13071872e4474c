#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/system/LockFile.hpp"

namespace platform::system {

// One running copy of a program per user and name. The first copy holds a lock
// file (LockFile), "<name>.lock", and listens on a socket beside it, "<name>.socket",
// both in the user's runtime folder; a later copy finds the lock taken and can hand the
// first a short message (such as "show") before it gives up starting. The lock goes
// with the process that holds it, however that process ends.
class SingleInstance {
 public:
  enum class Role {
    first,      // this copy holds the lock
    another,    // another copy holds it
    unguarded,  // no lock could be made here: this copy runs without the guard
  };

  // The user's runtime folder: $XDG_RUNTIME_DIR when it names a folder of this user
  // that nobody else may enter; otherwise "/tmp/<fallbackPrefix>-<uid>", made (mode
  // 0700) and checked the same way. Nothing when neither passes the checks.
  static std::optional<std::filesystem::path> runtimeDirectory(const std::string& fallbackPrefix);

  // Tries to take the lock named `name` in `directory` (nothing: unguarded).
  SingleInstance(std::optional<std::filesystem::path> directory, std::string name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }
  // Why the role is `unguarded`; empty otherwise.
  const std::string& problem() const { return problem_; }
  // The process id written into the lock file by the copy that holds it, if readable.
  std::optional<long> holder() const;

  // First copy: `onMessage` is called, on a thread of this object's own, with each
  // line another copy sends (at most 256 bytes). Call once.
  void listen(std::function<void(const std::string& message)> onMessage);
  // Ends listening (and joins the thread), before what `onMessage` uses goes away.
  void stopListening();
  // Another copy: hands `message` to the first copy, trying for up to `patience`
  // while the first is still starting to listen. False when it could not.
  bool tell(const std::string& message, std::chrono::milliseconds patience) const;

 private:
  std::filesystem::path lockPath() const;
  std::filesystem::path socketPath() const;

  std::optional<std::filesystem::path> directory_;
  std::string name_;
  Role role_ = Role::unguarded;
  std::string problem_;
  std::optional<LockFile> lock_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace platform::system
