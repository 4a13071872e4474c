#pragma once
// The application's handle on the core library's store object. Every operation
// is one synchronous call through the store interface (libvesk_core.so): the
// arguments are copied in, the results copied out, and each either returns or
// throws VeskError (or a UniffiInternalError of the interface itself).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vesk/vesk_core/StoreRecords.hpp"
#include "vesk-core/src/ffi/exports/interface_checksum.hpp"

namespace vesk {

// The store's operations; implemented by reference types only.
class VeskStoreProtocol {
 public:
  virtual ~VeskStoreProtocol() = default;

  virtual std::int64_t addDictionaryTerm(const std::string& term, const std::vector<std::string>& aliases) = 0;
  // An absent project takes the session out of its project.
  virtual void assignSession(std::int64_t sessionId, std::optional<std::int64_t> projectId) = 0;
  // The writer's checkpoint once it stops writing, for a timer of the caller's to call every
  // second or so off the main thread (the core library starts no thread). None by default.
  virtual void checkpointWhenIdle() {}
  virtual std::int64_t createProject(const std::string& name, const std::optional<std::string>& description) = 0;
  virtual void deleteDictation(std::int64_t id) = 0;
  virtual void deleteDictionaryTerm(std::int64_t id) = 0;
  virtual void deleteProject(std::int64_t id) = 0;
  virtual std::int64_t dictationCount() = 0;
  // The dictations that started at any of these instants (as recorded), oldest first.
  virtual std::vector<DictationRecord> dictationsStartedAt(const std::vector<std::string>& startedAt) = 0;
  // Returns the number of sessions that had work done.
  virtual std::uint32_t indexPending(const std::string& modelCacheDir) = 0;
  virtual std::vector<DictionaryEntry> listDictionary() = 0;
  virtual std::vector<ProjectRecord> listProjects() = 0;
  virtual std::vector<SessionSummary> listSessions(const std::optional<std::string>& kind,
                                                   std::optional<std::int64_t> projectId, std::uint32_t limit,
                                                   std::uint32_t offset) = 0;
  virtual std::string meetingTranscript(std::int64_t id) = 0;
  virtual std::vector<DictationRecord> recentDictations(std::uint32_t limit) = 0;
  virtual std::vector<MeetingRecord> recentMeetings(std::uint32_t limit) = 0;
  virtual std::int64_t recordDictation(const std::string& rawText, const std::optional<std::string>& cleanedText,
                                       const std::optional<std::string>& appContext, const std::string& startedAt,
                                       const std::string& endedAt, std::int64_t durationMs) = 0;
  // All of them in one transaction, or none.
  virtual void recordDictations(const std::vector<DictationInput>& dictations) = 0;
  virtual std::int64_t recordMeeting(const std::optional<std::string>& title, const std::string& startedAt,
                                     const std::string& endedAt, const std::optional<std::string>& audioPath,
                                     const std::vector<MeetingSegmentInput>& segments) = 0;
  virtual std::vector<SearchHit> search(const std::string& query, std::optional<std::int64_t> projectId,
                                        const std::optional<std::string>& kind, std::uint32_t limit,
                                        const std::string& modelCacheDir) = 0;
  virtual std::string sessionTranscript(std::int64_t id) = 0;
  // What the store did about its file since last asked, in plain words: another file put at
  // its path (a backup restored) that it writes from then on, a write-ahead log left beside
  // it for another file that it put away. None by default.
  virtual std::vector<std::string> takeFileNotices() { return {}; }
  virtual void updateDictionaryTerm(std::int64_t id, const std::string& term, const std::vector<std::string>& aliases,
                                    bool enabled) = 0;
};

class VeskStore : public VeskStoreProtocol {
 public:
  struct UnsafeFromHandle {};
  struct NoHandle {};

  // Opens (creating and migrating as needed) the database file at `path`.
  // Throws VeskError when the core library cannot.
  static std::shared_ptr<VeskStore> open(const std::string& path);
  // Opens an existing database file read-only, to read what a folder that cannot be
  // written holds; its writing operations throw VeskError. Throws VeskError when the
  // core library cannot open it.
  static std::shared_ptr<VeskStore> openReadOnly(const std::string& path);

  // Takes over one reference on the core library's store object that the caller owns.
  VeskStore(UnsafeFromHandle, std::uint64_t handle) : handle_(handle) {}
  // Holds no handle: for subclasses that override every operation. The base
  // class's operations must not be called on it.
  explicit VeskStore(NoHandle) : handle_(0) {}
  // Releases this object's reference; the store closes with its last one.
  ~VeskStore() override;
  VeskStore(const VeskStore&) = delete;
  VeskStore& operator=(const VeskStore&) = delete;

  std::uint64_t handle() const { return handle_; }
  // One more reference on the store object, owned by the caller; the same number
  // as handle().
  virtual std::uint64_t uniffiCloneHandle();

  std::int64_t addDictionaryTerm(const std::string& term, const std::vector<std::string>& aliases) override;
  void assignSession(std::int64_t sessionId, std::optional<std::int64_t> projectId) override;
  void checkpointWhenIdle() override;
  std::int64_t createProject(const std::string& name, const std::optional<std::string>& description) override;
  void deleteDictation(std::int64_t id) override;
  void deleteDictionaryTerm(std::int64_t id) override;
  void deleteProject(std::int64_t id) override;
  std::int64_t dictationCount() override;
  std::vector<DictationRecord> dictationsStartedAt(const std::vector<std::string>& startedAt) override;
  std::uint32_t indexPending(const std::string& modelCacheDir) override;
  std::vector<DictionaryEntry> listDictionary() override;
  std::vector<ProjectRecord> listProjects() override;
  std::vector<SessionSummary> listSessions(const std::optional<std::string>& kind,
                                           std::optional<std::int64_t> projectId, std::uint32_t limit,
                                           std::uint32_t offset) override;
  std::string meetingTranscript(std::int64_t id) override;
  std::vector<DictationRecord> recentDictations(std::uint32_t limit) override;
  std::vector<MeetingRecord> recentMeetings(std::uint32_t limit) override;
  std::int64_t recordDictation(const std::string& rawText, const std::optional<std::string>& cleanedText,
                               const std::optional<std::string>& appContext, const std::string& startedAt,
                               const std::string& endedAt, std::int64_t durationMs) override;
  void recordDictations(const std::vector<DictationInput>& dictations) override;
  std::int64_t recordMeeting(const std::optional<std::string>& title, const std::string& startedAt,
                             const std::string& endedAt, const std::optional<std::string>& audioPath,
                             const std::vector<MeetingSegmentInput>& segments) override;
  std::vector<SearchHit> search(const std::string& query, std::optional<std::int64_t> projectId,
                                const std::optional<std::string>& kind, std::uint32_t limit,
                                const std::string& modelCacheDir) override;
  std::string sessionTranscript(std::int64_t id) override;
  std::vector<std::string> takeFileNotices() override;
  void updateDictionaryTerm(std::int64_t id, const std::string& term, const std::vector<std::string>& aliases,
                            bool enabled) override;

 private:
  const std::uint64_t handle_;
};

// The object type on the interface: lifting a handle (the constructor's result)
// makes a store that owns its reference. Operations pass their own store's
// handle through uniffiCloneHandle.
struct FfiConverterTypeVeskStore {
  using Value = std::shared_ptr<VeskStore>;
  using FfiType = std::uint64_t;
  static constexpr void describe(vesk_core::ffi::exports::SignatureHasher& h) { h.add("VeskStore"); }
  static Value lift(std::uint64_t handle) { return std::make_shared<VeskStore>(VeskStore::UnsafeFromHandle{}, handle); }
};

}  // namespace vesk
