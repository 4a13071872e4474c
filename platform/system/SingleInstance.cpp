/*
 * Uses a lock file in a private folder to decide whether this process is the first copy, and a
 * Unix socket beside it to carry short lines from later copies. The constructor settles the role;
 * listen() acts only in the first copy and tell() only in another. The thread that listen() starts
 * polls both the socket and a pipe, and stopListening() ends it by closing the pipe's write end.
 */
#include "platform/system/SingleInstance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::system {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maximumMessage = 256;

// A folder of this user's that nobody else may enter or write into, and not a link
// someone else could point elsewhere.
bool isPrivateFolder(const fs::path& path) {
  struct stat status {};
  // lstat describes a link itself, not its target, so a link fails the directory test below.
  if (::lstat(path.c_str(), &status) != 0) return false;
  // Mode 0700 passes because 0700 & 077 is 0; mode 0750 leaves 050 and is refused.
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

std::optional<sockaddr_un> socketAddress(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The comparison leaves room for the terminating null: with the 108 bytes of sun_path on Linux,
  // 107 characters fit and 108 do not.
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// One line from a connection, waiting at most a second for it.
std::string readMessage(int connection) {
  std::string message;
  char buffer[maximumMessage];
  while (message.size() < maximumMessage) {
    pollfd ready{connection, POLLIN, 0};
    if (::poll(&ready, 1, 1000) != 1) break;
    // Asking only for the room left keeps the message within 256 bytes however the sender splits
    // it.
    const auto count = ::read(connection, buffer, maximumMessage - message.size());
    if (count <= 0) break;
    message.append(buffer, static_cast<std::size_t>(count));
    if (message.find('\n') != std::string::npos) break;
  }
  // Without a newline find() gives npos, so everything read is returned; with one, whatever
  // follows it is dropped.
  return message.substr(0, message.find('\n'));
}

}  // namespace

std::optional<fs::path> SingleInstance::runtimeDirectory(const std::string& fallbackPrefix) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    if (isPrivateFolder(runtime)) return fs::path(runtime);
  }
  std::error_code error;
  const fs::path fallback =
      fs::temp_directory_path(error) / (fallbackPrefix + "-" + std::to_string(static_cast<long>(::geteuid())));
  if (error) return std::nullopt;
  // Made private from the start; one that already exists must pass the same checks,
  // since anyone may have made it first.
  ::mkdir(fallback.c_str(), 0700);
  if (isPrivateFolder(fallback)) return fallback;
  return std::nullopt;
}

SingleInstance::SingleInstance(std::optional<fs::path> directory, std::string name)
    : directory_(std::move(directory)), name_(std::move(name)) {
  // The role stays unguarded and lock_ empty, so holder() finds nothing and listen() and tell()
  // return early.
  if (!directory_) {
    problem_ = "no private runtime folder for the lock";
    return;
  }
  lock_.emplace(lockPath());
  switch (lock_->state()) {
    case LockFile::State::held:
      role_ = Role::first;
      break;
    case LockFile::State::heldByAnother:
      role_ = Role::another;
      break;
    case LockFile::State::cannotBeLocked:
      problem_ = lock_->problem();
      break;
  }
}

SingleInstance::~SingleInstance() { stopListening(); }

void SingleInstance::stopListening() {
  // Closing the write end wakes the poll in the thread. The join comes before the other
  // descriptors are closed because the thread still uses them. Must not be called from onMessage,
  // since a thread cannot join itself.
  if (thread_.joinable()) {
    ::close(stopPipe_[1]);
    thread_.join();
    ::close(stopPipe_[0]);
  }
  if (listener_ >= 0) {
    ::close(listener_);
    // The reset makes a second call, such as the destructor's, do nothing.
    listener_ = -1;
    ::unlink(socketPath().c_str());
  }
}

// Both paths dereference directory_, so they are used only after the constructor has found it set.
fs::path SingleInstance::lockPath() const { return *directory_ / (name_ + ".lock"); }
fs::path SingleInstance::socketPath() const { return *directory_ / (name_ + ".socket"); }

std::optional<long> SingleInstance::holder() const {
  if (!lock_) return std::nullopt;
  const auto holder = lock_->holder();
  if (!holder) return std::nullopt;
  return holder->pid;
}

void SingleInstance::listen(std::function<void(const std::string& message)> onMessage) {
  if (role_ != Role::first || thread_.joinable()) return;
  const auto address = socketAddress(socketPath());
  if (!address) return;
  // A socket left behind by a copy that died; the lock says it is ours now.
  ::unlink(socketPath().c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener_, 4) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  thread_ = std::thread([this, onMessage = std::move(onMessage)] {
    for (;;) {
      pollfd ready[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Nothing is written to the pipe; closing its write end raises POLLHUP, which poll reports
      // though only POLLIN was asked for.
      if (ready[1].revents != 0) return;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      const std::string message = readMessage(connection);
      ::close(connection);
      if (!message.empty()) onMessage(message);
    }
  });
}

bool SingleInstance::tell(const std::string& message, std::chrono::milliseconds patience) const {
  if (role_ != Role::another) return false;
  const auto address = socketAddress(socketPath());
  if (!address) return false;
  // The deadline is tested after an attempt fails, so even zero patience tries once.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) return false;
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      // At most 255 bytes of text plus the newline make 256, the most that readMessage() accepts.
      const std::string line = message.substr(0, maximumMessage - 1) + "\n";
      // MSG_NOSIGNAL turns a connection closed by the other side into a false result instead of a
      // SIGPIPE that could end this process. True means the system took the whole line, not that
      // onMessage has run.
      const bool sent = ::send(connection, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
      ::close(connection);
      return sent;
    }
    ::close(connection);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace platform::system
