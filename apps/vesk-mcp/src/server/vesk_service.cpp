#include "apps/vesk-mcp/src/server/vesk_service.hpp"

#include <sys/stat.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "apps/vesk-mcp/src/server/tool_result.hpp"
#include "apps/vesk-mcp/src/text.hpp"
#include "vesk-core/src/knowledge/embedding/CachedSnapshot.hpp"
#include "vesk-core/src/knowledge/embedding/ModelCatalogue.hpp"

namespace vesk_mcp::server {
namespace fs = std::filesystem;
namespace {

const rpc::ServerInfo& vesk_server_info() {
  static const rpc::ServerInfo info{
      "vesk", "0.1.0", "2025-11-25", Json{{"tools", Json::object()}},
      "Search and read the user's local Vesk meeting transcripts and dictations. Everything is on-device and "
      "read-only. Start with search_knowledge for topical questions; every hit carries a session_id you can pass to "
      "get_transcript for the full speaker-attributed transcript. Browse with list_projects, list_sessions "
      "(pageable, filterable by kind/project), and recent_meetings."};
  return info;
}

Json tool_definition(std::string_view name, std::string_view description, Json schema) {
  return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// `factory`, telling `told` how each load went, and `report` the first success and the
// first failure: the model is made once per store, and only a failed load is tried again.
vesk_core::knowledge::EmbeddingModelFactory reporting(vesk_core::knowledge::EmbeddingModelFactory factory,
                                                      std::function<void(const std::expected<void, std::string>&)> told,
                                                      ModelLoadReport report) {
  struct Told {
    std::mutex mutex;
    bool failure = false;
    bool success = false;
  };
  auto once = std::make_shared<Told>();
  return [factory = std::move(factory), told = std::move(told), report = std::move(report),
          once](const std::string& cache_dir) {
    auto made = factory(cache_dir);
    const std::expected<void, std::string> loaded =
        made ? std::expected<void, std::string>() : std::unexpected(made.error());
    told(loaded);
    std::lock_guard lock(once->mutex);
    if (!report) return made;
    if (made && !std::exchange(once->success, true)) report(loaded);
    if (!made && !once->success && !std::exchange(once->failure, true)) report(loaded);
    return made;
  };
}

}  // namespace

std::string embedding_model_folder() { return vesk_core::knowledge::embedding::bge_small_en_v15().cache_folder_name(); }

std::string model_not_cached(const fs::path& models_dir) {
  return "embedding model not found under " + path_text(models_dir);
}

UnloadedModel unloaded_model(const fs::path& models_dir, const std::string& load_error) {
  namespace embedding = vesk_core::knowledge::embedding;
  const std::string folder = path_text(models_dir / embedding_model_folder());
  // Only Vesk's download fills the folder: what is not whole there is a download cut short.
  if (!embedding::find_cached_snapshot(models_dir, embedding::bge_small_en_v15())) {
    return {"embedding model in " + folder + " is incomplete (its download has not finished)", true};
  }
  return {"embedding model cached at " + folder + " could not be loaded (" + load_error + ")", false};
}

VeskService::VeskService(fs::path db_path, const fs::path& models_dir,
                         vesk_core::knowledge::EmbeddingModelFactory factory, ModelLoadReport report)
    : db_path_(std::move(db_path)), factory_(std::move(factory)) {
  std::error_code ec;
  hybrid_ = fs::is_directory(models_dir / embedding_model_folder(), ec);
  model_dir_ = hybrid_ ? path_text(models_dir) : std::string(kDisabledModelDir);
  if (!hybrid_) keyword_only_ = model_not_cached(models_dir);
  if (hybrid_ && factory_) {
    auto told = [this, models_dir](const std::expected<void, std::string>& loaded) {
      std::lock_guard lock(model_mutex_);
      keyword_only_.reset();
      if (!loaded) keyword_only_ = unloaded_model(models_dir, loaded.error()).reason;
    };
    factory_ = reporting(std::move(factory_), std::move(told), std::move(report));
  }

  add_tool(
      "search_knowledge",
      "Search the user's local Vesk knowledge base of meeting transcripts and dictated notes. Hybrid keyword + "
      "semantic search; returns ranked snippets with the session id, title, date, timestamp, and speaker so you can "
      "follow up with get_transcript for full context.",
      &VeskService::search_knowledge);
  add_tool("list_projects",
           "List the user's Vesk projects (named collections of meetings and dictations) with their descriptions and "
           "session counts. Project names can be used as the `project` filter in search_knowledge and list_sessions.",
           &VeskService::list_projects);
  add_tool("list_sessions",
           "Browse the user's Vesk sessions (meetings and dictations) newest first, with titles, dates, ids, and short "
           "previews. Supports paging via limit and offset, and filtering by kind and/or project name.",
           &VeskService::list_sessions);
  add_tool("get_transcript",
           "Read the full transcript of one Vesk session by session_id. Meetings are speaker-attributed ('[mm:ss] "
           "Speaker: text' per line); dictations are '[mm:ss] text'. Very long transcripts are middle-truncated at "
           "max_chars with an explicit omission marker.",
           &VeskService::get_transcript);
  add_tool("recent_meetings",
           "List the user's most recent Vesk meetings, newest first, with titles, start/end times, segment and "
           "speaker counts, and session ids for use with get_transcript.",
           &VeskService::recent_meetings);
}

template <class Params>
void VeskService::add_tool(std::string_view name, std::string_view description,
                           ToolOutcome (VeskService::*tool)(const Params&)) {
  tool_routes_.insert_or_assign(std::string(name),
                                ToolRoute{tool_definition(name, description, input_schema<Params>()),
                                          [tool](VeskService& service, const Json& arguments) -> ToolOutcome {
                                            // Unreadable arguments are the model's mistake to correct, so they come
                                            // back as a tool result the model reads, not as a protocol error the client
                                            // swallows.
                                            auto params = read_arguments<Params>(arguments);
                                            if (!params) return text_error(params.error());
                                            return (service.*tool)(*params);
                                          }});
}

void VeskService::add_tool(std::string_view name, std::string_view description, ToolOutcome (VeskService::*tool)()) {
  tool_routes_.insert_or_assign(std::string(name),
                                ToolRoute{tool_definition(name, description, empty_input_schema()),
                                          [tool](VeskService& service, const Json&) { return (service.*tool)(); }});
}

std::expected<std::shared_ptr<VeskStore>, RpcError> VeskService::store() {
  std::lock_guard lock(store_mutex_);
  if (opened_store_) return opened_store_;
  struct stat info {};
  if (::stat(db_path_.c_str(), &info) != 0) {
    return std::unexpected(
        RpcError{rpc::kInternalError,
                 "Vesk doesn't appear to be set up — is the app installed and has it run once? (expected "
                 "database at " +
                     path_text(db_path_) + ")"});
  }
  // The folder that holds the database is what a user shares with a sandbox, and so what
  // they may pass: the answer names the file inside it that works.
  if (S_ISDIR(info.st_mode)) {
    return std::unexpected(RpcError{rpc::kInternalError, "the Vesk database path " + path_text(db_path_) +
                                                             " is a folder: pass the database file inside it "
                                                             "instead (--db " +
                                                             path_text(db_path_ / "vesk.sqlite") + ")"});
  }
  auto opened = VeskStore::open_read_only(path_text(db_path_), factory_);
  if (!opened) {
    return std::unexpected(RpcError{rpc::kInternalError, "could not open the Vesk database at " + path_text(db_path_) +
                                                             ": " + opened.error().message});
  }
  opened_store_ = std::move(*opened);
  return opened_store_;
}

VeskService::~VeskService() { stop_preparing(); }

std::optional<std::string> VeskService::keyword_only_reason() const {
  std::lock_guard lock(model_mutex_);
  return keyword_only_;
}

void VeskService::prepare_in_background() {
  // Keyword-only searches need neither the model nor the vectors: nothing is loaded then.
  if (preparing_model_.joinable() || preparing_vectors_.joinable() || !hybrid_) return;
  struct stat info {};
  if (::stat(db_path_.c_str(), &info) != 0) return;
  // The store is opened on the preparing threads, never on the caller's: whatever an open
  // meets, the connection's end is never held up by it.
  auto load_model = [this] {
    if (auto opened = store()) (*opened)->prepare_embedder(model_dir_);
  };
  auto copy_vectors = [this] {
    auto opened = store();
    if (!opened) return;
    // One storage chunk of the vector table a step, about 1.5 MB: a tool call waits for
    // the connection a few milliseconds at most. The step count is bounded too, should
    // the app's writes keep the copy from ever being whole.
    constexpr std::size_t kChunksPerStep = 1;
    constexpr int kMaxSteps = 16384;
    for (int step = 0; step < kMaxSteps && !stop_preparing_.load(); ++step) {
      auto done = (*opened)->prepare_vectors(kChunksPerStep);
      if (!done || *done) return;
    }
  };
  // Without threads to be had (a process limit) the first search prepares what it needs.
  try {
    preparing_model_ = std::thread(load_model);
    preparing_vectors_ = std::thread(copy_vectors);
  } catch (const std::system_error&) {
  }
}

void VeskService::stop_preparing() {
  stop_preparing_ = true;
  if (preparing_vectors_.joinable()) preparing_vectors_.join();
  if (preparing_model_.joinable()) preparing_model_.join();
}

const rpc::ServerInfo& VeskService::server_info() const { return vesk_server_info(); }

Json VeskService::tool_list() const {
  // The routes are kept by name, so this is already the byte order of the names.
  Json tools = Json::array();
  for (const auto& [name, route] : tool_routes_) tools.push_back(route.definition);
  return tools;
}

ToolOutcome VeskService::call_tool(std::string_view name, const Json& arguments) {
  const auto route = tool_routes_.find(name);
  if (route == tool_routes_.end()) return std::unexpected(RpcError{rpc::kInvalidParams, "tool not found"});
  static const Json kNoArguments = Json::object();
  ToolOutcome outcome = route->second.run(*this, arguments.is_null() ? kNoArguments : arguments);
  // An answer read from the file as it lies, while Vesk may hold newer pages where this
  // reader cannot see them, says so.
  std::shared_ptr<VeskStore> opened;
  if (outcome) {
    std::lock_guard lock(store_mutex_);
    opened = opened_store_;
  }
  if (opened) {
    if (const auto unseen = opened->unseen_changes()) {
      auto& text = (*outcome)["content"][0]["text"];
      text = text.get<std::string>() + "\n\nNote: " + *unseen;
    }
  }
  return outcome;
}

}  // namespace vesk_mcp::server
