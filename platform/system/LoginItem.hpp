#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform::system {

// The registration states a login item can be in; only `enabled` starts the
// program at login.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// A registration that could not be changed; what() is the reason in plain words.
class LoginItemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The program started at login, as an XDG autostart entry: "<entryName>.desktop"
// in "autostart" under $XDG_CONFIG_HOME (~/.config when unset). The entry is the
// registration; a desktop's own autostart settings switch it off by marking it
// hidden, which reads as not registered.
class LoginItem {
 public:
  // `executable` is what the entry runs; by default the running program.
  LoginItem(std::string entryName, std::string displayName, std::filesystem::path executable = runningExecutable());

  LoginItemStatus status() const;
  // Writes the entry (replacing a hidden one); throws LoginItemError.
  void registerItem();
  // Removes the entry; nothing to do when there is none. Throws LoginItemError.
  void unregisterItem();

  std::filesystem::path entryPath() const;
  static std::filesystem::path runningExecutable();
  // One argument of an entry's Exec line: quoted when it holds a reserved
  // character, with the entry format's escapes. Throws LoginItemError for text no
  // entry can carry (control characters).
  static std::string execArgument(const std::string& argument);

 private:
  std::string entryName_;
  std::string displayName_;
  std::filesystem::path executable_;
};

}  // namespace platform::system
