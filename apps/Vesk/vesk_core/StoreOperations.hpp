#pragma once
// Every operation of the store interface as the application calls it. Each
// descriptor's kChecksum comes from the converters it calls with; the first-use
// check compares them with the core library's.
#include "apps/Vesk/vesk_core/StoreOperation.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"

namespace vesk::store_operations {

using Open = StoreOperation<"open", FfiConverterTypeVeskStore, Arg<"path", FfiConverterString>>;
using OpenReadOnly = StoreOperation<"open_read_only", FfiConverterTypeVeskStore, Arg<"path", FfiConverterString>>;
using AddDictionaryTerm = StoreOperation<"add_dictionary_term", FfiConverterInt64, Arg<"term", FfiConverterString>,
                                         Arg<"aliases", FfiConverterSequenceString>>;
using AssignSession = StoreOperation<"assign_session", NoResult, Arg<"session_id", FfiConverterInt64>,
                                     Arg<"project_id", FfiConverterOptionInt64>>;
using CheckpointWhenIdle = StoreOperation<"checkpoint_when_idle", NoResult>;
using CreateProject = StoreOperation<"create_project", FfiConverterInt64, Arg<"name", FfiConverterString>,
                                     Arg<"description", FfiConverterOptionString>>;
using DeleteDictation = StoreOperation<"delete_dictation", NoResult, Arg<"id", FfiConverterInt64>>;
using DeleteDictionaryTerm = StoreOperation<"delete_dictionary_term", NoResult, Arg<"id", FfiConverterInt64>>;
using DeleteProject = StoreOperation<"delete_project", NoResult, Arg<"id", FfiConverterInt64>>;
using DictationCount = StoreOperation<"dictation_count", FfiConverterInt64>;
using DictationsStartedAt = StoreOperation<"dictations_started_at", FfiConverterSequenceTypeDictationRecord,
                                           Arg<"started_at", FfiConverterSequenceString>>;
using IndexPending = StoreOperation<"index_pending", FfiConverterUInt32, Arg<"model_cache_dir", FfiConverterString>>;
using ListDictionary = StoreOperation<"list_dictionary", FfiConverterSequenceTypeDictionaryEntry>;
using ListProjects = StoreOperation<"list_projects", FfiConverterSequenceTypeProjectRecord>;
using ListSessions = StoreOperation<"list_sessions", FfiConverterSequenceTypeSessionSummary,
                                    Arg<"kind", FfiConverterOptionString>, Arg<"project_id", FfiConverterOptionInt64>,
                                    Arg<"limit", FfiConverterUInt32>, Arg<"offset", FfiConverterUInt32>>;
using MeetingTranscript = StoreOperation<"meeting_transcript", FfiConverterString, Arg<"id", FfiConverterInt64>>;
using RecentDictations =
    StoreOperation<"recent_dictations", FfiConverterSequenceTypeDictationRecord, Arg<"limit", FfiConverterUInt32>>;
using RecentMeetings =
    StoreOperation<"recent_meetings", FfiConverterSequenceTypeMeetingRecord, Arg<"limit", FfiConverterUInt32>>;
using RecordDictation =
    StoreOperation<"record_dictation", FfiConverterInt64, Arg<"raw_text", FfiConverterString>,
                   Arg<"cleaned_text", FfiConverterOptionString>, Arg<"app_context", FfiConverterOptionString>,
                   Arg<"started_at", FfiConverterString>, Arg<"ended_at", FfiConverterString>,
                   Arg<"duration_ms", FfiConverterInt64>>;
using RecordDictations =
    StoreOperation<"record_dictations", NoResult, Arg<"dictations", FfiConverterSequenceTypeDictationInput>>;
using RecordMeeting = StoreOperation<"record_meeting", FfiConverterInt64, Arg<"title", FfiConverterOptionString>,
                                     Arg<"started_at", FfiConverterString>, Arg<"ended_at", FfiConverterString>,
                                     Arg<"audio_path", FfiConverterOptionString>,
                                     Arg<"segments", FfiConverterSequenceTypeMeetingSegmentInput>>;
using Search = StoreOperation<"search", FfiConverterSequenceTypeSearchHit, Arg<"query", FfiConverterString>,
                              Arg<"project_id", FfiConverterOptionInt64>, Arg<"kind", FfiConverterOptionString>,
                              Arg<"limit", FfiConverterUInt32>, Arg<"model_cache_dir", FfiConverterString>>;
using SessionTranscript = StoreOperation<"session_transcript", FfiConverterString, Arg<"id", FfiConverterInt64>>;
using TakeFileNotices = StoreOperation<"take_file_notices", FfiConverterSequenceString>;
using UpdateDictionaryTerm =
    StoreOperation<"update_dictionary_term", NoResult, Arg<"id", FfiConverterInt64>, Arg<"term", FfiConverterString>,
                   Arg<"aliases", FfiConverterSequenceString>, Arg<"enabled", FfiConverterBool>>;

}  // namespace vesk::store_operations
