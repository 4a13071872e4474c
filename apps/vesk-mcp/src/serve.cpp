#include "apps/vesk-mcp/src/serve.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "apps/common/VeskPaths.hpp"
#include "apps/vesk-mcp/src/diagnostic.hpp"
#include "apps/vesk-mcp/src/rpc/connection.hpp"
#include "apps/vesk-mcp/src/server/vesk_service.hpp"
#include "apps/vesk-mcp/src/text.hpp"
#include "platform/system/ExitDeadline.hpp"

namespace vesk_mcp {
namespace fs = std::filesystem;
namespace {

// How long the end waits for the work still running after the input has ended (past the
// connection's own drain period).
constexpr std::chrono::seconds kEndGrace{10};

}  // namespace

std::expected<void, Error> serve(const ServeArgs& args) {
  // The application's files under HOME, taken as raw bytes; without HOME the paths stay
  // relative to the working directory.
  const auto paths = vesk::VeskPaths::standard();
  const fs::path db_path = args.db.value_or(paths.store);
  const fs::path models_dir = args.models.value_or(paths.models);
  // Hybrid search is announced once the model has loaded (right after the handshake, when
  // the database is there, or at the first search): a cache folder alone may hold no
  // model that loads.
  const std::string model_folder = path_text(models_dir / server::embedding_model_folder());
  auto service = std::make_shared<server::VeskService>(
      db_path, models_dir, vesk_core::knowledge::cached_embedding_model_factory(),
      [model_folder, models_dir](const std::expected<void, std::string>& loaded) {
        if (loaded) return diagnostic("hybrid search enabled (embedding model cached at " + model_folder + ")");
        const auto unloaded = server::unloaded_model(models_dir, loaded.error());
        diagnostic(unloaded.reason + " — search runs keyword-only" +
                   (unloaded.incomplete ? "; hybrid search comes back once Vesk has finished the download, which it "
                                          "tries again a few seconds after it starts and after each dictation"
                                        : ""));
      });

  diagnostic("serving over stdio, db = " + path_text(db_path));
  if (!service->hybrid()) {
    diagnostic(server::model_not_cached(models_dir) +
               " — search runs keyword-only (open the Vesk app once to download the model)");
  }
  struct stat info {};
  if (::stat(db_path.c_str(), &info) != 0) {
    diagnostic("warning: no database at " + path_text(db_path) + " — tools will error until the Vesk app has run once");
  }

  // Armed once the input has ended: the process ends then, whatever still runs.
  std::optional<platform::system::ExitDeadline> deadline;
  std::expected<rpc::Ended, rpc::TaskError> ended;
  {
    auto running = rpc::serve(service, STDIN_FILENO, STDOUT_FILENO, rpc::CancellationToken{});
    if (!running) {
      diagnostic("failed to start: " + running.error().text);
      return std::unexpected(Error{running.error().text, {}});
    }
    // The client's first search comes a while after initialize: the store gets ready for it
    // meanwhile.
    service->prepare_in_background();
    ended = running->wait();
    // A store call or a model load cannot be interrupted, and one that never returns (a
    // file that blocks every read) must not keep the process from ending once its client
    // has gone. Without a thread for the deadline (a process limit), the end waits as
    // before.
    try {
      deadline.emplace(kEndGrace, [] {
        diagnostic("work still running " + std::to_string(kEndGrace.count()) +
                   " s after the input ended was cut short");
      });
    } catch (const std::system_error&) {
    }
    service->stop_preparing();
    // Going out of scope, the running service joins its threads: a tool call still running
    // after the drain period is waited for, its answer dropped.
  }
  if (!ended) return std::unexpected(Error{ended.error().text, {}});
  return {};
}

}  // namespace vesk_mcp
