/* A program of another project's that loads the installed libvesk_core.so by its path, as
 * Python's ctypes does, opens a store with it, records a dictation and indexes it.
 * Usage: open_installed_store <libvesk_core.so> <database> <model cache folder>
 * Prints "stored 1 dictation(s)", then what indexing said (the embedding model cannot be
 * fetched from the test's hub, so the runtime's own failure), and exits 1 when a step fails. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vesk-core/src/ffi/exports/vesk_core_ffi.h"

static void* library;

static void* resolve(const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    fprintf(stderr, "%s not found in the library\n", name);
    exit(1);
  }
  return symbol;
}
#define RESOLVE(name) ((__typeof__(&name))resolve(#name))

/* The text of a failed call's error buffer, its unprintable bytes as dots. */
static void print_failure(const char* step, const CallStatus* status) {
  printf("%s failed (status %d): ", step, status->code);
  for (uint64_t at = 0; at < status->errorBuf.len; ++at) {
    const unsigned char byte = status->errorBuf.data[at];
    putchar(byte >= 0x20 && byte < 0x7f ? byte : '.');
  }
  putchar('\n');
}

static ForeignBuffer text(const char* value) {
  CallStatus status;
  memset(&status, 0, sizeof status);
  const ForeignBytes bytes = {(int32_t)strlen(value), (const uint8_t*)value};
  return RESOLVE(ffi_vesk_core_buffer_from_bytes)(bytes, &status);
}

/* An absent optional text: one zero byte. */
static ForeignBuffer none(void) {
  static const uint8_t absent = 0;
  CallStatus status;
  memset(&status, 0, sizeof status);
  const ForeignBytes bytes = {1, &absent};
  return RESOLVE(ffi_vesk_core_buffer_from_bytes)(bytes, &status);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <libvesk_core.so> <database> <model cache folder>\n", argv[0]);
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  CallStatus status;
  memset(&status, 0, sizeof status);
  const uint64_t store = RESOLVE(uniffi_vesk_core_fn_constructor_veskstore_open)(text(argv[2]), &status);
  if (status.code != 0) {
    print_failure("open", &status);
    return 1;
  }
  RESOLVE(uniffi_vesk_core_fn_clone_veskstore)(store, &status);
  RESOLVE(uniffi_vesk_core_fn_method_veskstore_record_dictation)
  (store, text("installed from the prefix alone"), none(), none(), text("2026-01-01T00:00:00Z"),
   text("2026-01-01T00:00:01Z"), 1000, &status);
  if (status.code != 0) {
    print_failure("record_dictation", &status);
    return 1;
  }
  RESOLVE(uniffi_vesk_core_fn_clone_veskstore)(store, &status);
  const int64_t count = RESOLVE(uniffi_vesk_core_fn_method_veskstore_dictation_count)(store, &status);
  if (status.code != 0) {
    print_failure("dictation_count", &status);
    return 1;
  }
  printf("stored %lld dictation(s)\n", (long long)count);
  RESOLVE(uniffi_vesk_core_fn_method_veskstore_index_pending)(store, text(argv[3]), &status);
  if (status.code != 0) print_failure("index_pending", &status);
  return 0;
}
