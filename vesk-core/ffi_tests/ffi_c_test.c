/* Drives the store's exported C functions the way a foreign caller does and
 * checks the bytes that cross: the wire format, the exact failure messages,
 * buffer ownership and handle reference counts. */
#define _DEFAULT_SOURCE
#include <pthread.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vesk-core/src/ffi/exports/vesk_core_ffi.h"

/* Both counters feed the totals main prints, and any failure makes the exit code 1. */
static int failures = 0;
static int checks = 0;

/* The condition is evaluated exactly once, which matters because many conditions make calls that
   consume handles or release buffers. A failure is counted and reported, and the test goes on. The
   do-while makes the macro one statement, so it can be the body of a loop without braces. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    ++checks;                                                                       \
    if (!(condition)) {                                                             \
      ++failures;                                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
    }                                                                               \
  } while (0)

/* A zeroed status means success with no error buffer. Each exported call gets a fresh one, so that
   a code left by an earlier call can't be taken for its own. */
static CallStatus fresh_status(void) {
  CallStatus status;
  memset(&status, 0, sizeof status);
  return status;
}

/* Builds an argument through the library's own constructor, so that the library can later release
   it. Without a buffer the calls that follow would be pointless, so a failure here ends the
   program instead of being counted. */
static ForeignBuffer bytes_buffer(const void* bytes, int32_t len) {
  CallStatus status = fresh_status();
  ForeignBytes view = {len, (const uint8_t*)bytes};
  ForeignBuffer buffer = ffi_vesk_core_buffer_from_bytes(view, &status);
  if (status.code != 0) {
    fprintf(stderr, "buffer_from_bytes failed\n");
    exit(1);
  }
  return buffer;
}

/* The length comes from strlen, so the terminator doesn't cross. Data that contains zero bytes has
   to go through bytes_buffer with an explicit length. */
static ForeignBuffer text_buffer(const char* text) { return bytes_buffer(text, (int32_t)strlen(text)); }

/* Adds a check of its own to the totals, also when it is reached through buffer_equals. */
static void free_buffer(ForeignBuffer buffer) {
  CallStatus status = fresh_status();
  ffi_vesk_core_buffer_free(buffer, &status);
  CHECK(status.code == 0);
}

/* True when `buffer` holds exactly `expected`; releases the buffer. */
static int buffer_equals(ForeignBuffer buffer, const void* expected, size_t len) {
  /* An empty buffer matches on its length alone, without its data pointer being read. On a
     mismatch at most 96 bytes are printed. */
  int same = buffer.len == len && (len == 0 || memcmp(buffer.data, expected, len) == 0);
  if (!same) {
    fprintf(stderr, "  got %llu bytes:", (unsigned long long)buffer.len);
    for (uint64_t i = 0; i < buffer.len && i < 96; ++i) fprintf(stderr, " %02x", buffer.data[i]);
    fprintf(stderr, "\n");
  }
  /* Released on a match and on a mismatch alike, so the caller must not use or free the buffer
     afterwards. */
  free_buffer(buffer);
  return same;
}

/* Checks a failed call's status: its code and its message (status code 2). */
static void expect_unexpected(CallStatus* status, const char* message, int line) {
  /* The code is tested first, so the error buffer is read and released only when the code is 2. A
     passing call adds two to the total: this check and the one in free_buffer. */
  ++checks;
  if (status->code != 2 || !buffer_equals(status->errorBuf, message, strlen(message))) {
    ++failures;
    fprintf(stderr, "ffi_c_test.c:%d: expected status 2 with \"%s\", got code %d\n", line, message, status->code);
  }
}
/* Passes the caller's line, so that the report points to the test and not to the helper. */
#define EXPECT_UNEXPECTED(status, message) expect_unexpected(&(status), message, __LINE__)

/* A store operation consumes one reference of the handle it is given. Tests therefore pass a clone
   and keep their own reference. A clone has the same value as the handle; only the reference count
   rises. */
static uint64_t clone_of(uint64_t handle) {
  CallStatus status = fresh_status();
  uint64_t clone = uniffi_vesk_core_fn_clone_veskstore(handle, &status);
  CHECK(status.code == 0 && clone == handle);
  return clone;
}

/* A list starts with its count in four big-endian bytes, so an empty list is just a zero count. */
static const uint8_t kEmptyList[4] = {0, 0, 0, 0};
static const uint8_t kAbsent[1] = {0}; /* an optional value that is not given */
/* The same message answers a value that was never issued and one already released, so the tests
   for both compare against it. */
static const char kStale[] = "invalid VeskStore handle: it was never issued or its last reference was released";

static void test_buffer_functions(void) {
  CallStatus status = fresh_status();
  ForeignBytes none = {0, NULL};
  ForeignBuffer empty = ffi_vesk_core_buffer_from_bytes(none, &status);
  /* Empty input still gives a non-null data pointer, with a capacity of 0, and the result is freed
     like any other buffer. */
  CHECK(status.code == 0 && empty.data != NULL && empty.len == 0 && empty.capacity == 0);
  free_buffer(empty);

  const uint8_t some[3] = {1, 2, 3};
  /* The length is a signed 32-bit number, so a caller can pass a negative one. The refusal returns
     a null, empty buffer, which leaves only the error buffer to release. */
  ForeignBytes negative = {-1, some};
  status = fresh_status();
  ForeignBuffer refused = ffi_vesk_core_buffer_from_bytes(negative, &status);
  CHECK(refused.data == NULL && refused.len == 0);
  EXPECT_UNEXPECTED(status, "bytes length negative or overflowed");
  ForeignBytes null_data = {3, NULL};
  status = fresh_status();
  ffi_vesk_core_buffer_from_bytes(null_data, &status);
  EXPECT_UNEXPECTED(status, "null ForeignBytes had non-zero length");

  status = fresh_status();
  /* 2^63 is one more than the largest signed 64-bit number, and the request must fail with a
     status instead of ending the process. */
  ffi_vesk_core_buffer_alloc((uint64_t)1 << 63, &status);
  EXPECT_UNEXPECTED(status, "capacity overflow");
  status = fresh_status();
  ForeignBuffer zeroed = ffi_vesk_core_buffer_alloc(5, &status);
  const uint8_t zeros[5] = {0};
  CHECK(status.code == 0 && zeroed.capacity == 5);
  CHECK(buffer_equals(zeroed, zeros, 5));

  ForeignBuffer grown = bytes_buffer(some, 3);
  status = fresh_status();
  /* Reserve asks for room beyond the present length: 3 bytes held plus 100 more need a capacity of
     at least 103. The returned buffer replaces the one passed in, which must not be used again. */
  grown = ffi_vesk_core_buffer_reserve(grown, 100, &status);
  CHECK(status.code == 0 && grown.capacity >= 103 && grown.len == 3);
  status = fresh_status();
  /* At least 100 bytes are still spare, so asking for 10 must not move the data. From here `grown`
     and `same` name one buffer, which is released once, through `same`. */
  ForeignBuffer same = ffi_vesk_core_buffer_reserve(grown, 10, &status);
  CHECK(status.code == 0 && same.data == grown.data);
  CHECK(buffer_equals(same, some, 3));

  /* A buffer that breaks its invariant is refused, never freed. */
  ForeignBuffer broken = {0, 1, NULL};
  status = fresh_status();
  ffi_vesk_core_buffer_free(broken, &status);
  EXPECT_UNEXPECTED(status, "ForeignBuffer has null data but a non-zero length");
  /* Capacity 2 with length 3. The data is a local array, so really freeing it would corrupt
     memory; the refusal has to come before any release. */
  ForeignBuffer overlong = {2, 3, (uint8_t*)some};
  status = fresh_status();
  ffi_vesk_core_buffer_free(overlong, &status);
  EXPECT_UNEXPECTED(status, "ForeignBuffer length exceeds its capacity");
}

static void test_version_and_checksums(void) {
  /* UniFFI bindings compare this number with the one they were generated for before they make
     other calls, so a change here breaks existing callers. */
  CHECK(ffi_vesk_core_uniffi_contract_version() == 30);
  uint16_t checksums[] = {
      uniffi_vesk_core_checksum_constructor_veskstore_open(),
      uniffi_vesk_core_checksum_constructor_veskstore_open_read_only(),
      uniffi_vesk_core_checksum_method_veskstore_add_dictionary_term(),
      uniffi_vesk_core_checksum_method_veskstore_assign_session(),
      uniffi_vesk_core_checksum_method_veskstore_checkpoint_when_idle(),
      uniffi_vesk_core_checksum_method_veskstore_create_project(),
      uniffi_vesk_core_checksum_method_veskstore_delete_dictation(),
      uniffi_vesk_core_checksum_method_veskstore_delete_dictionary_term(),
      uniffi_vesk_core_checksum_method_veskstore_delete_project(),
      uniffi_vesk_core_checksum_method_veskstore_dictation_count(),
      uniffi_vesk_core_checksum_method_veskstore_dictations_started_at(),
      uniffi_vesk_core_checksum_method_veskstore_index_pending(),
      uniffi_vesk_core_checksum_method_veskstore_list_dictionary(),
      uniffi_vesk_core_checksum_method_veskstore_list_projects(),
      uniffi_vesk_core_checksum_method_veskstore_list_sessions(),
      uniffi_vesk_core_checksum_method_veskstore_meeting_transcript(),
      uniffi_vesk_core_checksum_method_veskstore_recent_dictations(),
      uniffi_vesk_core_checksum_method_veskstore_recent_meetings(),
      uniffi_vesk_core_checksum_method_veskstore_record_dictation(),
      uniffi_vesk_core_checksum_method_veskstore_record_dictations(),
      uniffi_vesk_core_checksum_method_veskstore_record_meeting(),
      uniffi_vesk_core_checksum_method_veskstore_search(),
      uniffi_vesk_core_checksum_method_veskstore_session_transcript(),
      uniffi_vesk_core_checksum_method_veskstore_take_file_notices(),
      uniffi_vesk_core_checksum_method_veskstore_update_dictionary_term(),
  };
  /* Operations that differ in signature differ in checksum (the two transcript
   * operations share a signature but not a name). */
  size_t count = sizeof checksums / sizeof checksums[0];
  /* The inner loop starts after i, so each pair is compared once and no entry with itself: 25
     entries give 300 checks. */
  for (size_t i = 0; i < count; ++i)
    for (size_t j = i + 1; j < count; ++j) CHECK(checksums[i] != checksums[j]);
}

/* A dictionary entry as list_dictionary serializes it. */
static const uint8_t kZorbEntry[] = {
    0, 0, 0, 1,                     /* one entry */
    0, 0, 0, 0, 0,   0,   0,   1,   /* id 1 */
    0, 0, 0, 4, 'Z', 'o', 'r', 'b', /* term */
    0, 0, 0, 1,                     /* one alias */
    0, 0, 0, 4, 'z', 'o', 'r', 'p', /* alias */
    1,                              /* enabled */
};

/* Needs a store with no terms and no meetings, since it expects the first id to be 1 and the
   meeting list to start empty. It leaves one term and one meeting behind but no dictation, and
   later tests count on finding none. */
static void test_operations(uint64_t store) {
  /* The operation's own failure: VeskError, variant 1, then the message. */
  CallStatus status = fresh_status();
  /* The buffers passed as arguments belong to the call from here on, so the test never frees them. */
  int64_t id = uniffi_vesk_core_fn_method_veskstore_add_dictionary_term(clone_of(store), bytes_buffer(NULL, 0),
                                                                        bytes_buffer(kEmptyList, 4), &status);
  /* Four bytes of variant, four of length (octal 037 is 31) and 31 of text make 39. The length is
     given by hand because strlen would stop at the first zero byte. Octal escapes end after three
     digits, while a hexadecimal one would swallow the "d" that follows. */
  static const char kEmptyTermError[] = "\0\0\0\001\0\0\0\037dictionary term cannot be empty";
  CHECK(id == 0 && status.code == 1 && status.errorBuf.len == 39);
  CHECK(buffer_equals(status.errorBuf, kEmptyTermError, 39));

  /* One alias: a count of 1, then the length 4, then the four letters. */
  const uint8_t one_alias[] = {0, 0, 0, 1, 0, 0, 0, 4, 'z', 'o', 'r', 'p'};
  status = fresh_status();
  id = uniffi_vesk_core_fn_method_veskstore_add_dictionary_term(clone_of(store), text_buffer("Zorb"),
                                                                bytes_buffer(one_alias, sizeof one_alias), &status);
  /* Id 1 also shows that the refused empty term took no row. */
  CHECK(status.code == 0 && id == 1);
  status = fresh_status();
  /* The entry must match byte for byte, including the alias and the enabled flag, which the add
     call was not given. */
  CHECK(buffer_equals(uniffi_vesk_core_fn_method_veskstore_list_dictionary(clone_of(store), &status), kZorbEntry,
                      sizeof kZorbEntry));

  /* Malformed arguments: status 2 naming the argument; nothing changes. */
  status = fresh_status();
  /* The 2 stands where a Boolean is expected, and only 0 and 1 are valid. The listing afterwards
     must still hold "Zorb", which shows that the new name was not written before the flag was
     refused. */
  uniffi_vesk_core_fn_method_veskstore_update_dictionary_term(clone_of(store), 1, text_buffer("Other"),
                                                              bytes_buffer(kEmptyList, 4), 2, &status);
  EXPECT_UNEXPECTED(status, "Failed to convert arg 'enabled':\nunexpected byte for Boolean");
  status = fresh_status();
  CHECK(buffer_equals(uniffi_vesk_core_fn_method_veskstore_list_dictionary(clone_of(store), &status), kZorbEntry,
                      sizeof kZorbEntry));

  /* 0xC3 opens a two-byte sequence but 0x28 can't continue it, so the error names index 1, after
     the valid "Z". */
  const uint8_t bad_utf8[] = {'Z', 0xC3, 0x28};
  status = fresh_status();
  uniffi_vesk_core_fn_method_veskstore_add_dictionary_term(clone_of(store), bytes_buffer(bad_utf8, 3),
                                                           bytes_buffer(kEmptyList, 4), &status);
  EXPECT_UNEXPECTED(status, "Failed to convert arg 'term':\ninvalid utf-8 sequence of 1 bytes from index 1");
  /* 0xE2 0x82 is the start of a three-byte sequence that breaks off. The index counts from the
     start of the alias, not of the buffer, so it is 0 although eight bytes come before. */
  const uint8_t bad_alias[] = {0, 0, 0, 1, 0, 0, 0, 2, 0xE2, 0x82};
  status = fresh_status();
  uniffi_vesk_core_fn_method_veskstore_add_dictionary_term(clone_of(store), text_buffer("Nib"),
                                                           bytes_buffer(bad_alias, sizeof bad_alias), &status);
  EXPECT_UNEXPECTED(status, "Failed to convert arg 'aliases':\nincomplete utf-8 byte sequence from index 0");
  /* The alias claims nine bytes and one is left, hence "1 < 9". */
  const uint8_t short_aliases[] = {0, 0, 0, 1, 0, 0, 0, 9, 'a'};
  status = fresh_status();
  uniffi_vesk_core_fn_method_veskstore_add_dictionary_term(clone_of(store), text_buffer("Nib"),
                                                           bytes_buffer(short_aliases, sizeof short_aliases), &status);
  EXPECT_UNEXPECTED(status, "Failed to convert arg 'aliases':\nnot enough bytes remaining in buffer (1 < 9)");

  /* An optional value starts with a tag, 0 for absent and 1 for present; 2 is neither. */
  const uint8_t tag_two[] = {2};
  status = fresh_status();
  uniffi_vesk_core_fn_method_veskstore_create_project(clone_of(store), text_buffer("P"), bytes_buffer(tag_two, 1),
                                                      &status);
  EXPECT_UNEXPECTED(status, "Failed to convert arg 'description':\nunexpected tag byte for Option");

  /* Tag 1 and the eight bytes of the number 7 form a complete optional id, so the final 9 is the
     one byte left over. */
  const uint8_t junk[] = {1, 0, 0, 0, 0, 0, 0, 0, 7, 9};
  status = fresh_status();
  uniffi_vesk_core_fn_method_veskstore_assign_session(clone_of(store), 1, bytes_buffer(junk, sizeof junk), &status);
  EXPECT_UNEXPECTED(status, "Failed to convert arg 'project_id':\njunk data left in buffer after lifting (count: 1)");
  /* The tag promises an eight-byte id and only three bytes follow. */
  const uint8_t short_id[] = {1, 0, 0, 7};
  const uint8_t absent[] = {0};
  status = fresh_status();
  uniffi_vesk_core_fn_method_veskstore_list_sessions(clone_of(store), bytes_buffer(absent, 1),
                                                     bytes_buffer(short_id, sizeof short_id), 10, 0, &status);
  EXPECT_UNEXPECTED(status, "Failed to convert arg 'project_id':\nnot enough bytes remaining in buffer (3 < 8)");

  /* The count is signed, so these bytes are -1. It must be refused before it is used as a size or
     a loop bound. */
  const uint8_t negative_count[] = {0xFF, 0xFF, 0xFF, 0xFF};
  status = fresh_status();
  uniffi_vesk_core_fn_method_veskstore_record_meeting(
      clone_of(store), bytes_buffer(absent, 1), text_buffer("2026-01-01T10:00:00Z"),
      text_buffer("2026-01-01T11:00:00Z"), bytes_buffer(absent, 1), bytes_buffer(negative_count, 4), &status);
  EXPECT_UNEXPECTED(status, "Failed to convert arg 'segments':\nout of range integral type conversion attempted");
  status = fresh_status();
  /* The refused meeting must have left no row behind. */
  CHECK(
      buffer_equals(uniffi_vesk_core_fn_method_veskstore_recent_meetings(clone_of(store), 10, &status), kEmptyList, 4));

  /* A recorded meeting: both transcript operations return the same bytes. */
  const uint8_t segments[] = {
      0, 0,    0,    1,                          /* one segment */
      0, 0,    0,    3, 'A', 'n', 'n',           /* speaker_label */
      0, 0,    0,    0, 0,   0,   0x13, 0x88,    /* t_start_ms 5000 */
      0, 0,    0,    0, 0,   0,   0x17, 0x70,    /* t_end_ms 6000 */
      0, 0,    0,    2, 'h', 'i',                /* text */
      1, 0x3F, 0xE8, 0, 0,   0,   0,    0,    0, /* confidence 0.75 */
  };
  status = fresh_status();
  int64_t meeting = uniffi_vesk_core_fn_method_veskstore_record_meeting(
      clone_of(store), bytes_buffer(absent, 1), text_buffer("2026-01-01T10:00:00Z"),
      text_buffer("2026-01-01T11:00:00Z"), bytes_buffer(absent, 1), bytes_buffer(segments, sizeof segments), &status);
  CHECK(status.code == 0 && meeting > 0);
  /* The start of 5000 ms is shown as 00:05; the end time and the confidence don't appear. */
  const char transcript[] = "[00:05] Ann: hi";
  status = fresh_status();
  /* Text returned on its own fills the buffer without a length in front, unlike text inside a list
     or record, so it is compared with the bare characters. */
  CHECK(buffer_equals(uniffi_vesk_core_fn_method_veskstore_session_transcript(clone_of(store), meeting, &status),
                      transcript, strlen(transcript)));
  status = fresh_status();
  CHECK(buffer_equals(uniffi_vesk_core_fn_method_veskstore_meeting_transcript(clone_of(store), meeting, &status),
                      transcript, strlen(transcript)));
}

static int file_exists(const char* path) { return access(path, F_OK) == 0; }

/* `wal` is the database's write-ahead log, which SQLite removes when the last
 * connection closes: it shows whether the store object is still alive. */
static void test_handles(uint64_t store, const char* wal) {
  /* Clones and frees balance: the store stays open until the last reference. */
  for (int i = 0; i < 3; ++i) clone_of(store);
  /* Clones share the handle's value, so freeing `store` three times gives back the three clones
     and leaves the caller's own reference. */
  for (int i = 0; i < 3; ++i) {
    CallStatus status = fresh_status();
    uniffi_vesk_core_fn_free_veskstore(store, &status);
    CHECK(status.code == 0);
  }
  CallStatus status = fresh_status();
  /* A failed call could return 0 too, so the status is checked along with the count. */
  CHECK(uniffi_vesk_core_fn_method_veskstore_dictation_count(clone_of(store), &status) == 0 && status.code == 0);
  CHECK(file_exists(wal));

  status = fresh_status();
  /* Passed as it is, because clone_of would itself fail on a value that is no handle. */
  uniffi_vesk_core_fn_method_veskstore_dictation_count(0x1234, &status);
  EXPECT_UNEXPECTED(status, kStale);
  status = fresh_status();
  uniffi_vesk_core_fn_method_veskstore_index_pending(0x1234, text_buffer("/nowhere"), &status);
  EXPECT_UNEXPECTED(status, kStale);

  status = fresh_status();
  /* This gives up the reference main obtained, so main must not use the store after this test. The
     log disappears only if no other connection to the database is open at this point. */
  uniffi_vesk_core_fn_free_veskstore(store, &status);
  CHECK(status.code == 0);
  CHECK(!file_exists(wal));
  /* Released for good: every later use fails with a status. */
  status = fresh_status();
  CHECK(uniffi_vesk_core_fn_clone_veskstore(store, &status) == 0);
  EXPECT_UNEXPECTED(status, kStale);
  status = fresh_status();
  uniffi_vesk_core_fn_free_veskstore(store, &status);
  EXPECT_UNEXPECTED(status, kStale);
}

/* The caller owns the one reference returned and has to free it or let a call consume it. */
static uint64_t open_store(const char* path) {
  CallStatus status = fresh_status();
  uint64_t store = uniffi_vesk_core_fn_constructor_veskstore_open(text_buffer(path), &status);
  CHECK(status.code == 0 && store != 0);
  return store;
}

/* Hands over the handle without cloning it, so that stale and made-up values reach the library
   unchanged. A live handle loses a reference. */
static int64_t dictation_count(uint64_t handle, CallStatus* status) {
  return uniffi_vesk_core_fn_method_veskstore_dictation_count(handle, status);
}

/* A released handle's value never comes back for another store, even when the
 * new store's memory takes the old one's place. */
static void test_stale_handles_stay_stale(const char* path) {
  /* Opening a store right after releasing one gives the allocator the chance to reuse the same
     memory; the rounds repeat that chance. */
  for (int round = 0; round < 3; ++round) {
    uint64_t released = open_store(path);
    CallStatus status = fresh_status();
    uniffi_vesk_core_fn_free_veskstore(released, &status);
    CHECK(status.code == 0);
    uint64_t fresh = open_store(path);
    CHECK(fresh != released);
    status = fresh_status();
    /* If the old value were taken for the new store, this call or the free below would use up the
       new store's only reference, and the count taken afterwards would fail. */
    dictation_count(released, &status);
    EXPECT_UNEXPECTED(status, kStale);
    status = fresh_status();
    uniffi_vesk_core_fn_free_veskstore(released, &status);
    EXPECT_UNEXPECTED(status, kStale);
    /* The new store kept its one reference through the stale calls. */
    status = fresh_status();
    dictation_count(clone_of(fresh), &status);
    CHECK(status.code == 0);
    status = fresh_status();
    uniffi_vesk_core_fn_free_veskstore(fresh, &status);
    CHECK(status.code == 0);
  }
  /* Values near a live handle are not handles either. */
  uint64_t live = open_store(path);
  /* The next value, the previous one, one with bit 40 flipped and one with only the low 20 bits
     kept: a lookup that compared just part of the handle could accept one of these. */
  const uint64_t near[] = {live + 1, live - 1, live ^ ((uint64_t)1 << 40), live & 0xFFFFF};
  for (size_t i = 0; i < sizeof near / sizeof near[0]; ++i) {
    CallStatus status = fresh_status();
    dictation_count(near[i], &status);
    EXPECT_UNEXPECTED(status, kStale);
  }
  CallStatus status = fresh_status();
  uniffi_vesk_core_fn_free_veskstore(live, &status);
  CHECK(status.code == 0);
}

/* Shared by the test and its thread. The handle is set before the thread starts, and the status
   and id are read only after the join, so no lock is needed. */
struct BlockedCall {
  uint64_t handle;
  CallStatus status;
  int64_t id;
};

static void* record_dictation_thread(void* argument) {
  struct BlockedCall* call = argument;
  call->status = fresh_status();
  /* The handle is passed without a clone, so the call takes the store's only reference, which is
     the case under test. */
  call->id = uniffi_vesk_core_fn_method_veskstore_record_dictation(
      call->handle, text_buffer("written while another program holds the lock"), bytes_buffer(kAbsent, 1),
      bytes_buffer(kAbsent, 1), text_buffer("2026-01-01T10:00:00Z"), text_buffer("2026-01-01T10:00:01Z"), 1000,
      &call->status);
  return NULL;
}

/* A call that consumed the last reference keeps its store to its end: a free that
 * races it finds the handle dead instead of destroying the store under the call.
 * The call is held inside the store by another connection's write lock. */
static void test_free_racing_a_call_with_the_last_reference(const char* path, const char* wal) {
  int raced = 0;
  /* Which side comes first depends on scheduling, so the race is tried up to five times, each with
     a newly opened store, until the call wins once. */
  for (int attempt = 0; attempt < 5 && !raced; ++attempt) {
    sqlite3* other = NULL;
    CHECK(sqlite3_open(path, &other) == SQLITE_OK);
    /* BEGIN IMMEDIATE takes SQLite's write lock at once, while a plain BEGIN would take none until
       the first write. The recording must then wait for it. */
    CHECK(sqlite3_exec(other, "BEGIN IMMEDIATE", NULL, NULL, NULL) == SQLITE_OK);
    struct BlockedCall call = {open_store(path), {0}, 0};
    pthread_t thread;
    CHECK(pthread_create(&thread, NULL, record_dictation_thread, &call) == 0);
    /* Gives the thread time to enter the call and block on the lock. It is no guarantee, hence the
       retries, and the store has to wait for the lock longer than this for the call to succeed. */
    usleep(300 * 1000);
    CallStatus status = fresh_status();
    uniffi_vesk_core_fn_free_veskstore(call.handle, &status);
    /* The commit must come after the free, so that the call is still blocked during it, and before
       the join, since only this thread can release the lock the call waits for. */
    CHECK(sqlite3_exec(other, "COMMIT", NULL, NULL, NULL) == SQLITE_OK);
    pthread_join(thread, NULL);
    if (status.code == 0) {
      /* The free came first (a slow start of the thread): the call saw a dead handle. */
      CHECK(call.status.code == 2);
      if (call.status.code != 0) free_buffer(call.status.errorBuf);
    } else {
      /* The free was refused while the call was running, and the call still has to finish its
         write and return a row id. */
      raced = 1;
      EXPECT_UNEXPECTED(status, kStale);
      CHECK(call.status.code == 0 && call.id > 0);
    }
    /* Either way the store is gone now: the last connection's close removes the log. */
    sqlite3_close(other);
    /* The other connection has to be closed first, since SQLite keeps the log while any connection
       is open. */
    CHECK(!file_exists(wal));
  }
  /* If the call never won the race, the case was not exercised, and that counts as a failure
     instead of passing unnoticed. */
  CHECK(raced);
}

/* The read-only constructor: the same database read, a write refused with the
 * store's own failure, a missing file refused. */
static void test_read_only_open(const char* path) {
  /* Needs the database that the earlier tests created. The expected count of 0 holds only because
     this runs before the race test, which records a dictation. */
  CallStatus status = fresh_status();
  uint64_t reader = uniffi_vesk_core_fn_constructor_veskstore_open_read_only(text_buffer(path), &status);
  CHECK(status.code == 0 && reader != 0);
  /* The remaining checks need a live handle. */
  if (reader == 0) return;
  status = fresh_status();
  CHECK(uniffi_vesk_core_fn_method_veskstore_dictation_count(clone_of(reader), &status) == 0 && status.code == 0);
  status = fresh_status();
  CHECK(uniffi_vesk_core_fn_method_veskstore_create_project(clone_of(reader), text_buffer("P"), bytes_buffer("\0", 1),
                                                            &status) == 0);
  /* Octal 137 is 95, the length of the text. With the eight bytes before it that makes 103, and
     sizeof minus 1 leaves out the literal's terminator. */
  static const char kRefused[] =
      "\0\0\0\001\0\0\0\137this Vesk database handle is read-only (opened by vesk-mcp); writes happen only in "
      "the Vesk app";
  CHECK(status.code == 1 && buffer_equals(status.errorBuf, kRefused, sizeof kRefused - 1));
  status = fresh_status();
  uniffi_vesk_core_fn_free_veskstore(reader, &status);
  CHECK(status.code == 0);

  status = fresh_status();
  /* The path is valid text, so the failure is the store's own, code 1, not a refused argument. Its
     wording isn't checked, so the buffer is only released. */
  CHECK(uniffi_vesk_core_fn_constructor_veskstore_open_read_only(text_buffer("/nonexistent-folder/vesk.sqlite"),
                                                                 &status) == 0);
  CHECK(status.code == 1);
  if (status.code != 0) free_buffer(status.errorBuf);
}

int main(void) {
  /* mkdtemp writes the final name over the X's, so this has to be a writable array and not a
     pointer to a literal. */
  char dir[] = "/tmp/vesk-ffi-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  char path[256];
  char wal[270];
  snprintf(path, sizeof path, "%s/vesk.sqlite", dir);
  /* SQLite names the log after the database with "-wal" added; the larger array leaves room for
     that. */
  snprintf(wal, sizeof wal, "%s-wal", path);

  /* These come first because every later test builds its arguments and reads its results with
     these buffer functions. */
  test_buffer_functions();
  test_version_and_checksums();

  CallStatus status = fresh_status();
  uint64_t store = uniffi_vesk_core_fn_constructor_veskstore_open(text_buffer(path), &status);
  CHECK(status.code == 0 && store != 0);
  /* The order matters: test_handles releases the last reference, so it comes second and `store` is
     dead after it. The tests below open the same path anew. */
  if (store != 0) {
    test_operations(store);
    test_handles(store, wal);
  }
  test_read_only_open(path);
  test_stale_handles_stay_stale(path);
  /* Runs after the tests that expect no dictations, because it writes one. */
  test_free_racing_a_call_with_the_last_reference(path, wal);
  /* 0xE9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence that is missing here. It
     stands at index 5, after "/tmp/". */
  const uint8_t latin1_path[] = {'/', 't', 'm', 'p', '/', 0xE9};
  status = fresh_status();
  CHECK(uniffi_vesk_core_fn_constructor_veskstore_open(bytes_buffer(latin1_path, sizeof latin1_path), &status) == 0);
  EXPECT_UNEXPECTED(status, "Failed to convert arg 'path':\nincomplete utf-8 byte sequence from index 5");
  /* A well-formed path whose folder doesn't exist passes the argument checks and fails in the
     store, so the code is 1 and not 2. */
  const char missing[] = "/nonexistent-folder/for/vesk.sqlite";
  status = fresh_status();
  CHECK(uniffi_vesk_core_fn_constructor_veskstore_open(text_buffer(missing), &status) == 0);
  CHECK(status.code == 1);
  if (status.code != 0) free_buffer(status.errorBuf);

  char command[300];
  /* A failed removal is only reported and doesn't change the test's result. */
  snprintf(command, sizeof command, "rm -rf '%s'", dir);
  if (system(command) != 0) fprintf(stderr, "could not remove %s\n", dir);
  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
