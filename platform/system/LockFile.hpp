#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace platform::system {

// A lock file that one process at a time holds, and that says which one: the holder
// takes an exclusive flock on it without waiting and writes a line about itself in it
// (its process id and host). The lock goes with the descriptor, so also with a process
// that dies holding it. flock reaches other machines only where the file system carries
// it there: on NFS the Linux client passes it to the server as a whole-file lock (unless
// the share is mounted with local_lock=flock or local_lock=all), so two machines sharing
// a home exclude each other; elsewhere (a FUSE share that keeps locks local) they do not.
class LockFile {
 public:
  enum class State {
    held,            // this process holds the lock
    heldByAnother,   // another process (or another open of the file) holds it
    cannotBeLocked,  // the file could not be opened or locked: problem() says why
  };

  // Tries to take the lock on `file` (made, mode 0600, when missing; a link is not
  // followed); a file this process may not write is locked all the same, and nothing is
  // written in it.
  explicit LockFile(const std::filesystem::path& file);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  State state() const { return state_; }
  const std::string& problem() const { return problem_; }
  const std::filesystem::path& path() const { return path_; }
  // The holder's process id and host, as it wrote them; nothing when it wrote none or the
  // file cannot be read (a FIFO, a folder, junk name no holder).
  struct Holder {
    long pid = 0;
    std::string host;
  };
  std::optional<Holder> holder() const;

 private:
  std::filesystem::path path_;
  State state_ = State::cannotBeLocked;
  std::string problem_;
  int fd_ = -1;
};

}  // namespace platform::system
