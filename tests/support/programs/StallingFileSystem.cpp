// A disk that stalls, for the tests: the folder SOURCE seen at MOUNTPOINT through FUSE, every
// call passed through, until SIGUSR1 makes every call a process makes on a file whose name
// begins with PREFIX wait (as on a network disk whose server went away, or a disk that hangs).
// The kernel's own writing back of pages a process mapped passes, and a call whose process
// ends (or is interrupted by a signal) gives up with EINTR: otherwise the kernel would keep
// the process from ending at all, whatever it does. SIGUSR2 ends the stall: the calls that
// waited fail with EIO, as a connection given up does, and later ones pass through again. Each call
// held is said on standard error ("holding a call on /vesk.sqlite"). Runs in the foreground
// until SIGTERM or SIGINT, unmounting then.
//
//   vesk_test_stallfs SOURCE MOUNTPOINT PREFIX
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string source;
std::string prefix;
// Bumped by every SIGUSR1 and SIGUSR2: a call that waits through a change of it ends.
std::atomic<int> stalls = 0;
std::atomic<bool> stalled = false;

void onSignal(int signal) {
  stalled = signal == SIGUSR1;
  ++stalls;
}

std::string real(const char* path) { return source + path; }

bool concerned(const char* path) {
  const char* name = std::strrchr(path, '/');
  return std::string_view(name == nullptr ? path : name + 1).starts_with(prefix);
}

// 0 when the call may go on; -EIO when the stall it waited through ended, -EINTR when its
// process gave it up.
int waitWhileStalled(const char* path) {
  // The kernel's writeback comes from no process.
  if (!stalled || !concerned(path) || fuse_get_context()->pid == 0) return 0;
  const int stall = stalls;
  // Said, so that a test knows which of its program's calls the disk holds.
  std::fprintf(stderr, "holding a call on %s\n", path);
  while (stalls == stall) {
    if (fuse_interrupted() != 0) return -EINTR;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -EIO;
}

int result(int value) { return value < 0 ? -errno : value; }

#define WAIT(path)                                 \
  do {                                             \
    if (const int gone = waitWhileStalled(path)) { \
      return gone;                                 \
    }                                              \
  } while (false)

int getattrOf(const char* path, struct stat* status, fuse_file_info* file) {
  WAIT(path);
  if (file != nullptr) return result(::fstat(static_cast<int>(file->fh), status));
  return result(::lstat(real(path).c_str(), status));
}

int accessOf(const char* path, int mode) {
  WAIT(path);
  return result(::access(real(path).c_str(), mode));
}

int readdirOf(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  DIR* folder = ::opendir(real(path).c_str());
  if (folder == nullptr) return -errno;
  while (dirent* entry = ::readdir(folder)) {
    struct stat status {};
    status.st_ino = entry->d_ino;
    status.st_mode = static_cast<mode_t>(entry->d_type) << 12;
    if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  ::closedir(folder);
  return 0;
}

int mkdirOf(const char* path, mode_t mode) { return result(::mkdir(real(path).c_str(), mode)); }
int rmdirOf(const char* path) { return result(::rmdir(real(path).c_str())); }

int unlinkOf(const char* path) {
  WAIT(path);
  return result(::unlink(real(path).c_str()));
}

int renameOf(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  WAIT(from);
  WAIT(to);
  return result(::rename(real(from).c_str(), real(to).c_str()));
}

int chmodOf(const char* path, mode_t mode, fuse_file_info*) {
  WAIT(path);
  return result(::chmod(real(path).c_str(), mode));
}

int chownOf(const char* path, uid_t user, gid_t group, fuse_file_info*) {
  WAIT(path);
  return result(::lchown(real(path).c_str(), user, group));
}

int truncateOf(const char* path, off_t size, fuse_file_info* file) {
  WAIT(path);
  if (file != nullptr) return result(::ftruncate(static_cast<int>(file->fh), size));
  return result(::truncate(real(path).c_str(), size));
}

int utimensOf(const char* path, const timespec times[2], fuse_file_info*) {
  WAIT(path);
  return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int createOf(const char* path, mode_t mode, fuse_file_info* file) {
  WAIT(path);
  const int fd = ::open(real(path).c_str(), file->flags, mode);
  if (fd < 0) return -errno;
  file->fh = static_cast<uint64_t>(fd);
  return 0;
}

int openOf(const char* path, fuse_file_info* file) {
  WAIT(path);
  const int fd = ::open(real(path).c_str(), file->flags);
  if (fd < 0) return -errno;
  file->fh = static_cast<uint64_t>(fd);
  return 0;
}

int readOf(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  WAIT(path);
  return result(static_cast<int>(::pread(static_cast<int>(file->fh), buffer, size, offset)));
}

int writeOf(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  WAIT(path);
  return result(static_cast<int>(::pwrite(static_cast<int>(file->fh), buffer, size, offset)));
}

int statfsOf(const char* path, struct statvfs* status) { return result(::statvfs(real(path).c_str(), status)); }

int releaseOf(const char*, fuse_file_info* file) {
  ::close(static_cast<int>(file->fh));
  return 0;
}

int fsyncOf(const char* path, int dataOnly, fuse_file_info* file) {
  WAIT(path);
  const int fd = static_cast<int>(file->fh);
  return result(dataOnly != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

int fallocateOf(const char* path, int mode, off_t offset, off_t length, fuse_file_info* file) {
  WAIT(path);
  return result(::fallocate(static_cast<int>(file->fh), mode, offset, length));
}

// The kernel's interruptions of a call reach fuse_interrupted.
void* initOf(fuse_conn_info*, fuse_config* config) {
  config->intr = 1;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SOURCE MOUNTPOINT PREFIX\n", argv[0]);
    return 2;
  }
  source = argv[1];
  prefix = argv[3];
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
  sigaction(SIGUSR2, &action, nullptr);

  fuse_operations operations{};
  operations.init = initOf;
  operations.getattr = getattrOf;
  operations.access = accessOf;
  operations.readdir = readdirOf;
  operations.mkdir = mkdirOf;
  operations.rmdir = rmdirOf;
  operations.unlink = unlinkOf;
  operations.rename = renameOf;
  operations.chmod = chmodOf;
  operations.chown = chownOf;
  operations.truncate = truncateOf;
  operations.utimens = utimensOf;
  operations.create = createOf;
  operations.open = openOf;
  operations.read = readOf;
  operations.write = writeOf;
  operations.statfs = statfsOf;
  operations.release = releaseOf;
  operations.fsync = fsyncOf;
  operations.fallocate = fallocateOf;
  // In the foreground, many calls at once (a held one does not hold the others), the
  // kernel's own permission checks, the kernel's interruptions heard, and the mount gone
  // with the program however it ends.
  char program[] = "vesk_test_stallfs", foreground[] = "-f", options[] = "-o",
       optionList[] = "default_permissions,auto_unmount,fsname=vesk_test_stallfs";
  char* fuseArgs[] = {program, foreground, options, optionList, argv[2], nullptr};
  return fuse_main(5, fuseArgs, &operations, nullptr);
}
