#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vesk/MeetingControls.hpp"
#include "apps/Vesk/library/AskMessage.hpp"
#include "apps/Vesk/library/KnowledgeService.hpp"
#include "apps/Vesk/library/SidebarItem.hpp"
#include "platform/net/Cancellation.hpp"
#include "platform/system/LifetimeGuard.hpp"

namespace platform::app {
class Pasteboard;
}

namespace platform::system {
class MainLoop;
class Preferences;
class SecretStore;
class Timer;
}  // namespace platform::system

namespace vesk {

// The library window's one view model: which sessions the list shows and how it
// pages, how typing becomes searches, what selecting a session or a hit shows, and
// the project actions, and the Ask conversation. Every view reads its state and calls its operations; no
// operation fails towards the caller (failures become messages here). Each change
// of state calls `onChange`; setting a value equal to the current one does not.
// Nothing waits for the store: what is read comes when the store answers, the window
// showing what it has meanwhile (the sessions listed before, "loading" where it has
// nothing), and a change shows as made only once the store has taken it; it is said when
// the store takes long or refuses it. Main thread.
class KnowledgeModel {
 public:
  struct SessionHeader {
    std::int64_t id = 0;
    std::string kind;
    std::optional<std::string> title;
    std::string startedAt;
    std::optional<std::int64_t> projectId;
    bool operator==(const SessionHeader&) const = default;
  };

  static constexpr std::uint32_t pageSize = 50;
  static constexpr std::uint32_t searchLimit = 50;
  // How many excerpts a question is answered from.
  static constexpr std::uint32_t askExcerptLimit = 8;

  // Loads nothing; the window calls refreshAll() when it is shown. Each question
  // reads the Ask settings afresh from `preferences` and `secrets`.
  KnowledgeModel(platform::system::MainLoop& loop, KnowledgeService& service,
                 platform::system::Preferences& preferences, platform::system::SecretStore& secrets);
  ~KnowledgeModel();
  KnowledgeModel(const KnowledgeModel&) = delete;
  KnowledgeModel& operator=(const KnowledgeModel&) = delete;

  std::function<void()> onChange;

  const std::optional<SidebarItem>& sidebarSelection() const { return sidebarSelection_; }
  const std::vector<KProject>& projects() const { return projects_; }
  bool showNewProjectSheet() const { return showNewProjectSheet_; }
  const std::optional<KProject>& projectPendingDelete() const { return projectPendingDelete_; }
  ContentTab contentTab() const { return contentTab_; }
  const std::vector<KSessionSummary>& sessions() const { return sessions_; }
  // Whether a page of sessions is being read (the list shows what it has meanwhile).
  bool sessionsLoading() const { return sessionsLoading_; }
  bool canLoadMore() const { return canLoadMore_; }
  const std::optional<std::string>& listError() const { return listError_; }
  const std::string& searchText() const { return searchText_; }
  const std::vector<KSearchHit>& searchHits() const { return searchHits_; }
  bool isSearching() const { return isSearching_; }
  const std::optional<std::int64_t>& selectedSessionId() const { return selectedSessionId_; }
  const std::optional<SessionHeader>& selectedHeader() const { return selectedHeader_; }
  const std::optional<std::string>& transcriptText() const { return transcriptText_; }
  // Whether the selected session's transcript is being read.
  bool transcriptLoading() const { return transcriptLoading_; }
  const std::optional<std::string>& transcriptError() const { return transcriptError_; }
  const std::optional<std::string>& actionError() const { return actionError_; }
  // While changes the user made have waited for the store longer than `editNoticeDelay`
  // (another program's lock, a disk that stalls): that they are not made yet.
  const std::optional<std::string>& editNotice() const { return editNotice_; }
  static constexpr std::chrono::milliseconds editNoticeDelay{500};
  // The Ask conversation, oldest first, and whether a question is being answered.
  const std::vector<AskMessage>& askMessages() const { return askMessages_; }
  bool askPending() const { return askPending_; }
  // Recordings no meeting was stored from yet, as the meeting controller reports
  // them; the list shows them above its sessions while the sidebar shows all
  // sessions or the meetings.
  const std::vector<UnprocessedRecording>& unprocessedRecordings() const { return unprocessedRecordings_; }
  std::vector<UnprocessedRecording> shownUnprocessedRecordings() const;
  // Why history is not being saved and what to do, as dictation reports it; the
  // window shows it above everything while it is set, and a listing that fails
  // because of the store then says nothing more (no alert, no error line).
  const std::optional<std::string>& storeNotice() const { return storeNotice_; }
  // What the store did about its file since the window was brought forward (another
  // file put at its path: a backup restored), as the store words it: the window says it
  // under the store notice. Read from the store after each listing, and handed in by
  // dictation (`storeFollowedItsFile`), whichever asked the store first.
  const std::optional<std::string>& fileNotice() const { return fileNotice_; }
  void storeFollowedItsFile(const std::vector<std::string>& notices);
  // Whether the session list's empty state ("Nothing Here Yet") shows, and the hit
  // list's ("No Results"): never while the list's error line says why nothing came,
  // and, for the sessions, never under the store notice, which names a fault of the
  // store and dictations that wait outside it: there may be history the list cannot
  // show.
  bool showsNoSessions() const;
  // Whether the session list says it is loading: a page is being read and none shows.
  bool showsSessionsLoading() const;
  bool showsNoResults() const;

  // The three assignments that start work: a new sidebar selection clears the
  // search and reloads the list; new search text searches 0.3 s after the last
  // change; a new selection loads that session's transcript.
  void setSidebarSelection(std::optional<SidebarItem> selection);
  void setSearchText(std::string text);
  void setSelectedSessionId(std::optional<std::int64_t> id);
  void setContentTab(ContentTab tab);
  void setShowNewProjectSheet(bool shown);
  void setProjectPendingDelete(std::optional<KProject> project);
  void setActionError(std::optional<std::string> message);
  void setUnprocessedRecordings(std::vector<UnprocessedRecording> recordings);
  void setStoreNotice(std::optional<std::string> notice);

  // Filters and the words for the current sidebar selection.
  std::optional<std::string> kindFilter() const;
  std::optional<std::int64_t> projectFilter() const;
  std::string scopeDescription() const;

  void refreshAll();
  void reloadProjects();
  void reloadSessions();
  void loadMoreSessions();
  // A session was stored while the window shows: the projects, the sessions (as many
  // as are loaded, a page at least) and the search's hits are read again, so that the
  // window shows what the store holds now.
  void sessionStored();
  // Shows the session of a search hit or an Ask citation.
  void select(const KSearchHit& hit);
  void createProject(const std::string& name, const std::optional<std::string>& description);
  void deleteProject(const KProject& project);
  // An absent project takes the selected session out of every project.
  void assignSelectedSession(std::optional<std::int64_t> projectId);
  // The delete confirmation's "Delete": deletes the pending project, if any, and
  // closes the confirmation at once, whatever the outcome.
  void confirmProjectDelete();
  // Puts the transcript, and nothing else, on the clipboard as plain text
  // (nothing without a transcript); logged.
  void copyTranscript(platform::app::Pasteboard& pasteboard);
  // Asks about the sessions in the current scope: the question's best excerpts
  // (search), answered by the chat-completions server on a worker. One question at
  // a time: a blank question or one sent while another is pending is ignored.
  void sendQuestion(const std::string& question);

 private:
  template <class T>
  void assign(T& field, T value);
  void changed();
  void cancelSearch();
  void startSearch();
  // The first `count` sessions in place of those listed, or the `count` after them; a
  // listing asked for later supersedes one not answered yet.
  void loadSessions(std::uint32_t count, bool replacing);
  // The sessions listed read again, as many as are loaded (a page at least), shown until
  // the store answers.
  void refreshSessions();
  // One change of the store: `start` hands it to the service; its answer, in the order
  // the changes were made, runs `applied` with the store's result when it took it, and
  // otherwise says the failure after `failure`.
  template <class T>
  void edit(std::function<void(KnowledgeCallback<T>)> start, std::string failure,
            std::function<void(platform::system::AsyncResult<T>&)> applied);
  // Says how many changes wait for the store.
  void sayEditsWaiting();
  void editAnswered();
  // The notices of the store's file that the listing just made may have left: logged
  // (the model took them) and shown.
  void takeFileNotices();
  // Logs what the store did about its file, says it in the window and lists the projects anew.
  void filesNoticed(const std::vector<std::string>& notices);
  void loadTranscript(std::int64_t id);
  void appendAskMessage(AskMessage::Role role, bool isError, std::string text, std::vector<KSearchHit> citations = {});
  void answerQuestion(const std::string& question, std::vector<KSearchHit> hits);
  // A failure as the user reads it; a store that is not open (to read from, or to
  // write to) is explained by the notice. Searches read.
  enum class Access { read, write };
  std::string describe(const std::exception_ptr& error, Access access) const;
  std::string describe(const platform::system::AsyncError& error) const;
  // Whether the failure of a listing is the store's, which the notice says already:
  // the listing then shows nothing more.
  bool saidByTheNotice(const std::exception_ptr& error) const;

  platform::system::MainLoop& loop_;
  KnowledgeService& service_;
  platform::system::Preferences& preferences_;
  platform::system::SecretStore& secrets_;

  std::optional<SidebarItem> sidebarSelection_ = SidebarItem::all();
  std::vector<KProject> projects_;
  bool showNewProjectSheet_ = false;
  std::optional<KProject> projectPendingDelete_;
  ContentTab contentTab_ = ContentTab::browse;
  std::vector<KSessionSummary> sessions_;
  bool sessionsLoading_ = false;
  // The number of the latest listing of sessions, of projects and of the transcript read:
  // an answer to an older one is dropped.
  std::uint64_t sessionsGeneration_ = 0, projectsGeneration_ = 0, transcriptGeneration_ = 0;
  bool canLoadMore_ = false;
  std::optional<std::string> listError_;
  std::string searchText_;
  std::vector<KSearchHit> searchHits_;
  bool isSearching_ = false;
  // The waiting search, and the number of the latest one: a result that comes back
  // for an older number was superseded and is dropped.
  std::shared_ptr<platform::system::Timer> searchTask_;
  std::uint64_t searchGeneration_ = 0;
  std::optional<std::int64_t> selectedSessionId_;
  std::optional<SessionHeader> selectedHeader_;
  std::optional<std::string> transcriptText_;
  // The session whose transcript (or its error) is shown or read.
  std::optional<std::int64_t> transcriptOf_;
  bool transcriptLoading_ = false;
  std::optional<std::string> transcriptError_;
  std::optional<std::string> actionError_;
  // The changes given to the store and not answered, and the timer after which that is said.
  std::size_t editsWaiting_ = 0;
  std::shared_ptr<platform::system::Timer> editWait_;
  std::optional<std::string> editNotice_;
  std::vector<AskMessage> askMessages_;
  bool askPending_ = false;
  std::vector<UnprocessedRecording> unprocessedRecordings_;
  std::optional<std::string> storeNotice_;
  std::optional<std::string> fileNotice_;
  // Cancelled when the model goes, so that a question still waiting for the server
  // does not hold up the loop's workers (and with them quitting).
  platform::net::CancellationToken askCancellation_;

  platform::system::LifetimeGuard guard_;
};

}  // namespace vesk
