// The store object's exports: the two constructors, clone, free, the twenty-three
// methods, and the contract version and checksums.
#include "vesk-core/src/ffi/exports/store_method.hpp"
#include "vesk-core/src/ffi/exports/vesk_core_ffi.h"

namespace vesk_core::ffi::exports {

namespace {

using S = VeskStore;
using AddDictionaryTerm = StoreMethod<"add_dictionary_term", &S::add_dictionary_term, "term", "aliases">;
using AssignSession = StoreMethod<"assign_session", &S::assign_session, "session_id", "project_id">;
using CheckpointWhenIdle = StoreMethod<"checkpoint_when_idle", &S::checkpoint_when_idle>;
using CreateProject = StoreMethod<"create_project", &S::create_project, "name", "description">;
using DeleteDictation = StoreMethod<"delete_dictation", &S::delete_dictation, "id">;
using DeleteDictionaryTerm = StoreMethod<"delete_dictionary_term", &S::delete_dictionary_term, "id">;
using DeleteProject = StoreMethod<"delete_project", &S::delete_project, "id">;
using DictationCount = StoreMethod<"dictation_count", &S::dictation_count>;
using DictationsStartedAt = StoreMethod<"dictations_started_at", &S::dictations_started_at, "started_at">;
using IndexPending = StoreMethod<"index_pending", &S::index_pending, "model_cache_dir">;
using ListDictionary = StoreMethod<"list_dictionary", &S::list_dictionary>;
using ListProjects = StoreMethod<"list_projects", &S::list_projects>;
using ListSessions = StoreMethod<"list_sessions", &S::list_sessions, "kind", "project_id", "limit", "offset">;
using MeetingTranscript = StoreMethod<"meeting_transcript", &S::meeting_transcript, "id">;
using RecentDictations = StoreMethod<"recent_dictations", &S::recent_dictations, "limit">;
using RecentMeetings = StoreMethod<"recent_meetings", &S::recent_meetings, "limit">;
using RecordDictation = StoreMethod<"record_dictation", &S::record_dictation, "raw_text", "cleaned_text", "app_context",
                                    "started_at", "ended_at", "duration_ms">;
using RecordDictations = StoreMethod<"record_dictations", &S::record_dictations, "dictations">;
using RecordMeeting =
    StoreMethod<"record_meeting", &S::record_meeting, "title", "started_at", "ended_at", "audio_path", "segments">;
using Search = StoreMethod<"search", &S::search, "query", "project_id", "kind", "limit", "model_cache_dir">;
using SessionTranscript = StoreMethod<"session_transcript", &S::session_transcript, "id">;
using TakeFileNotices = StoreMethod<"take_file_notices", &S::take_file_notices>;
using UpdateDictionaryTerm =
    StoreMethod<"update_dictionary_term", &S::update_dictionary_term, "id", "term", "aliases", "enabled">;

// The constructors' descriptions, in the same grammar as the methods'.
constexpr uint16_t kOpenChecksum = SignatureHasher().add("open(path: string) -> VeskStore throws VeskError").checksum();
// This text is written by hand, unlike the methods' checksums, which come from their StoreMethod
// types. A change to the constructor's name, parameter or result has to be made here too, or the
// checksum goes on describing the old signature.
constexpr uint16_t kOpenReadOnlyChecksum =
    SignatureHasher().add("open_read_only(path: string) -> VeskStore throws VeskError").checksum();

// A constructor: the path lifted, `open` run on it, the new store's handle (0 on failure).
template <class Open>
uint64_t construct(ForeignBuffer path, CallStatus* status, Open open) {
  // Everything runs inside the guard, so a throw from lifting, opening or issuing the handle
  // becomes status code 2 and a returned 0. The status is written only on failure: after a success
  // it still holds what the caller put there.
  return call_with_status(status, [&]() -> uint64_t {
    // The path buffer is taken over before anything can fail, so its memory is given back on each
    // way out of the body, whether by return or by exception.
    const OwnedBuffer held(path);
    std::string lifted;
    try {
      lifted = lift_argument<std::string>(held);
    } catch (const LiftError& e) {
      // Rethrowing as Panic adds the argument's name to the message. A path that cannot be lifted
      // is thereby reported as an unexpected failure (code 2), not as an error of the store.
      throw Panic(std::string("Failed to convert arg 'path':\n") + e.what());
    }
    auto opened = open(lifted);
    if (!opened) {
      // A store that fails to open is an ordinary result, not an exception, so it is reported here
      // by hand: code 1 with the serialized error, or code 2 if the error is marked internal. The
      // 0 returned with it can never be mistaken for a store, because issued handles carry a
      // non-zero stamp.
      report_error(status, opened.error());
      return 0;
    }
    // The handle now owns the store's first reference, which lasts until the caller gives it up.
    // If the handle table is full, issue_handle throws and the guard reports that as well.
    return issue_handle(std::move(*opened));
  });
}

// The first-use tests build a second copy of this library that publishes one
// wrong value (VESK_FFI_CONTRACT_VERSION, VESK_FFI_SKEWED_CHECKSUM).
#ifndef VESK_FFI_CONTRACT_VERSION
#define VESK_FFI_CONTRACT_VERSION kContractVersion
#endif

// Each checksum export passes its value through here, so a test build can falsify one operation
// and leave the others right.
constexpr uint16_t published(std::string_view operation, uint16_t checksum) {
#ifdef VESK_FFI_SKEWED_CHECKSUM
  // Flipping the lowest bit always yields a different value that still fits 16 bits, for example
  // 0x1234 becomes 0x1235.
  if (operation == VESK_FFI_SKEWED_CHECKSUM) return checksum ^ 1;
#endif
  (void)operation;
  return checksum;
}

}  // namespace
}  // namespace vesk_core::ffi::exports

using namespace vesk_core::ffi::exports;

extern "C" {

// The caller gives up `path` with this call, whether or not the store opens, and must not free it
// afterwards.
uint64_t uniffi_vesk_core_fn_constructor_veskstore_open(ForeignBuffer path, CallStatus* status) {
  return construct(path, status, [](const std::string& lifted) { return vesk_core::ffi::VeskStore::open(lifted); });
}

uint64_t uniffi_vesk_core_fn_constructor_veskstore_open_read_only(ForeignBuffer path, CallStatus* status) {
  return construct(path, status,
                   [](const std::string& lifted) { return vesk_core::ffi::VeskStore::open_read_only(lifted); });
}

// The handle returned is the same number, now counted once more. After one clone the same value
// stands for two references, and each has to be given up separately. A handle that is not live
// gives status code 2 and 0.
uint64_t uniffi_vesk_core_fn_clone_veskstore(uint64_t handle, CallStatus* status) {
  return call_with_status(status, [&] {
    clone_handle(handle);
    return handle;
  });
}

// Only the last reference kills the handle. A method call still running holds its own share of the
// store, so the object can outlive this call and is then destroyed when that method ends.
void uniffi_vesk_core_fn_free_veskstore(uint64_t handle, CallStatus* status) {
  call_with_status(status, [&] { release_handle(handle); });
}

// Like the other methods below, this uses up one reference of `handle`, so a caller that wants to
// keep its handle clones it before the call. `term` and `aliases` have the same C type: swapping
// them would compile, so their order here must follow the names given to AddDictionaryTerm.
int64_t uniffi_vesk_core_fn_method_veskstore_add_dictionary_term(uint64_t handle, ForeignBuffer term,
                                                                 ForeignBuffer aliases, CallStatus* status) {
  return AddDictionaryTerm::run(handle, status, term, aliases);
}

// The session id crosses as a plain integer, while the project id comes serialized in a buffer.
// With no return value, the status is the caller's only sign of failure.
void uniffi_vesk_core_fn_method_veskstore_assign_session(uint64_t handle, int64_t session_id, ForeignBuffer project_id,
                                                         CallStatus* status) {
  AssignSession::run(handle, status, session_id, project_id);
}

void uniffi_vesk_core_fn_method_veskstore_checkpoint_when_idle(uint64_t handle, CallStatus* status) {
  CheckpointWhenIdle::run(handle, status);
}

// The result is 0 when the call fails, so the caller has to look at the status before using it as
// a value.
int64_t uniffi_vesk_core_fn_method_veskstore_create_project(uint64_t handle, ForeignBuffer name,
                                                            ForeignBuffer description, CallStatus* status) {
  return CreateProject::run(handle, status, name, description);
}

void uniffi_vesk_core_fn_method_veskstore_delete_dictation(uint64_t handle, int64_t id, CallStatus* status) {
  DeleteDictation::run(handle, status, id);
}

void uniffi_vesk_core_fn_method_veskstore_delete_dictionary_term(uint64_t handle, int64_t id, CallStatus* status) {
  DeleteDictionaryTerm::run(handle, status, id);
}

void uniffi_vesk_core_fn_method_veskstore_delete_project(uint64_t handle, int64_t id, CallStatus* status) {
  DeleteProject::run(handle, status, id);
}

// A count of 0 can mean an empty store or a failed call; only the status tells them apart.
int64_t uniffi_vesk_core_fn_method_veskstore_dictation_count(uint64_t handle, CallStatus* status) {
  return DictationCount::run(handle, status);
}

// The returned buffer belongs to the caller, who gives it back through ffi_vesk_core_buffer_free
// once it has been read. A failed call returns null data with capacity and length 0, which that
// function accepts and ignores.
ForeignBuffer uniffi_vesk_core_fn_method_veskstore_dictations_started_at(uint64_t handle, ForeignBuffer started_at,
                                                                         CallStatus* status) {
  return DictationsStartedAt::run(handle, status, started_at);
}

uint32_t uniffi_vesk_core_fn_method_veskstore_index_pending(uint64_t handle, ForeignBuffer model_cache_dir,
                                                            CallStatus* status) {
  return IndexPending::run(handle, status, model_cache_dir);
}

ForeignBuffer uniffi_vesk_core_fn_method_veskstore_list_dictionary(uint64_t handle, CallStatus* status) {
  return ListDictionary::run(handle, status);
}

ForeignBuffer uniffi_vesk_core_fn_method_veskstore_list_projects(uint64_t handle, CallStatus* status) {
  return ListProjects::run(handle, status);
}

// `limit` and `offset` are both plain 32-bit numbers side by side, so the compiler would not
// notice if they were exchanged.
ForeignBuffer uniffi_vesk_core_fn_method_veskstore_list_sessions(uint64_t handle, ForeignBuffer kind,
                                                                 ForeignBuffer project_id, uint32_t limit,
                                                                 uint32_t offset, CallStatus* status) {
  return ListSessions::run(handle, status, kind, project_id, limit, offset);
}

ForeignBuffer uniffi_vesk_core_fn_method_veskstore_meeting_transcript(uint64_t handle, int64_t id, CallStatus* status) {
  return MeetingTranscript::run(handle, status, id);
}

ForeignBuffer uniffi_vesk_core_fn_method_veskstore_recent_dictations(uint64_t handle, uint32_t limit,
                                                                     CallStatus* status) {
  return RecentDictations::run(handle, status, limit);
}

ForeignBuffer uniffi_vesk_core_fn_method_veskstore_recent_meetings(uint64_t handle, uint32_t limit,
                                                                   CallStatus* status) {
  return RecentMeetings::run(handle, status, limit);
}

// Five buffers in a row share one type, and only their position says which text is which. The
// order has to match the names in RecordDictation, with the plain integer `duration_ms` last.
int64_t uniffi_vesk_core_fn_method_veskstore_record_dictation(uint64_t handle, ForeignBuffer raw_text,
                                                              ForeignBuffer cleaned_text, ForeignBuffer app_context,
                                                              ForeignBuffer started_at, ForeignBuffer ended_at,
                                                              int64_t duration_ms, CallStatus* status) {
  return RecordDictation::run(handle, status, raw_text, cleaned_text, app_context, started_at, ended_at, duration_ms);
}

void uniffi_vesk_core_fn_method_veskstore_record_dictations(uint64_t handle, ForeignBuffer dictations,
                                                            CallStatus* status) {
  RecordDictations::run(handle, status, dictations);
}

// The segments travel as one serialized buffer beside the four other buffers, and again position
// alone tells the five apart.
int64_t uniffi_vesk_core_fn_method_veskstore_record_meeting(uint64_t handle, ForeignBuffer title,
                                                            ForeignBuffer started_at, ForeignBuffer ended_at,
                                                            ForeignBuffer audio_path, ForeignBuffer segments,
                                                            CallStatus* status) {
  return RecordMeeting::run(handle, status, title, started_at, ended_at, audio_path, segments);
}

// `limit` stands between two buffers, so a new parameter has to go into the same place in this
// list, in the `run` call and in the names given to Search.
ForeignBuffer uniffi_vesk_core_fn_method_veskstore_search(uint64_t handle, ForeignBuffer query,
                                                          ForeignBuffer project_id, ForeignBuffer kind, uint32_t limit,
                                                          ForeignBuffer model_cache_dir, CallStatus* status) {
  return Search::run(handle, status, query, project_id, kind, limit, model_cache_dir);
}

ForeignBuffer uniffi_vesk_core_fn_method_veskstore_session_transcript(uint64_t handle, int64_t id, CallStatus* status) {
  return SessionTranscript::run(handle, status, id);
}

ForeignBuffer uniffi_vesk_core_fn_method_veskstore_take_file_notices(uint64_t handle, CallStatus* status) {
  return TakeFileNotices::run(handle, status);
}

// The flag `enabled` crosses the C interface as an 8-bit integer, since the exported signature
// uses no C++ bool.
void uniffi_vesk_core_fn_method_veskstore_update_dictionary_term(uint64_t handle, int64_t id, ForeignBuffer term,
                                                                 ForeignBuffer aliases, int8_t enabled,
                                                                 CallStatus* status) {
  UpdateDictionaryTerm::run(handle, status, id, term, aliases, enabled);
}

// This takes no status, as it only returns a constant. The macro expands to kContractVersion
// unless the build defines another value, and the using directive above makes that name visible
// out here.
uint32_t ffi_vesk_core_uniffi_contract_version(void) { return VESK_FFI_CONTRACT_VERSION; }

// `##` builds the exported symbol and `#name` passes the bare operation name to `published`. For
// (method, search, Search::kChecksum) this defines
// uniffi_vesk_core_checksum_method_veskstore_search, which returns published("search",
// Search::kChecksum).
#define VESK_CHECKSUM_EXPORT(kind, name, Method) \
  uint16_t uniffi_vesk_core_checksum_##kind##_veskstore_##name(void) { return published(#name, Method); }

// An operation added to the interface needs a line here besides its alias and its export function.
// Name and checksum are given separately, so a line pairing one operation's name with another's
// checksum would still compile.
VESK_CHECKSUM_EXPORT(constructor, open, kOpenChecksum)
VESK_CHECKSUM_EXPORT(constructor, open_read_only, kOpenReadOnlyChecksum)
VESK_CHECKSUM_EXPORT(method, add_dictionary_term, AddDictionaryTerm::kChecksum)
VESK_CHECKSUM_EXPORT(method, assign_session, AssignSession::kChecksum)
VESK_CHECKSUM_EXPORT(method, checkpoint_when_idle, CheckpointWhenIdle::kChecksum)
VESK_CHECKSUM_EXPORT(method, create_project, CreateProject::kChecksum)
VESK_CHECKSUM_EXPORT(method, delete_dictation, DeleteDictation::kChecksum)
VESK_CHECKSUM_EXPORT(method, delete_dictionary_term, DeleteDictionaryTerm::kChecksum)
VESK_CHECKSUM_EXPORT(method, delete_project, DeleteProject::kChecksum)
VESK_CHECKSUM_EXPORT(method, dictation_count, DictationCount::kChecksum)
VESK_CHECKSUM_EXPORT(method, dictations_started_at, DictationsStartedAt::kChecksum)
VESK_CHECKSUM_EXPORT(method, index_pending, IndexPending::kChecksum)
VESK_CHECKSUM_EXPORT(method, list_dictionary, ListDictionary::kChecksum)
VESK_CHECKSUM_EXPORT(method, list_projects, ListProjects::kChecksum)
VESK_CHECKSUM_EXPORT(method, list_sessions, ListSessions::kChecksum)
VESK_CHECKSUM_EXPORT(method, meeting_transcript, MeetingTranscript::kChecksum)
VESK_CHECKSUM_EXPORT(method, recent_dictations, RecentDictations::kChecksum)
VESK_CHECKSUM_EXPORT(method, recent_meetings, RecentMeetings::kChecksum)
VESK_CHECKSUM_EXPORT(method, record_dictation, RecordDictation::kChecksum)
VESK_CHECKSUM_EXPORT(method, record_dictations, RecordDictations::kChecksum)
VESK_CHECKSUM_EXPORT(method, record_meeting, RecordMeeting::kChecksum)
VESK_CHECKSUM_EXPORT(method, search, Search::kChecksum)
VESK_CHECKSUM_EXPORT(method, session_transcript, SessionTranscript::kChecksum)
VESK_CHECKSUM_EXPORT(method, take_file_notices, TakeFileNotices::kChecksum)
VESK_CHECKSUM_EXPORT(method, update_dictionary_term, UpdateDictionaryTerm::kChecksum)

}  // extern "C"
