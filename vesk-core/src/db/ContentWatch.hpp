#pragma once
// Whether anyone wrote a file's pages (the kernel's inotify, IN_MODIFY): a write or a cut,
// never a new time, permission or name alone. The writer tells so a copy written over its
// store in place, whatever its size and header, from a touch.
#include <optional>
#include <string>

namespace vesk_core::db {

class ContentWatch {
 public:
  // A watch on the file that `path` names (a link followed); nothing where the system gives
  // none (its limit of watches reached).
  static std::optional<ContentWatch> on(const std::string& path);
  ContentWatch(ContentWatch&& other) noexcept;
  ContentWatch& operator=(ContentWatch&& other) noexcept;
  ContentWatch(const ContentWatch&) = delete;
  ContentWatch& operator=(const ContentWatch&) = delete;
  ~ContentWatch();

  // Whether the file's pages were written since the last call (also when that cannot be told:
  // events were lost).
  bool written();

 private:
  explicit ContentWatch(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vesk_core::db
