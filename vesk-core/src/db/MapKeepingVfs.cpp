/*
 * Registers an SQLite file layer that wraps the default one and keeps a database file's memory map
 * across other connections' commits while the file's size stays the same. Opening a main database
 * file places a small record in front of the default layer's file, and SQLite's calls on it pass
 * through the record to that inner file. Only the request to drop the whole map is handled
 * differently. Registration must come first, as it sets the inner layer that each open uses.
 */
#include "vesk-core/src/db/MapKeepingVfs.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>

namespace vesk_core::db {

namespace {

constexpr const char* kName = "vesk-map-keeping";

// A database file of the default layer, which lives right after this record.
struct KeepingFile {
  sqlite3_file file;  // first: SQLite sees this one
  sqlite3_file* inner;
  // The size seen at the last whole-map drop that was passed on, or -1 when it could not be read
  // then.
  sqlite3_int64 size_when_dropped;  // -1 before the first drop
};

sqlite3_vfs* inner_vfs = nullptr;

// Valid only for files that keep_open wrapped: for others the memory holds the default layer's own
// file, with no record before it.
sqlite3_file* inner(sqlite3_file* file) { return reinterpret_cast<KeepingFile*>(file)->inner; }
const sqlite3_io_methods& methods(sqlite3_file* file) { return *inner(file)->pMethods; }

int keep_close(sqlite3_file* file) { return methods(file).xClose(inner(file)); }
int keep_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return methods(file).xRead(inner(file), out, amount, offset);
}
int keep_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  return methods(file).xWrite(inner(file), data, amount, offset);
}
int keep_truncate(sqlite3_file* file, sqlite3_int64 size) { return methods(file).xTruncate(inner(file), size); }
int keep_sync(sqlite3_file* file, int flags) { return methods(file).xSync(inner(file), flags); }
int keep_file_size(sqlite3_file* file, sqlite3_int64* size) { return methods(file).xFileSize(inner(file), size); }
int keep_lock(sqlite3_file* file, int level) { return methods(file).xLock(inner(file), level); }
int keep_unlock(sqlite3_file* file, int level) { return methods(file).xUnlock(inner(file), level); }
int keep_check_reserved_lock(sqlite3_file* file, int* out) {
  return methods(file).xCheckReservedLock(inner(file), out);
}
int keep_file_control(sqlite3_file* file, int op, void* argument) {
  return methods(file).xFileControl(inner(file), op, argument);
}
int keep_sector_size(sqlite3_file* file) { return methods(file).xSectorSize(inner(file)); }
int keep_device_characteristics(sqlite3_file* file) { return methods(file).xDeviceCharacteristics(inner(file)); }
int keep_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return methods(file).xShmMap(inner(file), region, size, extend, out);
}
int keep_shm_lock(sqlite3_file* file, int offset, int count, int flags) {
  return methods(file).xShmLock(inner(file), offset, count, flags);
}
void keep_shm_barrier(sqlite3_file* file) { methods(file).xShmBarrier(inner(file)); }
int keep_shm_unmap(sqlite3_file* file, int delete_flag) { return methods(file).xShmUnmap(inner(file), delete_flag); }
int keep_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return methods(file).xFetch(inner(file), offset, amount, out);
}

// SQLite asks to drop the whole map (offset 0, no page) when another connection has
// committed; it holds no page of the map then.
int keep_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  auto* keeping = reinterpret_cast<KeepingFile*>(file);
  if (offset == 0 && page == nullptr) {
    sqlite3_int64 size = -1;
    if (keep_file_size(file, &size) != SQLITE_OK) size = -1;
    // Size 8192 at the first drop differs from -1, so that drop is passed on and 8192 kept. A
    // second drop at 8192 returns here with the map left standing; one at 12288 is passed on
    // again. An unreadable size never matches, so the drop then goes through.
    if (size >= 0 && size == keeping->size_when_dropped) return SQLITE_OK;
    keeping->size_when_dropped = size;
  }
  return methods(file).xUnfetch(inner(file), offset, page);
}

const sqlite3_io_methods kKeepingMethods = {
    3,
    keep_close,
    keep_read,
    keep_write,
    keep_truncate,
    keep_sync,
    keep_file_size,
    keep_lock,
    keep_unlock,
    keep_check_reserved_lock,
    keep_file_control,
    keep_sector_size,
    keep_device_characteristics,
    keep_shm_map,
    keep_shm_lock,
    keep_shm_barrier,
    keep_shm_unmap,
    keep_fetch,
    keep_unfetch,
};

// Database files of the default layer that map (version 3 methods) are wrapped; all
// other files (the write-ahead log, journals, temporary files) are the default
// layer's own, in the same memory.
int keep_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  // These files get the default layer's method table directly, so no keep_ function is called for
  // them.
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0) return inner_vfs->xOpen(inner_vfs, name, file, flags, out_flags);
  auto* keeping = reinterpret_cast<KeepingFile*>(file);
  // SQLite closes a file after a failed open only when its methods are set. They stay null until
  // the inner open has set its own, so keep_close never reaches an inner file without methods.
  keeping->file.pMethods = nullptr;
  keeping->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<std::byte*>(file) + sizeof(KeepingFile));
  keeping->size_when_dropped = -1;
  const int rc = inner_vfs->xOpen(inner_vfs, name, keeping->inner, flags, out_flags);
  if (keeping->inner->pMethods == nullptr) return rc;
  if (keeping->inner->pMethods->iVersion < 3) {
    // Nothing to keep: the file is the default layer's own, behind a plain forward.
    static const sqlite3_io_methods kForwardMethods = [] {
      sqlite3_io_methods forward = kKeepingMethods;
      // At version 1 SQLite calls none of the shared-memory or fetch entries, which the inner
      // file's table may not have.
      forward.iVersion = 1;
      return forward;
    }();
    keeping->file.pMethods = &kForwardMethods;
    return rc;
  }
  keeping->file.pMethods = &kKeepingMethods;
  return rc;
}

sqlite3_vfs* registered() {
  inner_vfs = sqlite3_vfs_find(nullptr);
  if (inner_vfs == nullptr) return nullptr;
  // Static because SQLite keeps the pointer after registration. The copy leaves the default
  // layer's other entries, such as those that delete files or find full paths, in place unchanged.
  static sqlite3_vfs vfs = *inner_vfs;
  vfs.pNext = nullptr;
  vfs.zName = kName;
  // SQLite allocates this many bytes for each file: room for the record and, right after it, the
  // inner layer's own file.
  vfs.szOsFile = static_cast<int>(sizeof(KeepingFile)) + inner_vfs->szOsFile;
  vfs.xOpen = keep_open;
  // The 0 leaves the default layer as the default: a connection uses this one only when it is
  // opened with its name.
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  return &vfs;
}

}  // namespace

const char* map_keeping_vfs() {
  // Registration runs once, on the first call, even when threads race to it; a failure is
  // remembered too, and later calls return null again.
  static const sqlite3_vfs* vfs = registered();
  return vfs ? kName : nullptr;
}

}  // namespace vesk_core::db
