/*
 * Turns user actions into asynchronous requests to the history store and turns the answers into
 * state that the views read back after `onChange`. Listings, searches and transcript reads take a
 * generation number when they are asked for, and an answer whose number is no longer the latest is
 * dropped, so a slow reply cannot overwrite a newer one. Changes to the store go through `edit`,
 * which counts those still waiting and shows the result only after the store has accepted it,
 * usually by reading the lists again. An Ask question first searches the current scope for
 * excerpts and then has a worker put them to the model, with `askPending_` held from the first
 * step to the last.
 */
#include "apps/Vesk/library/KnowledgeModel.hpp"

#include <algorithm>
#include <chrono>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/CleanupURL.hpp"
#include "apps/Vesk/library/AskEngine.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/app/Pasteboard.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/Uuid.hpp"

namespace vesk {

namespace {

// Restarted by each change of the search text, so a word typed quickly leads to one search rather
// than one per letter.
constexpr auto searchDebounce = std::chrono::milliseconds(300);

}  // namespace

// Picks the wording in order of precedence: a change refused because of a lock, then a store error
// that the notice already explains, then the general description. The lock case comes first
// because it tells the user what to do, even while a notice is showing. The same lock met on a
// read skips that case, since it asks for no action to be repeated.
std::string KnowledgeModel::describe(const std::exception_ptr& error, Access access) const {
  // A change is not made later by itself: the user makes it again once the lock has gone.
  if (const auto problem = storeProblemOf(error);
      access == Access::write && problem && problem->cause == StoreProblem::Cause::locked) {
    return problem->reason() + ". Close the program that holds it, then try again.";
  }
  // The exception's type can only be learned by throwing it again. A `KnowledgeError` gets a short
  // pointer to the notice; anything else is swallowed here and falls through to the general
  // description below.
  if (storeNotice_) {
    try {
      std::rethrow_exception(error);
    } catch (const KnowledgeError&) {
      return access == Access::write ? "the history database cannot be changed now (the notice at the top says why)"
                                     : "the history database is not open (the notice at the top says why)";
    } catch (...) {
    }
  }
  return userFacingDescription(error);
}

std::string KnowledgeModel::describe(const platform::system::AsyncError& error) const {
  return describe(error.exception(), Access::read);
}

// Needs both halves: without a notice on screen a store failure must still be reported by the
// caller, and a failure of another kind is not covered by the notice.
bool KnowledgeModel::saidByTheNotice(const std::exception_ptr& error) const {
  return storeNotice_ && isStoreFailure(error);
}

KnowledgeModel::KnowledgeModel(platform::system::MainLoop& loop, KnowledgeService& service,
                               platform::system::Preferences& preferences, platform::system::SecretStore& secrets)
    : loop_(loop), service_(service), preferences_(preferences), secrets_(secrets) {
  // The service keeps this handler, so the destructor has to take it back.
  service_.setOnFileNotices(guard_.guard([this](const std::vector<std::string>& notices) { filesNoticed(notices); }));
}

// Detaches everything that could still call into the model: the handler held by the service, the
// search and edit timers, and an Ask request running on a worker, which is told to stop through
// the shared cancellation token.
KnowledgeModel::~KnowledgeModel() {
  service_.setOnFileNotices({});
  if (searchTask_) searchTask_->invalidate();
  if (editWait_) editWait_->invalidate();
  askCancellation_.cancel();
}

// The one path by which state fields are written with a notification. `T` is deduced from both
// arguments and they must agree, which is why callers wrap a message in
// `std::optional<std::string>` instead of passing a plain string. `onChange` runs synchronously,
// once per changed field, so during a multi-field update a listener can see the earlier fields
// changed and the later ones not yet.
template <class T>
void KnowledgeModel::assign(T& field, T value) {
  if (field == value) return;
  field = std::move(value);
  changed();
}

void KnowledgeModel::changed() {
  if (onChange) onChange();
}

// An absent value means no restriction by kind, which covers "all", a project and no selection. A
// project is narrowed by `projectFilter` instead, so at most one of the two filters is set at a
// time.
std::optional<std::string> KnowledgeModel::kindFilter() const {
  if (!sidebarSelection_) return std::nullopt;
  switch (sidebarSelection_->kind) {
    case SidebarItem::Kind::dictations:
      return "dictation";
    case SidebarItem::Kind::meetings:
      return "meeting";
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> KnowledgeModel::projectFilter() const {
  if (sidebarSelection_ && sidebarSelection_->kind == SidebarItem::Kind::project) return sidebarSelection_->projectId;
  return std::nullopt;
}

std::string KnowledgeModel::scopeDescription() const {
  if (!sidebarSelection_) return "everything";
  switch (sidebarSelection_->kind) {
    case SidebarItem::Kind::dictations:
      return "dictations";
    case SidebarItem::Kind::meetings:
      return "meetings";
    case SidebarItem::Kind::project: {
      const auto it = std::ranges::find(projects_, sidebarSelection_->projectId, &KProject::id);
      // The selected project may be missing from `projects_`, for instance just after
      // `createProject` selects it and before the new listing has arrived.
      return it != projects_.end() ? it->name : "this project";
    }
    case SidebarItem::Kind::all:
      break;
  }
  return "everything";
}

// The selection is stored first because `reloadSessions` reads its filters from it. Clearing the
// search also drops hits and pending searches that belong to the previous scope.
void KnowledgeModel::setSidebarSelection(std::optional<SidebarItem> selection) {
  if (selection == sidebarSelection_) return;
  assign(sidebarSelection_, selection);
  setSearchText("");
  reloadSessions();
}

// Hits of the previous text stay in place while the new search is pending; only blank text clears
// them. Text that differs only in surrounding spaces still restarts the search, although the query
// sent is trimmed.
void KnowledgeModel::setSearchText(std::string text) {
  if (text == searchText_) return;
  assign(searchText_, std::move(text));
  cancelSearch();
  if (trimmedWhitespace(searchText_).empty()) {
    assign(searchHits_, {});
    assign(isSearching_, false);
    return;
  }
  assign(isSearching_, true);
  startSearch();
}

void KnowledgeModel::cancelSearch() {
  // Stopping the timer only helps before the search has been sent. Raising the number also disowns
  // one already with the service: if "me" was sent as number 1 and the text becomes "meet", the
  // current number is 2 and the answer for 1 is ignored.
  ++searchGeneration_;
  if (searchTask_) searchTask_->invalidate();
  searchTask_.reset();
}

void KnowledgeModel::startSearch() {
  // Query, filters and generation are captured now, not when the timer fires, so the search
  // matches the state it was started for. Callers run `cancelSearch` first, which gives this
  // search its own number.
  searchTask_ = loop_.after(
      searchDebounce, guard_.guard([this, generation = searchGeneration_, query = trimmedWhitespace(searchText_),
                                    kind = kindFilter(), project = projectFilter()] {
        service_.search(query, project, kind, searchLimit,
                        guard_.guard([this, generation](platform::system::AsyncResult<std::vector<KSearchHit>> hits) {
                          if (generation != searchGeneration_) return;  // superseded: dropped
                          if (hits) {
                            assign(searchHits_, std::move(*hits));
                            assign(isSearching_, false);
                            // The session list and the search share `listError_`, so a search that
                            // succeeds also removes an error line left by a listing.
                            assign(listError_, {});
                          } else {
                            assign(searchHits_, {});
                            assign(isSearching_, false);
                            assign(listError_, std::optional<std::string>("Search failed: " + describe(hits.error())));
                          }
                        }));
      }));
}

void KnowledgeModel::setSelectedSessionId(std::optional<std::int64_t> id) {
  if (id == selectedSessionId_) return;
  assign(selectedSessionId_, id);
  if (!id) {
    // Drops the answer of a transcript read still under way, which would otherwise fill in text
    // with no session selected.
    ++transcriptGeneration_;
    transcriptOf_.reset();
    assign(selectedHeader_, {});
    assign(transcriptText_, {});
    assign(transcriptError_, {});
    assign(transcriptLoading_, false);
    return;
  }
  // The header is taken from the best source at hand: the listed session, which knows its project,
  // then a header already set for this id, then a search hit, which carries no project.
  const auto listed = std::ranges::find(sessions_, *id, &KSessionSummary::id);
  const auto hit = std::ranges::find(searchHits_, *id, &KSearchHit::sessionId);
  if (listed != sessions_.end()) {
    assign(selectedHeader_, std::optional<SessionHeader>(SessionHeader{listed->id, listed->kind, listed->title,
                                                                       listed->startedAt, listed->projectId}));
  } else if (selectedHeader_ && selectedHeader_->id == *id) {
    // Already described, as select(hit) does before selecting.
  } else if (hit != searchHits_.end()) {
    assign(selectedHeader_, std::optional<SessionHeader>(
                                SessionHeader{hit->sessionId, hit->kind, hit->title, hit->startedAt, std::nullopt}));
  } else {
    // Nothing known describes this id, so a placeholder header is built from it. Id 12, for
    // example, gives the title "Session #12", the kind "dictation" and an empty start time.
    assign(selectedHeader_, std::optional<SessionHeader>(
                                SessionHeader{*id, "dictation", "Session #" + std::to_string(*id), "", std::nullopt}));
  }
  loadTranscript(*id);
}

void KnowledgeModel::loadTranscript(std::int64_t id) {
  const auto generation = ++transcriptGeneration_;
  // The same session read again keeps what it shows until the store answers.
  if (transcriptOf_ != id) {
    assign(transcriptText_, {});
    assign(transcriptError_, {});
  }
  // Set before the request, so that a second read of the same session counts as a repeat and keeps
  // the text or error on show.
  transcriptOf_ = id;
  assign(transcriptLoading_, true);
  service_.transcript(id, guard_.guard([this, generation](platform::system::AsyncResult<std::string> text) {
    if (generation != transcriptGeneration_) return;  // another session chosen since: dropped
    assign(transcriptLoading_, false);
    if (text) {
      assign(transcriptText_, std::optional<std::string>(std::move(*text)));
      assign(transcriptError_, {});
    } else {
      assign(transcriptText_, {});
      assign(transcriptError_, std::optional<std::string>("Couldn't load the transcript: " +
                                                          describe(text.error().exception(), Access::read)));
    }
  }));
}

void KnowledgeModel::select(const KSearchHit& hit) {
  const auto listed = std::ranges::find(sessions_, hit.sessionId, &KSessionSummary::id);
  // A hit does not say which project its session is in, so that is looked up among the listed
  // sessions. If the session is not in a loaded page, the header shows no project.
  const auto project = listed != sessions_.end() ? listed->projectId : std::nullopt;
  assign(selectedHeader_,
         std::optional<SessionHeader>(SessionHeader{hit.sessionId, hit.kind, hit.title, hit.startedAt, project}));
  // `setSelectedSessionId` returns early for the session already selected, so choosing its hit
  // again has to start the read directly. This also lets the user retry a transcript that failed
  // to load.
  if (selectedSessionId_ != hit.sessionId) {
    setSelectedSessionId(hit.sessionId);
  } else {
    loadTranscript(hit.sessionId);
  }
}

void KnowledgeModel::setContentTab(ContentTab tab) { assign(contentTab_, tab); }
void KnowledgeModel::setShowNewProjectSheet(bool shown) { assign(showNewProjectSheet_, shown); }
void KnowledgeModel::setProjectPendingDelete(std::optional<KProject> project) {
  assign(projectPendingDelete_, std::move(project));
}
void KnowledgeModel::setActionError(std::optional<std::string> message) { assign(actionError_, std::move(message)); }
void KnowledgeModel::setUnprocessedRecordings(std::vector<UnprocessedRecording> recordings) {
  assign(unprocessedRecordings_, std::move(recordings));
}
void KnowledgeModel::setStoreNotice(std::optional<std::string> notice) { assign(storeNotice_, std::move(notice)); }

bool KnowledgeModel::showsNoSessions() const {
  return sessions_.empty() && !sessionsLoading_ && !listError_ && !storeNotice_;
}

bool KnowledgeModel::showsSessionsLoading() const { return sessions_.empty() && sessionsLoading_; }

bool KnowledgeModel::showsNoResults() const { return searchHits_.empty() && !isSearching_ && !listError_; }

std::vector<UnprocessedRecording> KnowledgeModel::shownUnprocessedRecordings() const {
  // With "all" selected there is no kind filter, so the fallback "meeting" lets the recordings
  // through, as does the meetings entry itself. "Dictations" yields "dictation" and hides them,
  // and a project hides them by the first test.
  if (projectFilter() || kindFilter().value_or("meeting") != "meeting") return {};
  return unprocessedRecordings_;
}

// A failure leaves the projects listed before in place and is reported as an action error, not in
// the session list's error line.
void KnowledgeModel::reloadProjects() {
  const auto generation = ++projectsGeneration_;
  service_.listProjects(guard_.guard([this, generation](platform::system::AsyncResult<std::vector<KProject>> projects) {
    if (generation != projectsGeneration_) return;  // read again since: dropped
    if (projects) return assign(projects_, std::move(*projects));
    // The notice above everything says it already, once.
    if (saidByTheNotice(projects.error().exception())) return;
    assign(actionError_, std::optional<std::string>("Couldn't load projects: " +
                                                    describe(projects.error().exception(), Access::read)));
  }));
}

// Empties the list at once, because the old rows belong to another selection; `refreshSessions` is
// the variant that keeps them until the answer comes.
void KnowledgeModel::reloadSessions() {
  assign(sessions_, {});
  assign(canLoadMore_, false);
  loadSessions(pageSize, true);
}

void KnowledgeModel::loadMoreSessions() {
  // The page being read comes first: the next one follows it.
  if (sessionsLoading_) return;
  loadSessions(pageSize, false);
}

void KnowledgeModel::refreshSessions() {
  // Reading a single page here would shrink a list the user has extended: with 120 sessions loaded
  // it asks for 120, with 10 it asks for 50.
  loadSessions(std::max(pageSize, static_cast<std::uint32_t>(sessions_.size())), true);
}

void KnowledgeModel::loadSessions(std::uint32_t count, bool replacing) {
  const auto generation = ++sessionsGeneration_;
  // The next page starts after the rows already held, so 50 loaded sessions give offset 50.
  const auto offset = replacing ? 0 : static_cast<std::uint32_t>(sessions_.size());
  assign(sessionsLoading_, true);
  service_.listSessions(
      kindFilter(), projectFilter(), count, offset,
      guard_.guard(
          [this, generation, count, replacing](platform::system::AsyncResult<std::vector<KSessionSummary>> page) {
            if (generation != sessionsGeneration_) return;  // superseded: dropped
            assign(sessionsLoading_, false);
            if (!page) {
              // When the notice already explains the failure, the error line is cleared rather
              // than left showing an older message. The sessions listed before stay either way.
              const bool said = saidByTheNotice(page.error().exception());
              assign(listError_, said ? std::nullopt
                                      : std::optional<std::string>("Couldn't load sessions: " +
                                                                   describe(page.error().exception(), Access::read)));
              assign(canLoadMore_, false);
              return;
            }
            // A full page is taken as a sign that more may follow. If exactly 50 sessions exist,
            // the first page still reports more, and the next comes back empty and settles it. The
            // size has to be read before the page is moved from below.
            const bool full = page->size() == count;
            if (replacing) {
              assign(sessions_, std::move(*page));
            } else if (!page->empty()) {
              // Works on a copy so that `assign` can compare it with the old list and notify once.
              auto more = sessions_;
              more.insert(more.end(), page->begin(), page->end());
              assign(sessions_, std::move(more));
            }
            assign(canLoadMore_, full);
            assign(listError_, {});
            takeFileNotices();
          }));
}

// Restarting the search goes through the debounce again, so several sessions stored in quick
// succession lead to one repeated search. The hits shown stay until its answer arrives.
void KnowledgeModel::sessionStored() {
  reloadProjects();
  refreshSessions();
  if (!trimmedWhitespace(searchText_).empty()) {
    cancelSearch();
    assign(isSearching_, true);
    startSearch();
  }
}

void KnowledgeModel::takeFileNotices() { filesNoticed(service_.takeFileNotices()); }

// Reached in two ways: from a finished listing, and from the handler registered with the service.
// Returning on an empty list matters because every successful listing comes through here, and
// without it each would also read the projects again.
void KnowledgeModel::filesNoticed(const std::vector<std::string>& notices) {
  if (notices.empty()) return;
  for (const auto& notice : notices) veskLog(notice);
  storeFollowedItsFile(notices);
  // The sessions were just read from the file that lies there now; its projects too.
  reloadProjects();
}

// Appends to what is already shown, one notice per line, so an earlier one is not lost before the
// user has seen it. It neither logs nor reloads; `filesNoticed` does both around it.
void KnowledgeModel::storeFollowedItsFile(const std::vector<std::string>& notices) {
  if (notices.empty()) return;
  std::string text = fileNotice_.value_or("");
  for (auto notice : notices) {
    // A sentence of its own here, where the log has it after a time stamp.
    if (!notice.empty() && notice[0] >= 'a' && notice[0] <= 'z') notice[0] = static_cast<char>(notice[0] - 'a' + 'A');
    text += (text.empty() ? "" : "\n") + notice;
  }
  assign(fileNotice_, std::optional(std::move(text)));
}

void KnowledgeModel::refreshAll() {
  // Brought forward again: what was said of the file has been seen.
  assign(fileNotice_, {});
  reloadProjects();
  // What the list shows stays until the store answers.
  refreshSessions();
  // Holds only the service, which outlives the model.
  service_.indexPending([](platform::system::AsyncResult<std::uint32_t> indexed) {
    if (!indexed) {
      veskLog("knowledge: background indexing failed (non-fatal): " + logDescription(indexed.error()));
    } else if (*indexed > 0) {
      veskLog("knowledge: indexed " + std::to_string(*indexed) + " pending session(s).");
    }
  });
}

// The change is counted before `start` hands it over, so its answer always finds it in
// `editsWaiting_`; an unsigned count lowered from zero would wrap round. Each call must be
// answered exactly once, or the count and the notice would no longer match what is waiting.
template <class T>
void KnowledgeModel::edit(std::function<void(KnowledgeCallback<T>)> start, std::string failure,
                          std::function<void(platform::system::AsyncResult<T>&)> applied) {
  // One timer serves a whole run of overlapping changes and is measured from the first. Later ones
  // only update the wording, and only if the notice is already up; before that, the timer will
  // read the current count when it fires.
  if (editsWaiting_++ == 0) {
    editWait_ = loop_.after(editNoticeDelay, guard_.guard([this] {
      editWait_.reset();
      sayEditsWaiting();
    }));
  } else if (editNotice_) {
    sayEditsWaiting();
  }
  start(guard_.guard([this, failure = std::move(failure),
                      applied = std::move(applied)](platform::system::AsyncResult<T> result) {
    // Comes before the result is looked at, so the waiting notice is corrected or removed before
    // the error or the applied change shows, and a refused change is counted as answered too.
    editAnswered();
    if (!result) {
      assign(actionError_, std::optional<std::string>(failure + describe(result.error().exception(), Access::write)));
      return;
    }
    applied(result);
  }));
}

void KnowledgeModel::sayEditsWaiting() {
  assign(editNotice_, std::optional<std::string>(editsWaiting_ == 1
                                                     ? "Saving your change: the history database has not taken it yet."
                                                     : "Saving your " + std::to_string(editsWaiting_) +
                                                           " changes: the history database has not taken them yet."));
}

// While other changes wait, the timer keeps running and a visible notice gets the new number. The
// last answer stops the timer, so changes taken within the delay never show a notice.
void KnowledgeModel::editAnswered() {
  if (--editsWaiting_ > 0) {
    if (editNotice_) sayEditsWaiting();
    return;
  }
  if (editWait_) editWait_->invalidate();
  editWait_.reset();
  assign(editNotice_, {});
}

// A blank name is ignored without a message, and a blank description is stored as absent rather
// than as empty text.
void KnowledgeModel::createProject(const std::string& name, const std::optional<std::string>& description) {
  const auto cleanName = trimmedWhitespace(name);
  if (cleanName.empty()) return;
  std::optional<std::string> cleanDescription;
  if (description && !trimmedWhitespace(*description).empty()) cleanDescription = trimmedWhitespace(*description);
  edit<std::int64_t>(
      [this, cleanName, cleanDescription](KnowledgeCallback<std::int64_t> done) {
        service_.createProject(cleanName, cleanDescription, std::move(done));
      },
      "Couldn't create the project: ",
      [this](platform::system::AsyncResult<std::int64_t>& id) {
        reloadProjects();
        // Selecting the new project clears the search and loads its sessions, so no separate
        // refresh is needed here.
        setSidebarSelection(SidebarItem::project(*id));
      });
}

void KnowledgeModel::deleteProject(const KProject& project) {
  // Only the id is kept, since the answer comes later and `project` is a reference that may be
  // gone by then.
  edit<void>([this, id = project.id](KnowledgeCallback<void> done) { service_.deleteProject(id, std::move(done)); },
             "Couldn't delete the project: ",
             [this, id = project.id](platform::system::AsyncResult<void>&) {
               // A list filtered by the deleted project has to move elsewhere, and changing the
               // selection reloads it. In any other scope the list keeps its place and is just
               // read again.
               if (sidebarSelection_ == SidebarItem::project(id)) {
                 setSidebarSelection(SidebarItem::all());
               } else {
                 refreshSessions();
               }
               reloadProjects();
               // The header holds its own copy of the project id, which reading the lists again
               // does not update.
               if (selectedHeader_ && selectedHeader_->projectId == id) {
                 auto header = *selectedHeader_;
                 header.projectId.reset();
                 assign(selectedHeader_, std::optional<SessionHeader>(header));
               }
             });
}

void KnowledgeModel::assignSelectedSession(std::optional<std::int64_t> projectId) {
  if (!selectedSessionId_) return;
  // Fixed now, because the user may select another session before the store answers. The header is
  // then changed only if it still describes this one.
  const auto sessionId = *selectedSessionId_;
  edit<void>([this, sessionId, projectId](
                 KnowledgeCallback<void> done) { service_.assignSession(sessionId, projectId, std::move(done)); },
             "Couldn't move the session: ",
             [this, sessionId, projectId](platform::system::AsyncResult<void>&) {
               if (selectedHeader_ && selectedHeader_->id == sessionId) {
                 auto header = *selectedHeader_;
                 header.projectId = projectId;
                 assign(selectedHeader_, std::optional<SessionHeader>(header));
               }
               reloadProjects();
               // In a project's list the moved session may no longer belong, so the rows are read
               // again rather than patched.
               refreshSessions();
             });
}

void KnowledgeModel::confirmProjectDelete() {
  // Works on a copy, as the pending project is cleared on the next line.
  if (auto project = projectPendingDelete_) deleteProject(*project);
  setProjectPendingDelete(std::nullopt);
}

void KnowledgeModel::copyTranscript(platform::app::Pasteboard& pasteboard) {
  if (!transcriptText_ || !selectedHeader_) return;
  pasteboard.setString(*transcriptText_);
  // Logs the session's id only, so the transcript's words stay out of the log.
  veskLog("knowledge: copied the transcript of session #" + std::to_string(selectedHeader_->id) + " to the clipboard.");
}

// Each message gets a fresh id, so the new list always differs from the old one and the views are
// told.
void KnowledgeModel::appendAskMessage(AskMessage::Role role, bool isError, std::string text,
                                      std::vector<KSearchHit> citations) {
  auto messages = askMessages_;
  messages.push_back({platform::system::makeUuidString(), role, isError, std::move(text), std::move(citations)});
  assign(askMessages_, std::move(messages));
}

// `askPending_` is raised before the search and has to be lowered on every way out: a failed
// search, no hits, and either ending of `answerQuestion`. A path that missed it would block all
// later questions.
void KnowledgeModel::sendQuestion(const std::string& question) {
  auto trimmed = trimmedWhitespace(question);
  if (trimmed.empty() || askPending_) return;
  appendAskMessage(AskMessage::Role::user, false, trimmed);
  assign(askPending_, true);
  // The scope's name is captured along with the question, so a reply that mentions it names the
  // scope that was searched even if the sidebar has changed since.
  service_.search(trimmed, projectFilter(), kindFilter(), askExcerptLimit,
                  guard_.guard([this, trimmed, scope = scopeDescription()](
                                   platform::system::AsyncResult<std::vector<KSearchHit>>&& hits) {
                    if (!hits) {
                      appendAskMessage(AskMessage::Role::assistant, true,
                                       "Couldn't search " + scope + ": " + describe(hits.error()));
                      assign(askPending_, false);
                    } else if (hits->empty()) {
                      appendAskMessage(AskMessage::Role::assistant, true,
                                       "No matching excerpts in " + scope +
                                           " — nothing to ground an answer in. Try rephrasing, or a broader scope.");
                      assign(askPending_, false);
                    } else {
                      answerQuestion(trimmed, std::move(*hits));
                    }
                  }));
}

void KnowledgeModel::answerQuestion(const std::string& question, std::vector<KSearchHit> hits) {
  // Read afresh, so that a changed setting applies to this question.
  auto engine = AskEngine::fromDefaults(preferences_, secrets_);
  // The address as the user reads it, without a password it may carry.
  auto address = urlWithoutCredentials(engine.urlString());
  // The worker gets its own engine, question and excerpts and touches no state of the model. The
  // address was read earlier because the engine is moved into the worker here.
  loop_.runAsync<AskEngine::Outcome>(
      [engine = std::move(engine), question, hits, cancellation = askCancellation_] {
        // In force for the length of the request, which is how the destructor's `cancel` reaches a
        // call that is waiting for the server.
        platform::net::CancellationScope scope(cancellation);
        return engine.answer(question, hits);
      },
      guard_.guard(
          [this, hits, address = std::move(address)](platform::system::AsyncResult<AskEngine::Outcome> outcome) {
            // There are two ways to fail: the worker threw, or it returned an outcome marked as
            // not answered, whose text is then the reason. The excerpts are attached as citations
            // only to a real answer.
            if (outcome && outcome->answered) {
              appendAskMessage(AskMessage::Role::assistant, false, outcome->text, hits);
            } else {
              const auto reason = outcome ? outcome->text : userFacingDescription(outcome.error());
              appendAskMessage(AskMessage::Role::assistant, true,
                               "Couldn't reach the model at " + address + " — " + reason + ".");
            }
            assign(askPending_, false);
          }));
}

}  // namespace vesk
