#pragma once
// Whether a program that is no writer of this library wrote a database file's pages (the
// kernel's inotify, IN_MODIFY: a write or a cut, never a new time, permission or name alone).
// A writer of this library writes the file only while it holds the record's exclusive lock,
// and writes the record right after (StoreRecord): a write to the file that no write to the
// record follows is another program's. The writer tells so a copy written over its store in
// place, whatever its size and header, from a touch or from another writer's checkpoint.
#include <optional>
#include <string>

namespace vesk_core::db {

class ContentWatch {
 public:
  // A watch on the database file that `file` names and on the record beside it
  // (`record_path`); nothing where the system gives none (its limit of watches reached).
  static std::optional<ContentWatch> on(const std::string& file, const std::string& record_path);
  ContentWatch(ContentWatch&& other) noexcept;
  ContentWatch& operator=(ContentWatch&& other) noexcept;
  ContentWatch(const ContentWatch&) = delete;
  ContentWatch& operator=(const ContentWatch&) = delete;
  ~ContentWatch();

  // Whether, since the last call, the file's pages were written and the record was not
  // written after (also when that cannot be told: events were lost).
  bool written_by_another_program();

 private:
  ContentWatch(int fd, int file_watch) : fd_(fd), file_watch_(file_watch) {}
  int fd_ = -1;
  int file_watch_ = -1;
};

}  // namespace vesk_core::db
