/*
 * Ties the store class to the core library: each operation names its type in store_operations and
 * hands it the exported function, this store and the arguments in declared order. An operation
 * passes its store on through uniffiCloneHandle, so a call runs on a reference of its own. The
 * opening functions turn the number they receive into an object that owns one reference, and the
 * destructor gives that reference back. No method keeps results or state here; the handle is all
 * an object holds.
 */
#include "apps/Vesk/vesk_core/VeskStore.hpp"

#include "apps/Vesk/vesk_core/StoreOperations.hpp"

namespace vesk {

namespace ops = store_operations;

// The constructor call yields a bare handle number, and lift wraps it in a VeskStore that releases
// it on destruction. If the call throws, lift is not reached, so no object exists without a store
// behind it.
std::shared_ptr<VeskStore> VeskStore::open(const std::string& path) {
  return FfiConverterTypeVeskStore::lift(ops::Open::construct(uniffi_vesk_core_fn_constructor_veskstore_open, path));
}

// Gives the same type as open, so the writing methods can still be called and fail only at run
// time. A missing file is an error here and is not created.
std::shared_ptr<VeskStore> VeskStore::openReadOnly(const std::string& path) {
  return FfiConverterTypeVeskStore::lift(
      ops::OpenReadOnly::construct(uniffi_vesk_core_fn_constructor_veskstore_open_read_only, path));
}

VeskStore::~VeskStore() {
  // Zero marks an object built with NoHandle, which owns no reference to give back.
  if (handle_ == 0) return;
  CallStatus status{};
  uniffi_vesk_core_fn_free_veskstore(handle_, &status);
  checkInternalCallStatus(status);
}

// Calls the exported function directly instead of through an operation type, so it has to do the
// first-use check and the status check itself.
std::uint64_t VeskStore::uniffiCloneHandle() {
  uniffiEnsureVeskCoreInitialized();
  CallStatus status{};
  const std::uint64_t handle = uniffi_vesk_core_fn_clone_veskstore(handle_, &status);
  // The status is checked before the number goes out, because the caller will own and later
  // release whatever it gets.
  checkInternalCallStatus(status);
  return handle;
}

// The result is the id that updateDictionaryTerm and deleteDictionaryTerm take. A term of blanks
// alone throws VeskError.
std::int64_t VeskStore::addDictionaryTerm(const std::string& term, const std::vector<std::string>& aliases) {
  return ops::AddDictionaryTerm::call(uniffi_vesk_core_fn_method_veskstore_add_dictionary_term, *this, term, aliases);
}

// The session id is the number that recordDictation or recordMeeting returned.
void VeskStore::assignSession(std::int64_t sessionId, std::optional<std::int64_t> projectId) {
  ops::AssignSession::call(uniffi_vesk_core_fn_method_veskstore_assign_session, *this, sessionId, projectId);
}

void VeskStore::checkpointWhenIdle() {
  ops::CheckpointWhenIdle::call(uniffi_vesk_core_fn_method_veskstore_checkpoint_when_idle, *this);
}

std::int64_t VeskStore::createProject(const std::string& name, const std::optional<std::string>& description) {
  return ops::CreateProject::call(uniffi_vesk_core_fn_method_veskstore_create_project, *this, name, description);
}

void VeskStore::deleteDictation(std::int64_t id) {
  ops::DeleteDictation::call(uniffi_vesk_core_fn_method_veskstore_delete_dictation, *this, id);
}

void VeskStore::deleteDictionaryTerm(std::int64_t id) {
  ops::DeleteDictionaryTerm::call(uniffi_vesk_core_fn_method_veskstore_delete_dictionary_term, *this, id);
}

void VeskStore::deleteProject(std::int64_t id) {
  ops::DeleteProject::call(uniffi_vesk_core_fn_method_veskstore_delete_project, *this, id);
}

// Reads are non-const too, since each operation takes its reference through uniffiCloneHandle,
// which is non-const.
std::int64_t VeskStore::dictationCount() {
  return ops::DictationCount::call(uniffi_vesk_core_fn_method_veskstore_dictation_count, *this);
}

// The order of the argument does not matter, and an instant without a dictation adds nothing:
// asking for 10:01, 10:00 and 10:02 when only the first two exist gives 10:00, then 10:01.
std::vector<DictationRecord> VeskStore::dictationsStartedAt(const std::vector<std::string>& startedAt) {
  return ops::DictationsStartedAt::call(uniffi_vesk_core_fn_method_veskstore_dictations_started_at, *this, startedAt);
}

// A throw does not mean that nothing was done: chunks made before the model was needed stay
// searchable by keyword.
std::uint32_t VeskStore::indexPending(const std::string& modelCacheDir) {
  return ops::IndexPending::call(uniffi_vesk_core_fn_method_veskstore_index_pending, *this, modelCacheDir);
}

std::vector<DictionaryEntry> VeskStore::listDictionary() {
  return ops::ListDictionary::call(uniffi_vesk_core_fn_method_veskstore_list_dictionary, *this);
}

std::vector<ProjectRecord> VeskStore::listProjects() {
  return ops::ListProjects::call(uniffi_vesk_core_fn_method_veskstore_list_projects, *this);
}

std::vector<SessionSummary> VeskStore::listSessions(const std::optional<std::string>& kind,
                                                    std::optional<std::int64_t> projectId, std::uint32_t limit,
                                                    std::uint32_t offset) {
  // An absent kind or project does not filter. The offset counts within the filtered list, so
  // offset 1 on a project with one session gives an empty list.
  return ops::ListSessions::call(uniffi_vesk_core_fn_method_veskstore_list_sessions, *this, kind, projectId, limit,
                                 offset);
}

std::string VeskStore::meetingTranscript(std::int64_t id) {
  return ops::MeetingTranscript::call(uniffi_vesk_core_fn_method_veskstore_meeting_transcript, *this, id);
}

std::vector<DictationRecord> VeskStore::recentDictations(std::uint32_t limit) {
  return ops::RecentDictations::call(uniffi_vesk_core_fn_method_veskstore_recent_dictations, *this, limit);
}

std::vector<MeetingRecord> VeskStore::recentMeetings(std::uint32_t limit) {
  return ops::RecentMeetings::call(uniffi_vesk_core_fn_method_veskstore_recent_meetings, *this, limit);
}

// The duration is sent as given and not worked out from the two times, so the caller keeps them in
// step, as with 10:00:00.000 to 10:00:02.500 and 2500.
std::int64_t VeskStore::recordDictation(const std::string& rawText, const std::optional<std::string>& cleanedText,
                                        const std::optional<std::string>& appContext, const std::string& startedAt,
                                        const std::string& endedAt, std::int64_t durationMs) {
  return ops::RecordDictation::call(uniffi_vesk_core_fn_method_veskstore_record_dictation, *this, rawText, cleanedText,
                                    appContext, startedAt, endedAt, durationMs);
}

// Returns no ids; dictationsStartedAt finds the stored records again.
void VeskStore::recordDictations(const std::vector<DictationInput>& dictations) {
  ops::RecordDictations::call(uniffi_vesk_core_fn_method_veskstore_record_dictations, *this, dictations);
}

std::int64_t VeskStore::recordMeeting(const std::optional<std::string>& title, const std::string& startedAt,
                                      const std::string& endedAt, const std::optional<std::string>& audioPath,
                                      const std::vector<MeetingSegmentInput>& segments) {
  return ops::RecordMeeting::call(uniffi_vesk_core_fn_method_veskstore_record_meeting, *this, title, startedAt, endedAt,
                                  audioPath, segments);
}

std::vector<SearchHit> VeskStore::search(const std::string& query, std::optional<std::int64_t> projectId,
                                         const std::optional<std::string>& kind, std::uint32_t limit,
                                         const std::string& modelCacheDir) {
  // Project comes before kind here, the reverse of listSessions.
  return ops::Search::call(uniffi_vesk_core_fn_method_veskstore_search, *this, query, projectId, kind, limit,
                           modelCacheDir);
}

// For a meeting this gives the same text as meetingTranscript, one line per segment: a start of
// 65000 ms becomes [01:05]. An unknown id gives an empty string.
std::string VeskStore::sessionTranscript(std::int64_t id) {
  return ops::SessionTranscript::call(uniffi_vesk_core_fn_method_veskstore_session_transcript, *this, id);
}

std::vector<std::string> VeskStore::takeFileNotices() {
  return ops::TakeFileNotices::call(uniffi_vesk_core_fn_method_veskstore_take_file_notices, *this);
}

void VeskStore::updateDictionaryTerm(std::int64_t id, const std::string& term, const std::vector<std::string>& aliases,
                                     bool enabled) {
  // There is no partial update: to switch a term off, pass its current term and aliases along with
  // false.
  ops::UpdateDictionaryTerm::call(uniffi_vesk_core_fn_method_veskstore_update_dictionary_term, *this, id, term, aliases,
                                  enabled);
}

}  // namespace vesk
