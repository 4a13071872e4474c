/* The store's C-callable interface, exported by the shared library libvesk_core.so.
 *
 * Every text, optional value, list and record crosses as a ForeignBuffer whose
 * memory only this library allocates and releases; integers cross as C scalars.
 * The store object crosses as a handle standing for one counted reference. Every
 * export but the version and checksum functions takes the caller's zero-filled
 * CallStatus last and writes it only when the call does not succeed:
 *   1  the operation failed: errorBuf holds the serialized VeskError
 *   2  unexpected failure (an argument that could not be lifted, a broken buffer,
 *      an unknown handle, a caught panic): errorBuf holds the message as UTF-8
 * The caller then owns errorBuf and gives it back with ffi_vesk_core_buffer_free. */
#ifndef VESK_CORE_FFI_H
#define VESK_CORE_FFI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ForeignBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t* data;
} ForeignBuffer;

typedef struct ForeignBytes {
  int32_t len;
  const uint8_t* data;
} ForeignBytes;

typedef struct CallStatus {
  int8_t code;
  ForeignBuffer errorBuf;
} CallStatus;

#define VESK_CORE_CALL_SUCCESS 0
#define VESK_CORE_CALL_ERROR 1
#define VESK_CORE_CALL_UNEXPECTED_ERROR 2
#define VESK_CORE_CALL_CANCELLED 3

/* Buffers */
ForeignBuffer ffi_vesk_core_buffer_from_bytes(ForeignBytes bytes, CallStatus* status);
void ffi_vesk_core_buffer_free(ForeignBuffer buffer, CallStatus* status);
ForeignBuffer ffi_vesk_core_buffer_alloc(uint64_t size, CallStatus* status);
ForeignBuffer ffi_vesk_core_buffer_reserve(ForeignBuffer buffer, uint64_t additional, CallStatus* status);

/* The store object */
uint64_t uniffi_vesk_core_fn_constructor_veskstore_open(ForeignBuffer path, CallStatus* status);
/* An existing database, read-only: its writing methods fail with status 1. */
uint64_t uniffi_vesk_core_fn_constructor_veskstore_open_read_only(ForeignBuffer path, CallStatus* status);
uint64_t uniffi_vesk_core_fn_clone_veskstore(uint64_t handle, CallStatus* status);
void uniffi_vesk_core_fn_free_veskstore(uint64_t handle, CallStatus* status);

/* Methods: each consumes the reference that `handle` stands for. */
int64_t uniffi_vesk_core_fn_method_veskstore_add_dictionary_term(uint64_t handle, ForeignBuffer term,
                                                                 ForeignBuffer aliases, CallStatus* status);
void uniffi_vesk_core_fn_method_veskstore_assign_session(uint64_t handle, int64_t session_id, ForeignBuffer project_id,
                                                         CallStatus* status);
/* The writer's checkpoint once it stops writing, for a timer of the caller's, every second or so. */
void uniffi_vesk_core_fn_method_veskstore_checkpoint_when_idle(uint64_t handle, CallStatus* status);
int64_t uniffi_vesk_core_fn_method_veskstore_create_project(uint64_t handle, ForeignBuffer name,
                                                            ForeignBuffer description, CallStatus* status);
void uniffi_vesk_core_fn_method_veskstore_delete_dictation(uint64_t handle, int64_t id, CallStatus* status);
void uniffi_vesk_core_fn_method_veskstore_delete_dictionary_term(uint64_t handle, int64_t id, CallStatus* status);
void uniffi_vesk_core_fn_method_veskstore_delete_project(uint64_t handle, int64_t id, CallStatus* status);
int64_t uniffi_vesk_core_fn_method_veskstore_dictation_count(uint64_t handle, CallStatus* status);
/* The dictations that started at any of a sequence of instants (texts). */
ForeignBuffer uniffi_vesk_core_fn_method_veskstore_dictations_started_at(uint64_t handle, ForeignBuffer started_at,
                                                                         CallStatus* status);
uint32_t uniffi_vesk_core_fn_method_veskstore_index_pending(uint64_t handle, ForeignBuffer model_cache_dir,
                                                            CallStatus* status);
ForeignBuffer uniffi_vesk_core_fn_method_veskstore_list_dictionary(uint64_t handle, CallStatus* status);
ForeignBuffer uniffi_vesk_core_fn_method_veskstore_list_projects(uint64_t handle, CallStatus* status);
ForeignBuffer uniffi_vesk_core_fn_method_veskstore_list_sessions(uint64_t handle, ForeignBuffer kind,
                                                                 ForeignBuffer project_id, uint32_t limit,
                                                                 uint32_t offset, CallStatus* status);
ForeignBuffer uniffi_vesk_core_fn_method_veskstore_meeting_transcript(uint64_t handle, int64_t id, CallStatus* status);
ForeignBuffer uniffi_vesk_core_fn_method_veskstore_recent_dictations(uint64_t handle, uint32_t limit,
                                                                     CallStatus* status);
ForeignBuffer uniffi_vesk_core_fn_method_veskstore_recent_meetings(uint64_t handle, uint32_t limit, CallStatus* status);
int64_t uniffi_vesk_core_fn_method_veskstore_record_dictation(uint64_t handle, ForeignBuffer raw_text,
                                                              ForeignBuffer cleaned_text, ForeignBuffer app_context,
                                                              ForeignBuffer started_at, ForeignBuffer ended_at,
                                                              int64_t duration_ms, CallStatus* status);
/* A sequence of DictationInput records, in one transaction. */
void uniffi_vesk_core_fn_method_veskstore_record_dictations(uint64_t handle, ForeignBuffer dictations,
                                                            CallStatus* status);
int64_t uniffi_vesk_core_fn_method_veskstore_record_meeting(uint64_t handle, ForeignBuffer title,
                                                            ForeignBuffer started_at, ForeignBuffer ended_at,
                                                            ForeignBuffer audio_path, ForeignBuffer segments,
                                                            CallStatus* status);
ForeignBuffer uniffi_vesk_core_fn_method_veskstore_search(uint64_t handle, ForeignBuffer query,
                                                          ForeignBuffer project_id, ForeignBuffer kind, uint32_t limit,
                                                          ForeignBuffer model_cache_dir, CallStatus* status);
ForeignBuffer uniffi_vesk_core_fn_method_veskstore_session_transcript(uint64_t handle, int64_t id, CallStatus* status);
/* A sequence of texts: what the store did about its file since last asked. */
ForeignBuffer uniffi_vesk_core_fn_method_veskstore_take_file_notices(uint64_t handle, CallStatus* status);
void uniffi_vesk_core_fn_method_veskstore_update_dictionary_term(uint64_t handle, int64_t id, ForeignBuffer term,
                                                                 ForeignBuffer aliases, int8_t enabled,
                                                                 CallStatus* status);

/* Contract version and checksums: constants, no status. */
uint32_t ffi_vesk_core_uniffi_contract_version(void);
uint16_t uniffi_vesk_core_checksum_constructor_veskstore_open(void);
uint16_t uniffi_vesk_core_checksum_constructor_veskstore_open_read_only(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_add_dictionary_term(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_assign_session(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_checkpoint_when_idle(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_create_project(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_delete_dictation(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_delete_dictionary_term(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_delete_project(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_dictation_count(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_dictations_started_at(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_index_pending(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_list_dictionary(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_list_projects(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_list_sessions(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_meeting_transcript(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_recent_dictations(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_recent_meetings(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_record_dictation(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_record_dictations(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_record_meeting(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_search(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_session_transcript(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_take_file_notices(void);
uint16_t uniffi_vesk_core_checksum_method_veskstore_update_dictionary_term(void);

#ifdef __cplusplus
}
#endif

#endif /* VESK_CORE_FFI_H */
