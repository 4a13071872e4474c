#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "apps/vesk-mcp/src/rpc/handler.hpp"
#include "apps/vesk-mcp/src/server/tool_args.hpp"
#include "vesk-core/src/ffi/VeskStore.hpp"

namespace vesk_mcp::server {

using rpc::RpcError;
using vesk_core::ffi::VeskStore;

// The hub-cache folder that the store's embedder fills with its model inside the models
// directory; its presence switches hybrid search on.
std::string embedding_model_folder();
// Why searches rank by keywords alone, worded for the answers and the log: no model folder
// under the models directory, or a model in it that did not load (`load_error`, the
// runtime's reason), which is `incomplete` while Vesk's download of it has not finished.
std::string model_not_cached(const std::filesystem::path& models_dir);
struct UnloadedModel {
  std::string reason;
  bool incomplete = false;
};
UnloadedModel unloaded_model(const std::filesystem::path& models_dir, const std::string& load_error);

// Given to every search when the model is not cached: "/dev/null" is no directory, so no
// model loads from under it and the store ranks by keywords alone.
inline constexpr std::string_view kDisabledModelDir = "/dev/null/vesk-embedding-model-disabled";

// A tool's answer: a tool result, or an error answer for the client.
using ToolOutcome = std::expected<Json, RpcError>;

// Told whether the cached embedding model loaded, or the runtime's reason why not: once
// when it first loads or first fails (a failed load is tried again by a later search, and
// a success after failures is told too). Called on the thread that loads it.
using ModelLoadReport = std::function<void(const std::expected<void, std::string>& loaded)>;

// The MCP server object: five read-only tools over the knowledge database, which it opens
// read-only on the first tool call that needs it (so it serves before the database exists).
class VeskService : public rpc::McpHandler {
 public:
  // Never fails; looks only at whether the model's cache folder is a directory. The store's
  // embedder only loads what is cached: a missing or incomplete model makes searches rank by
  // keywords alone, and nothing is ever downloaded. When the folder is there, `report` hears
  // how loading the model went, wherever it is loaded (the preparation or a search).
  VeskService(
      std::filesystem::path db_path, const std::filesystem::path& models_dir,
      vesk_core::knowledge::EmbeddingModelFactory factory = vesk_core::knowledge::cached_embedding_model_factory(),
      ModelLoadReport report = {});
  // Stops the preparation, if any, at its next step.
  ~VeskService() override;

  bool hybrid() const { return hybrid_; }
  // Why the searches rank by keywords alone, as far as is known: the model is not cached,
  // or its last load failed; none while it loads or has loaded.
  std::optional<std::string> keyword_only_reason() const;
  const std::string& model_dir() const { return model_dir_; }

  // The open store, opened now if it is not yet; the database is opened once per process.
  std::expected<std::shared_ptr<VeskStore>, RpcError> store();

  // Makes ready, on two threads of its own, what a first search needs: each opens the
  // store, then one loads the embedding model and the other fills the in-memory copy of
  // the vectors one short step at a time (either alone takes about as long as a client
  // waits before its first search), so that the first search costs about what a later
  // one does. Returns at once; never delays an answer beyond one step: tool calls
  // meanwhile use the store as it is. Does nothing when the database is missing or the
  // model is not cached (keyword-only). Called once, after the handshake.
  void prepare_in_background();
  // Stops the copy at its next step and waits for both threads (at shutdown; a model
  // being loaded is waited for).
  void stop_preparing();

  const rpc::ServerInfo& server_info() const override;
  Json tool_list() const override;
  ToolOutcome call_tool(std::string_view name, const Json& arguments) override;

  // The tools.
  ToolOutcome list_projects();
  ToolOutcome list_sessions(const ListSessionsParams& params);
  ToolOutcome get_transcript(const GetTranscriptParams& params);
  ToolOutcome recent_meetings(const RecentMeetingsParams& params);
  ToolOutcome search_knowledge(const SearchParams& params);

  // The project filter: none, or the id of the project whose name matches (ASCII letters
  // compared without case); an unknown name is refused with a tool result.
  std::expected<std::optional<std::int64_t>, Json> resolve_project(VeskStore& store,
                                                                   const std::optional<std::string>& name);

 private:
  struct ToolRoute {
    Json definition;
    std::function<ToolOutcome(VeskService&, const Json& arguments)> run;
  };

  template <class Params>
  void add_tool(std::string_view name, std::string_view description, ToolOutcome (VeskService::*tool)(const Params&));
  void add_tool(std::string_view name, std::string_view description, ToolOutcome (VeskService::*tool)());

  std::filesystem::path db_path_;
  std::string model_dir_;
  bool hybrid_;
  mutable std::mutex model_mutex_;
  std::optional<std::string> keyword_only_;  // guarded by model_mutex_
  vesk_core::knowledge::EmbeddingModelFactory factory_;
  std::map<std::string, ToolRoute, std::less<>> tool_routes_;
  std::mutex store_mutex_;
  std::shared_ptr<VeskStore> opened_store_;  // guarded by store_mutex_
  std::atomic<bool> stop_preparing_ = false;
  std::thread preparing_model_;
  std::thread preparing_vectors_;
};

}  // namespace vesk_mcp::server
