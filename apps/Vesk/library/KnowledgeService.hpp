#pragma once
// The library window's door to the knowledge database: the operations its view
// model uses and the records it works with, copied from the store's.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vesk/shared/StoreProblem.hpp"
#include "apps/Vesk/vesk_core/StoreRecords.hpp"
#include "platform/system/AsyncResult.hpp"

namespace vesk {

// The library's records are the store's own, copied out of every call: a project,
// a session in a list, and a search hit (one matching chunk; several hits of one
// session differ by their chunk id).
using KProject = ProjectRecord;
using KSessionSummary = SessionSummary;
using KSearchHit = SearchHit;

// The service's own failure: the store is not open (yet, or at all).
class KnowledgeError : public std::exception {
 public:
  enum class Case { storeUnavailable };
  static KnowledgeError storeUnavailable() { return KnowledgeError(Case::storeUnavailable); }

  Case kind() const { return kind_; }
  // What the library window shows.
  const char* what() const noexcept override;
  // The case name, as the dictionary pane writes an error.
  std::string structuralForm() const;
  // What a log line says of it: "the Vesk database is not open".
  std::string logText() const;
  bool operator==(const KnowledgeError& other) const { return kind_ == other.kind_; }

 private:
  explicit KnowledgeError(Case kind) : kind_(kind) {}
  Case kind_;
};

// How a failure of a knowledge operation reads to the user (the store's message,
// and what to do when the storage failed), in a log line (plain words, as
// logDescription of VeskLog.hpp gives them) and in its plain structural form (case
// name and fields only), which the dictionary pane shows.
std::string userFacingDescription(const std::exception_ptr& error);
std::string logDescription(const std::exception_ptr& error);
std::string structuralDescription(const std::exception_ptr& error);
std::string userFacingDescription(const platform::system::AsyncError& error);
std::string logDescription(const platform::system::AsyncError& error);
std::string structuralDescription(const platform::system::AsyncError& error);
// Whether the failure is the store's own, not the operation's: the store is not open,
// or its storage failed (StoreProblem).
bool isStoreFailure(const std::exception_ptr& error);
// What the store's failure says of its storage (locked, damaged, full, …), if anything.
std::optional<StoreProblem> storeProblemOf(const std::exception_ptr& error);

template <class T>
using KnowledgeCallback = std::function<void(platform::system::AsyncResult<T>)>;

// The library's operations on the knowledge database. Each runs its store call on a
// worker and hands the result, or the error (the store's own, unchanged, or
// KnowledgeError), to `done` on the main thread, never before it returns: however long
// the store takes (another program's lock, a disk that stalls), the window does not wait.
// Reads answer in the order asked, and so do changes, each after the changes asked before
// it: a user's edits reach the store in the order made.
class KnowledgeService {
 public:
  virtual ~KnowledgeService() = default;

  virtual void listProjects(KnowledgeCallback<std::vector<KProject>> done) = 0;
  virtual void createProject(const std::string& name, const std::optional<std::string>& description,
                             KnowledgeCallback<std::int64_t> done) = 0;
  virtual void deleteProject(std::int64_t id, KnowledgeCallback<void> done) = 0;
  // An absent project takes the session out of every project.
  virtual void assignSession(std::int64_t sessionId, std::optional<std::int64_t> projectId,
                             KnowledgeCallback<void> done) = 0;
  virtual void listSessions(const std::optional<std::string>& kind, std::optional<std::int64_t> projectId,
                            std::uint32_t limit, std::uint32_t offset,
                            KnowledgeCallback<std::vector<KSessionSummary>> done) = 0;
  virtual void transcript(std::int64_t sessionId, KnowledgeCallback<std::string> done) = 0;
  virtual void search(const std::string& query, std::optional<std::int64_t> projectId,
                      const std::optional<std::string>& kind, std::uint32_t limit,
                      KnowledgeCallback<std::vector<KSearchHit>> done) = 0;
  // Chunks and embeds every session not yet indexed; gives the number indexed.
  virtual void indexPending(KnowledgeCallback<std::uint32_t> done) = 0;
  // What the store did about its file since last asked (another file put at its path, a
  // log left beside it put away), as the store words it; nothing when it cannot say.
  virtual std::vector<std::string> takeFileNotices() { return {}; }
  // Who hears of such notices that come later, when the store was asked in the background.
  virtual void setOnFileNotices(std::function<void(const std::vector<std::string>&)>) {}
};

}  // namespace vesk

template <>
struct std::hash<vesk::KnowledgeError> {
  std::size_t operator()(const vesk::KnowledgeError& error) const {
    return std::hash<int>{}(static_cast<int>(error.kind()));
  }
};
