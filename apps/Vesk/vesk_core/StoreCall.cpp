/*
 * Compares the interface compiled into this side with the core library's, then turns the status a
 * call leaves behind into a return, an exception or the end of the process. Store calls, buffer
 * creation and buffer release pass through uniffiEnsureVeskCoreInitialized before reaching their
 * export and share its one stored result. The buffer calls judge their own status through
 * checkInternalCallStatus, which ends the process where a store call would throw.
 */
#include "apps/Vesk/vesk_core/StoreCall.hpp"

#include <cstdio>
#include <cstdlib>

#include "apps/Vesk/vesk_core/StoreOperations.hpp"
#include "apps/Vesk/vesk_core/UniffiInternalError.hpp"

namespace vesk {

namespace {

enum class InitializationResult { passed, contractVersionMismatch, checksumMismatch };

// Pairs an export with the value it must return. The expected side is fixed at compile time from
// the operation's signature text: CheckpointWhenIdle hashes "checkpoint_when_idle() -> () throws
// VeskError", so a changed argument name, order or type description alters the hashed text.
struct ChecksumCheck {
  std::uint16_t (*exported)();
  std::uint16_t expected;
};

// Calls the exports directly, without makeStoreCall or the buffer functions: those would re-enter
// the static initialisation in uniffiEnsureVeskCoreInitialized that is still waiting for this
// result. A new operation needs its own row in the table, or its checksum is not compared.
InitializationResult runFirstUseCheck() {
  if (ffi_vesk_core_uniffi_contract_version() != vesk_core::ffi::exports::kContractVersion)
    return InitializationResult::contractVersionMismatch;
  namespace ops = store_operations;
  // In the order the methods are exported, then the constructor.
  const ChecksumCheck checks[] = {
      {uniffi_vesk_core_checksum_method_veskstore_add_dictionary_term, ops::AddDictionaryTerm::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_assign_session, ops::AssignSession::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_checkpoint_when_idle, ops::CheckpointWhenIdle::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_create_project, ops::CreateProject::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_delete_dictation, ops::DeleteDictation::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_delete_dictionary_term, ops::DeleteDictionaryTerm::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_delete_project, ops::DeleteProject::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_dictation_count, ops::DictationCount::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_dictations_started_at, ops::DictationsStartedAt::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_index_pending, ops::IndexPending::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_list_dictionary, ops::ListDictionary::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_list_projects, ops::ListProjects::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_list_sessions, ops::ListSessions::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_meeting_transcript, ops::MeetingTranscript::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_recent_dictations, ops::RecentDictations::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_recent_meetings, ops::RecentMeetings::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_record_dictation, ops::RecordDictation::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_record_dictations, ops::RecordDictations::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_record_meeting, ops::RecordMeeting::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_search, ops::Search::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_session_transcript, ops::SessionTranscript::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_take_file_notices, ops::TakeFileNotices::kChecksum},
      {uniffi_vesk_core_checksum_method_veskstore_update_dictionary_term, ops::UpdateDictionaryTerm::kChecksum},
      {uniffi_vesk_core_checksum_constructor_veskstore_open, ops::Open::kChecksum},
      {uniffi_vesk_core_checksum_constructor_veskstore_open_read_only, ops::OpenReadOnly::kChecksum},
  };
  // The first difference ends the loop, so the result does not tell which operation differs.
  for (const auto& check : checks) {
    if (check.exported() != check.expected) return InitializationResult::checksumMismatch;
  }
  return InitializationResult::passed;
}

}  // namespace

void fatalError(std::string_view message) {
  // A string_view need not end in a null byte, so the precision bounds what is printed.
  std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void uniffiEnsureVeskCoreInitialized() {
  // Later calls only switch on the stored result, so calling this before every export repeats no
  // comparison.
  static const InitializationResult result = runFirstUseCheck();
  switch (result) {
    case InitializationResult::passed:
      return;
    case InitializationResult::contractVersionMismatch:
      fatalError(
          "The store interface's contract version does not match the core library (libvesk_core): "
          "clean and rebuild the project");
    case InitializationResult::checksumMismatch:
      fatalError(
          "A store interface checksum does not match the core library (libvesk_core): "
          "clean and rebuild the project");
  }
}

void uniffiCheckCallStatus(CallStatus callStatus, ErrorHandler errorHandler) {
  switch (callStatus.code) {
    case VESK_CORE_CALL_SUCCESS:
      return;
    case VESK_CORE_CALL_ERROR:
      // With a handler, the error buffer is handed over and not released here; without one, it is
      // released below and the failure becomes unexpectedCallError.
      if (errorHandler != nullptr) throw errorHandler(callStatus.errorBuf);
      deallocate(callStatus.errorBuf);
      throw UniffiInternalError(UniffiInternalError::Case::unexpectedCallError);
    case VESK_CORE_CALL_UNEXPECTED_ERROR: {
      const ForeignBuffer buffer = callStatus.errorBuf;
      if (buffer.len == 0) {
        deallocate(buffer);
        throw UniffiInternalError(UniffiInternalError::Case::corePanic);
      }
      // The text is read from the buffer's memory, so it must be decoded before deallocate. A null
      // data pointer gives an empty message even when len is not 0.
      const std::string message =
          buffer.data == nullptr ? std::string() : decodeUtf8Lossy({buffer.data, static_cast<std::size_t>(buffer.len)});
      deallocate(buffer);
      throw UniffiInternalError::corePanic(message);
    }
    case VESK_CORE_CALL_CANCELLED:
      fatalError("Cancellation not supported yet");
    default:
      throw UniffiInternalError(UniffiInternalError::Case::unexpectedCallStatusCode);
  }
}

void checkInternalCallStatus(const CallStatus& callStatus) {
  try {
    // Without a handler, VESK_CORE_CALL_ERROR also surfaces as a UniffiInternalError, whose text
    // becomes the fatal message.
    uniffiCheckCallStatus(callStatus, nullptr);
  } catch (const std::exception& e) {
    fatalError(e.what());
  }
}

ForeignBuffer makeForeignBuffer(std::span<const std::uint8_t> bytes) {
  // The export is called directly below, not through makeStoreCall, so the first-use check has to
  // be run here.
  uniffiEnsureVeskCoreInitialized();
  CallStatus status{};
  const ForeignBytes view{static_cast<std::int32_t>(bytes.size()), bytes.data()};
  const ForeignBuffer buffer = ffi_vesk_core_buffer_from_bytes(view, &status);
  checkInternalCallStatus(status);
  return buffer;
}

// The buffer arrives by value, so the caller's own copy still holds the old pointer afterwards and
// must not be read or released again.
void deallocate(ForeignBuffer buffer) {
  uniffiEnsureVeskCoreInitialized();
  CallStatus status{};
  ffi_vesk_core_buffer_free(buffer, &status);
  checkInternalCallStatus(status);
}

}  // namespace vesk
