#include "apps/vesk-mcp/src/rpc/connection.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <list>
#include <mutex>
#include <system_error>
#include <utility>

#include "apps/vesk-mcp/src/diagnostic.hpp"
#include "apps/vesk-mcp/src/rpc/message.hpp"
#include "apps/vesk-mcp/src/rpc/request_pool.hpp"

namespace vesk_mcp::rpc {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStatelessVersion = "2026-07-28";
constexpr std::string_view kMetaVersion = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kMetaCapabilities = "io.modelcontextprotocol/clientCapabilities";

// Lines from a file descriptor; polls so that a cancelled connection stops reading without
// waiting for input. A line longer than kMaxLineBytes (its line ending not counted) is let
// go as it arrives: what the refusal needs of it is kept in `oversized()`, and it holds no
// more memory than the limit and one read.
class LineReader {
 public:
  enum class Status { line, oversized, ended, cancelled };

  explicit LineReader(int fd) : fd_(fd) {}

  Status next(std::string& line, const CancellationToken& token) {
    while (true) {
      if (token.is_cancelled()) return Status::cancelled;
      const std::size_t feed = buffer_.find('\n', scanned_);
      if (feed != std::string::npos) {
        const bool oversized = dropping_ || without_ending(feed) - start_ > kMaxLineBytes;
        if (oversized) {
          drop(std::string_view(buffer_).substr(start_, feed - start_));
        } else {
          line.assign(buffer_, start_, feed - start_);
        }
        start_ = scanned_ = feed + 1;
        if (start_ > buffer_.size() / 2) {
          buffer_.erase(0, start_);
          start_ = scanned_ = 0;
        }
        dropping_ = false;
        return oversized ? Status::oversized : Status::line;
      }
      scanned_ = buffer_.size();
      // Its last byte may be the carriage return of a line ending still to come.
      if (dropping_ || without_ending(buffer_.size()) - start_ > kMaxLineBytes) {
        drop(std::string_view(buffer_).substr(start_));
        buffer_.clear();
        start_ = scanned_ = 0;
      }
      if (ended_) {
        // A last line without a line feed still counts.
        if (dropping_) {
          dropping_ = false;
          return Status::oversized;
        }
        if (start_ == buffer_.size()) return Status::ended;
        line.assign(buffer_, start_);
        buffer_.clear();
        start_ = scanned_ = 0;
        return Status::line;
      }
      pollfd ready{fd_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, 100);
      if (polled < 0 && errno != EINTR) ended_ = true;
      if (polled <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        ended_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The line that the last `oversized` status let go.
  const RequestIdScan& oversized() const { return oversized_; }

 private:
  // Where the line that ends before `end` ends without the carriage return of a CRLF.
  std::size_t without_ending(std::size_t end) const { return end > start_ && buffer_[end - 1] == '\r' ? end - 1 : end; }

  void drop(std::string_view part) {
    if (!dropping_) oversized_ = RequestIdScan();
    dropping_ = true;
    oversized_.feed(part);
  }

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;
  bool ended_ = false;
  bool dropping_ = false;  // the line being read has passed the limit
  RequestIdScan oversized_;
};

// How long requests in progress may go on once the input has ended, and how long an answer
// may then wait for room in the output before the client is taken to be gone.
constexpr auto kClosedDrainPeriod = 5s;
constexpr auto kCancelledDrainPeriod = 2s;

// One message per line, a whole line at a time. Writing waits while the output is full, the
// client's to read, but not for good: once the client has hung up its end of the input and
// the output has taken nothing for kClosedDrainPeriod, the client is taken to be gone (it
// died with the pipe full, or whoever holds the pipe never reads it) and every answer from
// then on is dropped. Reading then goes on to the end of the input, so the program ends as it
// does when its input ends.
class MessageWriter {
 public:
  MessageWriter(int fd, int input_fd) : fd_(fd), input_fd_(input_fd) {}

  std::error_code write(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    auto stalled_since = std::chrono::steady_clock::now();
    for (std::size_t written = 0; written < line.size();) {
      // Never more than the output is known to take without blocking: the descriptor is the
      // client's, and left blocking.
      pollfd ready[2] = {{fd_, POLLOUT, 0}, {input_ended_ ? -1 : input_fd_, POLLRDHUP, 0}};
      const int polled = ::poll(ready, 2, 100);
      if (polled < 0 && errno != EINTR) return {errno, std::system_category()};
      const auto now = std::chrono::steady_clock::now();
      if (ready[1].revents != 0 && !input_ended_) {
        input_ended_ = true;
        stalled_since = now;
      }
      if (!(ready[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
        // Closed meanwhile, or the client gone: this answer and all later ones are dropped.
        if (closed_ || (input_ended_ && now - stalled_since >= kClosedDrainPeriod)) {
          if (!closed_) {
            diagnostic("the client hung up its input and read no answer for " +
                       std::to_string(std::chrono::seconds(kClosedDrainPeriod).count()) +
                       " s: the answers still to come are dropped");
          }
          closed_ = true;
          return std::make_error_code(std::errc::timed_out);
        }
        continue;
      }
      const ssize_t n = ::write(fd_, line.data() + written, std::min<std::size_t>(line.size() - written, PIPE_BUF));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return {errno, std::system_category()};
      written += static_cast<std::size_t>(n);
      stalled_since = now;
    }
    return {};
  }

  // Answers that come later are dropped, and one waiting for room in the output is given up.
  void close() {
    closed_ = true;
    // A line under way is finished, or given up within a poll when the output has no room.
    std::lock_guard wait_for_writer(mutex_);
  }

  bool closed() const { return closed_; }

 private:
  int fd_;
  int input_fd_;
  std::mutex mutex_;
  std::atomic<bool> closed_ = false;
  bool input_ended_ = false;  // the client has hung up its end of the input
};

// The line as a message body: without its carriage return and byte-order mark.
std::string_view strip_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  return line;
}

std::string choose_version(const Json& params, const ServerInfo& info) {
  const auto requested = params.find("protocolVersion");
  if (requested != params.end() && requested->is_string()) {
    const std::string& version = requested->get_ref<const std::string&>();
    for (const std::string_view supported : kSupportedVersions) {
      if (version == supported && version < kStatelessVersion) return version;
    }
  }
  return info.default_protocol_version;
}

Json server_description(const ServerInfo& info, std::string_view version) {
  return Json{{"protocolVersion", version},
              {"capabilities", info.capabilities},
              {"serverInfo", {{"name", info.name}, {"version", info.version}}},
              {"instructions", info.instructions}};
}

// The names of the members a request of the handshake-free revision lacks in its "_meta".
std::string missing_meta_fields(const Json& params) {
  const Json* meta = nullptr;
  if (params.is_object() && params.contains("_meta") && params["_meta"].is_object()) meta = &params["_meta"];
  std::string missing;
  const auto check = [&](std::string_view name, bool (Json::*fits)() const noexcept) {
    if (meta && meta->contains(name) && ((*meta)[std::string(name)].*fits)()) return;
    if (!missing.empty()) missing += ", ";
    missing += name;
  };
  check(kMetaVersion, &Json::is_string);
  check(kMetaCapabilities, &Json::is_object);
  return missing;
}

}  // namespace

class ConnectionState {
 public:
  ConnectionState(std::shared_ptr<McpHandler> handler, int input_fd, int output_fd, CancellationToken token)
      : handler_(std::move(handler)), writer_(output_fd, input_fd), token_(std::move(token)) {}

  MessageWriter& writer() { return writer_; }
  const CancellationToken& token() const { return token_; }
  const ServerInfo& info() const { return handler_->server_info(); }

  // Tool calls go to the pool, registered as in progress; everything else is answered at once
  // on the reading thread, so that a ping never waits behind busy workers.
  void dispatch(const std::shared_ptr<ConnectionState>& self, RequestPool& pool, Request request) {
    // Its answer would be dropped.
    if (writer_.closed()) return;
    if (request.method != "tools/call") {
      writer_.write(answer(request));
      return;
    }
    std::uint64_t serial;
    {
      std::lock_guard lock(mutex_);
      serial = ++last_serial_;
      in_progress_.push_back({serial, request.id.value, false});
    }
    const bool queued = pool.submit(
        [self, serial, request = std::move(request)] {
          // Cancelled while it waited for a worker: it never runs.
          if (self->cancelled(serial)) return self->finish(serial, {});
          std::string answer;
          try {
            answer = self->answer(request);
          } catch (const std::exception& e) {
            answer = error_answer(request.id, {kInternalError, e.what()});
          }
          self->finish(serial, answer);
        },
        token_);
    if (!queued) finish(serial, {});
  }

  void notify(const Notification& notification) {
    if (notification.method != "notifications/cancelled") return;
    const Json& id = notification.params["requestId"];
    std::lock_guard lock(mutex_);
    for (InProgress& request : in_progress_) {
      if (request.id == id) request.cancelled = true;
    }
  }

  // The answer's line.
  std::string answer(const Request& request) {
    const std::string& method = request.method;
    const Json& params = request.params;
    if (method == "initialize")
      return success_answer(request.id, server_description(info(), choose_version(params, info())));
    if (method == "ping") return success_answer(request.id, Json::object());
    if (method == "tools/list") return success_answer(request.id, Json{{"tools", handler_->tool_list()}});
    if (method == "tools/call") {
      static const Json kNoArguments;
      const auto arguments = params.find("arguments");
      auto result = handler_->call_tool(params["name"].get_ref<const std::string&>(),
                                        arguments != params.end() ? *arguments : kNoArguments);
      return result ? success_answer(request.id, *result) : error_answer(request.id, result.error());
    }
    if (method == "prompts/list") return success_answer(request.id, Json{{"prompts", Json::array()}});
    if (method == "resources/list") return success_answer(request.id, Json{{"resources", Json::array()}});
    if (method == "resources/templates/list") {
      return success_answer(request.id, Json{{"resourceTemplates", Json::array()}});
    }
    if (method == "completion/complete") {
      return success_answer(request.id, Json{{"completion", {{"values", Json::array()}}}});
    }
    if (method == "server/discover") {
      Json description = server_description(info(), info().default_protocol_version);
      description["supportedVersions"] = Json::array();
      for (const std::string_view version : kSupportedVersions) description["supportedVersions"].push_back(version);
      return success_answer(request.id, description);
    }
    return error_answer(request.id, {kMethodNotFound, method});
  }

 private:
  struct InProgress {
    std::uint64_t serial;
    Json id;
    bool cancelled;
  };

  bool cancelled(std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    for (const InProgress& request : in_progress_) {
      if (request.serial == serial) return request.cancelled;
    }
    return false;
  }

  // An empty answer is never written.
  void finish(std::uint64_t serial, std::string answer) {
    bool cancelled = false;
    {
      std::lock_guard lock(mutex_);
      for (auto it = in_progress_.begin(); it != in_progress_.end(); ++it) {
        if (it->serial == serial) {
          cancelled = it->cancelled;
          in_progress_.erase(it);
          break;
        }
      }
    }
    // A failed write means the client is gone; reading notices when the input ends.
    if (!cancelled && !answer.empty()) writer_.write(std::move(answer));
  }

  std::shared_ptr<McpHandler> handler_;
  MessageWriter writer_;
  CancellationToken token_;
  std::mutex mutex_;
  std::list<InProgress> in_progress_;
  std::uint64_t last_serial_ = 0;
};

namespace {

// A message refused as it came: answered when it is owed an answer (the write's error, if
// any), otherwise logged when there is something to say.
std::error_code refuse(MessageWriter& writer, const Message& message) {
  if (const auto* invalid = std::get_if<InvalidMessage>(&message)) {
    return writer.write(error_answer(invalid->id, {invalid->code, invalid->message}));
  }
  if (const auto* ignored = std::get_if<IgnoredMessage>(&message); ignored && !ignored->note.empty()) {
    diagnostic(ignored->note);
  }
  return {};
}

// The serving loop: runs on the connection's own thread until the input ends or the token
// is cancelled, then lets requests in progress finish for a while. Past that, their answers
// are dropped and the queued ones are discarded; a call already running cannot be stopped
// (the store has no cancellation point), and the pool's owner waits for it.
Ended serve_requests(const std::shared_ptr<ConnectionState>& state, LineReader& reader, RequestPool& pool) {
  std::string line;
  while (true) {
    const LineReader::Status status = reader.next(line, state->token());
    if (status == LineReader::Status::oversized) {
      refuse(state->writer(), oversized_line_refusal(reader.oversized()));
      continue;
    }
    if (status != LineReader::Status::line) {
      const bool closed = status == LineReader::Status::ended;
      const bool idle =
          pool.wait_idle_until(RequestPool::Clock::now() + (closed ? kClosedDrainPeriod : kCancelledDrainPeriod));
      state->writer().close();
      if (!idle) pool.discard_queued();
      return {closed ? EndReason::closed : EndReason::cancelled, !idle};
    }
    const std::string_view body = strip_line(line);
    if (body.empty()) continue;
    DecodedLine decoded = decode_message(body);
    if (auto* request = std::get_if<Request>(&decoded.message)) {
      state->dispatch(state, pool, std::move(*request));
    } else if (auto* notification = std::get_if<Notification>(&decoded.message)) {
      state->notify(*notification);
    } else {
      refuse(state->writer(), decoded.message);
    }
  }
}

std::string send_error(const std::error_code& error, std::string_view context) {
  return "Send message error " + error.message() + ", when " + std::string(context);
}

}  // namespace

RunningService::RunningService(std::shared_ptr<ConnectionState> state, std::unique_ptr<RequestPool> pool,
                               std::shared_ptr<Outcome> outcome, std::function<void()> serving)
    : state_(std::move(state)), pool_(std::move(pool)), outcome_(std::move(outcome)) {
  try {
    reader_ = std::thread(serving);
  } catch (const std::system_error&) {
    // No thread to be had: serving goes on, on the thread that waits for it.
    serve_here_ = std::move(serving);
  }
}
RunningService::RunningService(RunningService&&) noexcept = default;
RunningService& RunningService::operator=(RunningService&&) noexcept = default;

RunningService::~RunningService() {
  if (reader_.joinable()) {
    state_->token().cancel();
    reader_.join();
  }
}

std::expected<Ended, TaskError> RunningService::wait() {
  if (reader_.joinable()) {
    reader_.join();
  } else if (serve_here_) {
    std::exchange(serve_here_, nullptr)();
  }
  return *outcome_;
}

std::expected<RunningService, InitError> serve(std::shared_ptr<McpHandler> handler, int input_fd, int output_fd,
                                               CancellationToken token) {
  // A client that hangs up must turn writes into errors, not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  auto state = std::make_shared<ConnectionState>(std::move(handler), input_fd, output_fd, std::move(token));
  auto pool = std::make_unique<RequestPool>(kRequestWorkers, kQueuedRequests);
  auto reader = std::make_unique<LineReader>(input_fd);

  std::string line;
  while (true) {
    const LineReader::Status status = reader->next(line, state->token());
    if (status == LineReader::Status::oversized) {
      if (auto error = refuse(state->writer(), oversized_line_refusal(reader->oversized()))) {
        return std::unexpected(InitError{send_error(error, "sending error response")});
      }
      continue;
    }
    if (status != LineReader::Status::line) {
      return std::unexpected(InitError{"connection closed: initialize request"});
    }
    const std::string_view body = strip_line(line);
    if (body.empty()) continue;
    DecodedLine decoded = decode_message(body);
    if (std::holds_alternative<InvalidMessage>(decoded.message) ||
        std::holds_alternative<IgnoredMessage>(decoded.message)) {
      if (auto error = refuse(state->writer(), decoded.message)) {
        return std::unexpected(InitError{send_error(error, "sending error response")});
      }
      continue;
    }
    auto* request = std::get_if<Request>(&decoded.message);
    if (!request) {
      return std::unexpected(InitError{"expect initialized request, but received: " + decoded.json.dump()});
    }
    if (request->method == "ping") {
      if (auto error = state->writer().write(state->answer(*request))) {
        return std::unexpected(InitError{send_error(error, "sending pre-init ping response")});
      }
      continue;
    }
    if (request->method == "initialize") {
      if (auto error = state->writer().write(state->answer(*request))) {
        return std::unexpected(InitError{send_error(error, "sending initialize response")});
      }
      break;
    }
    // A request before any initialize belongs to the revision without a handshake, whose
    // requests say in "_meta" what the initialize request would have said.
    const std::string missing = missing_meta_fields(request->params);
    if (missing.empty()) {
      state->dispatch(state, *pool, std::move(*request));
      break;
    }
    const RpcError error{kInvalidParams, "request _meta is missing or has malformed required fields: " + missing};
    if (auto failed = state->writer().write(error_answer(request->id, error))) {
      return std::unexpected(InitError{send_error(failed, "sending error response")});
    }
  }

  auto outcome = std::make_shared<RunningService::Outcome>(std::unexpected(TaskError{"the connection task was lost"}));
  auto serving = [state, pool = pool.get(), outcome, reader = std::shared_ptr<LineReader>(std::move(reader))] {
    try {
      *outcome = serve_requests(state, *reader, *pool);
    } catch (const std::exception& e) {
      *outcome = std::unexpected(TaskError{std::string("the connection task failed: ") + e.what()});
    }
  };
  return RunningService(std::move(state), std::move(pool), std::move(outcome), std::move(serving));
}

}  // namespace vesk_mcp::rpc
