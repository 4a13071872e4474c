// The five tools: each reads through the read-only store and answers one plain text
// written for a language model.
#include <algorithm>
#include <cstdio>

#include "apps/vesk-mcp/src/server/tool_result.hpp"
#include "apps/vesk-mcp/src/server/vesk_service.hpp"
#include "apps/vesk-mcp/src/text.hpp"
#include "vesk-core/src/knowledge/search_ranking.hpp"
#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_mcp::server {
namespace {

// An absent limit takes the fallback, and one out of range is moved to the nearest bound: with
// most = 200, 0 gives 1 and 500 gives 200. most must be at least 1, or std::clamp is undefined.
std::uint32_t clamp_limit(const std::optional<std::uint32_t>& limit, std::uint32_t fallback, std::uint32_t most) {
  return std::clamp<std::uint32_t>(limit.value_or(fallback), 1, most);
}

// For failures of the store, which end the call as a protocol error. Mistakes the model can
// correct go through text_error instead and come back as a tool result.
std::unexpected<RpcError> internal_error(std::string_view what, const vesk_core::ffi::VeskError& error) {
  return std::unexpected(RpcError{rpc::kInternalError, std::string(what) + ": " + error.message});
}

constexpr std::string_view kNothingStored = "nothing is stored in the Vesk database yet";

// Whether the database holds any session at all.
vesk_core::ffi::VeskResult<bool> has_sessions(VeskStore& store) {
  // One row without filters is enough to tell. A failed read is passed on, so that it is not
  // mistaken for an empty database.
  auto first = store.list_sessions(std::nullopt, std::nullopt, 1, 0);
  if (!first) return std::unexpected(first.error());
  return !first->empty();
}

// Only an absent title is replaced; an empty one is shown as it is.
std::string title_or_untitled(const std::optional<std::string>& title) { return title.value_or("(untitled)"); }

// Why a query is not searched: a NUL character, or more than the bounds that keep one
// search from holding the store for long.
std::optional<std::string> query_refusal(std::string_view query) {
  using namespace vesk_core::knowledge;
  if (query.find('\0') != std::string_view::npos) return std::string(kNulQueryMessage);
  const auto bounds = " — search_knowledge takes at most " + std::to_string(kMaxQueryWords) + " words and " +
                      std::to_string(kMaxQueryBytes) + " bytes; keep the words that matter";
  // The byte check comes before the word count, so words are counted only in a text of bounded
  // size.
  if (query.size() > kMaxQueryBytes) return "query too long: " + std::to_string(query.size()) + " bytes" + bounds;
  if (const size_t words = index_word_count(query); words > kMaxQueryWords)
    return "query too long: " + std::to_string(words) + " words" + bounds;
  return std::nullopt;
}

// "mm:ss" with at least two digits each; minutes are not capped.
std::string clock_time(std::int64_t ms) {
  // 48 bytes hold any two 64-bit numbers with the colon and the ending NUL. 3725000 ms gives 62
  // minutes and 5 seconds, written "62:05".
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(ms / 60000),
                static_cast<long long>((ms / 1000) % 60));
  return text;
}

}  // namespace

// Success with nullopt means no filter, as in validate_kind, and the error is likewise a finished
// tool result. A name that matches nothing is answered with the names that exist, so the model can
// pick one and call again.
std::expected<std::optional<std::int64_t>, Json> VeskService::resolve_project(VeskStore& store,
                                                                              const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  auto projects = store.list_projects();
  // A store failure is a tool result here too, unlike in list_projects, because the error type of
  // this method is Json.
  if (!projects) return std::unexpected(text_error("could not list projects: " + projects.error().message));
  const std::string wanted = ascii_lower(vesk_core::knowledge::trim_white_space(*name));
  for (const auto& project : *projects) {
    // The first match wins if two names differ only in case.
    if (ascii_lower(project.name) == wanted) return project.id;
  }
  // Handled apart, since the list of available projects would be blank.
  if (projects->empty())
    return std::unexpected(text_error("no project named \"" + *name + "\" — no projects exist yet"));
  std::string names;
  for (const auto& project : *projects) {
    if (!names.empty()) names += ", ";
    names += project.name;
  }
  return std::unexpected(text_error("no project named \"" + *name + "\" — available projects: " + names));
}

ToolOutcome VeskService::list_projects() {
  auto opened = store();
  // A failed open is not remembered: store() keeps only a success, so the next call tries again.
  if (!opened) return std::unexpected(opened.error());
  auto projects = (*opened)->list_projects();
  if (!projects) return internal_error("could not list projects", projects.error());
  if (projects->empty()) {
    // No projects can mean an empty database or sessions that belong to none, and the advice
    // differs, so one more read decides.
    auto any = has_sessions(**opened);
    if (!any) return internal_error("could not list projects", any.error());
    if (!*any) return text_ok("No projects yet — " + std::string(kNothingStored) + ".");
    return text_ok(
        "No projects yet — sessions exist unassigned; use list_sessions or search_knowledge without a "
        "project filter.");
  }
  std::string text = std::to_string(projects->size()) + " project(s):\n";
  for (const auto& project : *projects) {
    // A project with a description reads "- Atlas — Launch plan (3 session(s), project id 7)";
    // without one, the dash and the text are left out.
    text += "- " + project.name + (project.description ? " — " + *project.description : "") + " (" +
            std::to_string(project.session_count) + " session(s), project id " + std::to_string(project.id) + ")\n";
  }
  return text_ok(std::move(text));
}

ToolOutcome VeskService::list_sessions(const ListSessionsParams& params) {
  auto opened = store();
  if (!opened) return std::unexpected(opened.error());
  // The reference is good for the whole call because opened holds a share of the store.
  VeskStore& db = **opened;
  auto kind = validate_kind(params.kind);
  // The error is already an answer, so it is returned as a tool result and not wrapped in
  // unexpected. Checking kind first spares a project lookup for a call that would be refused
  // anyway.
  if (!kind) return kind.error();
  auto project_id = resolve_project(db, params.project);
  if (!project_id) return project_id.error();
  const std::uint32_t limit = clamp_limit(params.limit, 20, 200);
  // The offset has no upper bound; one past the end gives the empty page handled below.
  const std::uint32_t offset = params.offset.value_or(0);

  auto sessions = db.list_sessions(*kind, *project_id, limit, offset);
  if (!sessions) return internal_error("could not list sessions", sessions.error());
  // Must come before the general empty case: a caller paging through 45 sessions who asks for
  // offset 60 should learn that the list has ended, not that nothing is stored.
  if (sessions->empty() && offset > 0) {
    return text_ok("No sessions at offset " + std::to_string(offset) + " — the list is exhausted.");
  }
  if (sessions->empty())
    return text_ok("No sessions match — the Vesk database has nothing stored for this filter yet.");
  // The count is that of this page, not of every session that matches.
  std::string text = std::to_string(sessions->size()) + " session(s) (offset " + std::to_string(offset) + "):\n";
  for (const auto& session : *sessions) {
    text += "- session_id " + std::to_string(session.id) + " · " + session.kind + " · " + session.started_at + " · " +
            title_or_untitled(session.title) + "\n";
    // Speakers are counted for meetings only; a dictation's line leaves them out.
    text += "  " + std::to_string(session.segment_count) + " segment(s)" +
            (session.kind == "meeting" ? ", " + std::to_string(session.speaker_count) + " speaker(s)" : "") + " — \"" +
            session.preview + "\"\n";
  }
  text += "\nUse get_transcript with a session_id to read one in full.";
  return text_ok(std::move(text));
}

ToolOutcome VeskService::get_transcript(const GetTranscriptParams& params) {
  auto opened = store();
  if (!opened) return std::unexpected(opened.error());
  auto transcript = (*opened)->session_transcript(params.session_id);
  if (!transcript) return internal_error("could not load transcript", transcript.error());
  // An unknown id and a session without text look the same here, hence "may not exist".
  if (transcript->empty()) {
    return text_error(
        "no transcript for session_id " + std::to_string(params.session_id) +
        " — the id may not exist (find valid ids via list_sessions, recent_meetings, or search_knowledge)");
  }
  // An explicit 50 is raised to 200. The 64-bit type matters below, where three times a large
  // 32-bit max_chars would overflow 32 bits.
  const std::uint64_t budget = params.max_chars ? std::max<std::uint64_t>(*params.max_chars, 200) : 24000;
  // The budget is in code points, not bytes, so accented or non-Latin text gets the same
  // allowance.
  const std::uint64_t count = vesk_core::knowledge::code_point_count(*transcript);
  if (count <= budget) return text_ok(std::move(*transcript));
  // Three fifths go to the start and the rest to the end. With the default 24000 that is 14400 and
  // 9600; taking the tail by subtraction makes the two add up to the budget whatever the rounding.
  const std::uint64_t head = 3 * budget / 5;
  const std::uint64_t tail = budget - head;
  const std::string_view text = *transcript;
  // scalar_offset turns a code point index into a byte position, so neither cut splits a UTF-8
  // character. Of 30000 characters with a budget of 24000, the tail starts at 30000 - 9600 =
  // 20400, and the marker reports 6000 omitted. The marker itself comes on top of the budget.
  return text_ok(std::string(text.substr(0, scalar_offset(text, head))) + "\n\n[… " + std::to_string(count - budget) +
                 " characters omitted from the middle of this transcript — call get_transcript again with a larger "
                 "max_chars for the full text …]\n\n" +
                 std::string(text.substr(scalar_offset(text, count - tail))));
}

ToolOutcome VeskService::recent_meetings(const RecentMeetingsParams& params) {
  auto opened = store();
  if (!opened) return std::unexpected(opened.error());
  auto meetings = (*opened)->recent_meetings(clamp_limit(params.limit, 5, 100));
  if (!meetings) return internal_error("could not list meetings", meetings.error());
  // As in list_projects, a second read tells an empty database from one that holds sessions but no
  // meetings.
  if (meetings->empty()) {
    auto any = has_sessions(**opened);
    if (!any) return internal_error("could not list meetings", any.error());
    if (!*any) return text_ok("No meetings recorded yet — " + std::string(kNothingStored) + ".");
    return text_ok("No meetings recorded yet — Vesk has only dictations so far (see list_sessions).");
  }
  std::string text = std::to_string(meetings->size()) + " meeting(s), newest first:\n";
  for (const auto& meeting : *meetings) {
    // The end time is optional, and the line leaves it out when there is none.
    text += "- session_id " + std::to_string(meeting.id) + " · " + title_or_untitled(meeting.title) + " · started " +
            meeting.started_at + (meeting.ended_at ? ", ended " + *meeting.ended_at : "") + " · " +
            std::to_string(meeting.segment_count) + " segment(s), " + std::to_string(meeting.speaker_count) +
            " speaker(s)\n";
  }
  text += "\nUse get_transcript with a session_id to read one in full.";
  return text_ok(std::move(text));
}

ToolOutcome VeskService::search_knowledge(const SearchParams& params) {
  auto opened = store();
  if (!opened) return std::unexpected(opened.error());
  std::shared_ptr<VeskStore> db = *opened;
  auto kind = validate_kind(params.kind);
  if (!kind) return kind.error();
  auto project_id = resolve_project(*db, params.project);
  if (!project_id) return project_id.error();
  const std::uint32_t limit = clamp_limit(params.limit, 8, 25);
  // Trimming comes before the checks, so blanks around the query neither pass for content nor
  // count towards its size.
  const std::string query(vesk_core::knowledge::trim_white_space(params.query));
  if (query.empty()) return text_error("query must not be empty");
  if (auto refusal = query_refusal(query)) return text_error(std::move(*refusal));

  // Each request already runs on a thread of its own, so the search blocks only this call.
  vesk_core::ffi::VeskResult<std::vector<vesk_core::ffi::SearchHit>> hits;
  try {
    // model_dir_ was settled in the constructor: the models folder, or kDisabledModelDir when the
    // model's folder was not there.
    hits = db->search(query, *project_id, *kind, limit, model_dir_);
  } catch (const std::exception& e) {
    // An exception becomes an error for this one call, just as a failure returned by the store
    // does below.
    return std::unexpected(RpcError{rpc::kInternalError, std::string("search task failed: ") + e.what()});
  }
  if (!hits) return internal_error("search failed", hits.error());
  // Clients show the answer, never the server's standard error: a search that could not
  // compare meanings says so where a question in plain words finds little.
  std::string keyword_only;
  // Asked after the search on purpose: the search may be what first loads the model, and a failed
  // load sets the reason. Asked earlier, the answer could miss it.
  if (const auto reason = keyword_only_reason()) {
    keyword_only = "\n\nNote: this search matched keywords only (" + *reason +
                   "), so it finds the passages that hold the query's words, not those that only mean the same: "
                   "search for words the notes would contain (a name, a topic, a phrase).";
  }
  // The note matters most here, since a query in plain words may find nothing by keywords alone.
  if (hits->empty()) {
    return text_ok("No results for \"" + query +
                   "\". Try broader terms, or browse with list_sessions / recent_meetings." + keyword_only);
  }
  std::string text;
  // Hits keep the order the store gave them and are numbered from 1.
  for (std::size_t n = 0; n < hits->size(); ++n) {
    const auto& hit = (*hits)[n];
    text += "[" + std::to_string(n + 1) + "] " + title_or_untitled(hit.title) + " (" + hit.kind + ", " +
            hit.started_at + ") — session_id " + std::to_string(hit.session_id) + "\n";
    // A hit at 75000 ms starts with "[01:15]"; the speaker and colon appear only when the hit has
    // a speaker.
    text += "    [" + clock_time(hit.t_start_ms) + "]" + (hit.speaker ? " " + *hit.speaker + ":" : "") + " " +
            hit.snippet + "\n";
  }
  text += "\nUse get_transcript with a session_id for the full speaker-attributed transcript." + keyword_only;
  return text_ok(std::move(text));
}

}  // namespace vesk_mcp::server
