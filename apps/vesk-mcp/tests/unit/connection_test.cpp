// The JSON-RPC connection fed raw lines over pipes, with a scripted server behind it.
#include "apps/vesk-mcp/src/rpc/connection.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <map>

#include "tests/support/Patience.hpp"

namespace vesk_mcp::rpc {
namespace {

using namespace std::chrono_literals;

// The id here is 1, so tests that send this line expect the first answer under id 1. It carries no
// line feed, because the sender adds the framing.
constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"vesk-settings","version":"0.1"}}})";

// The version is spliced in unescaped, so it must hold no quote or backslash.
std::string initialize_asking(std::string_view version) {
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
}

// Tools: "echo" answers its arguments; "slow" waits until the test opens the gate.
class ScriptedHandler : public McpHandler {
 public:
  const ServerInfo& server_info() const override { return info_; }
  Json tool_list() const override { return Json::array({Json{{"name", "echo"}}}); }
  // Slow calls overlap on the connection's worker threads while the test thread reads the
  // counters, so the slow branch works under mutex_. The echo and error branches touch no shared
  // state and take no lock.
  std::expected<Json, RpcError> call_tool(std::string_view name, const Json& arguments) override {
    if (name == "slow") {
      std::unique_lock lock(mutex_);
      ++slow_started_;
      // The running count goes up first and is then compared with the peak: with two calls parked
      // and a peak of 2, a third makes it max(2, 3) = 3.
      most_at_once_ = std::max(most_at_once_, ++slow_running_);
      // Wakes a test blocked in wait_until_slow_runs. Parked calls wait on the same condition
      // variable, so waking just one thread could pick a parked call and leave the test asleep.
      changed_.notify_all();
      // Waiting releases the mutex, which lets further slow calls come in and be counted. Once the
      // gate is open the predicate holds at once, and later calls pass straight through.
      changed_.wait(lock, [this] { return open_; });
      --slow_running_;
      return Json{{"text", "slow done"}};
    }
    if (name == "echo") return Json{{"echo", arguments}};
    return std::unexpected(RpcError{kInvalidParams, "tool not found"});
  }

  // Counts calls that are inside the handler at the same moment, not calls started in total, so
  // use it before the gate opens. It has no timeout: if that many calls never overlap, the test
  // hangs here.
  void wait_until_slow_runs(int calls = 1) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slow_running_ >= calls; });
  }
  int slow_started() {
    std::lock_guard lock(mutex_);
    return slow_started_;
  }
  int most_at_once() {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }
  // There is no way to close the gate again, so a test that needs parked calls takes a fresh
  // handler.
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  // These values reappear in the initialize and server/discover answers that tests compare as
  // whole text, so a change here needs the same change there.
  ServerInfo info_{"test-server", "9.9", "2025-11-25", Json{{"tools", Json::object()}}, "Use the tools."};
  // Guards the three counters and open_.
  std::mutex mutex_;
  std::condition_variable changed_;
  int slow_started_ = 0;
  int slow_running_ = 0;
  int most_at_once_ = 0;
  bool open_ = false;
};

// Both ends of the pipes; the connection runs on its own.
class Peer {
 public:
  // A test that has to work the gate or read the counters passes its own handler and keeps a
  // shared pointer to it.
  explicit Peer(std::shared_ptr<McpHandler> handler = std::make_shared<ScriptedHandler>())
      : handler_(std::move(handler)) {
    // Index 0 of a pipe is its read end and index 1 its write end, so the server gets
    // to_server_[0] and from_server_[1] and the test keeps the other two. ASSERT cannot be used in
    // a constructor, as it returns from the function.
    EXPECT_EQ(::pipe2(to_server_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_server_, O_CLOEXEC), 0);
    // The async policy forces a thread of its own. A deferred task would not start until started()
    // asked for the result, and tests read answers before that.
    serving_ =
        std::async(std::launch::async, [this] { return serve(handler_, to_server_[0], from_server_[1], token_); });
  }
  ~Peer() {
    // End of input comes first: a serve still waiting for initialize then returns with an error,
    // where otherwise the wait below would never end.
    close_input();
    // The future is no longer valid once started() has taken its result, and waiting on it then
    // would be undefined.
    if (serving_.valid()) serving_.wait();
    running_.reset();
    for (int fd : {to_server_[0], from_server_[0], from_server_[1]}) ::close(fd);
  }

  // A pipe write blocks while the pipe is full, so a long line returns once the server has read
  // enough of it. A failed ASSERT leaves this function but not the calling test.
  void send(std::string_view raw) { ASSERT_EQ(::write(to_server_[1], raw.data(), raw.size()), ssize_t(raw.size())); }
  void send_line(std::string_view line) { send(std::string(line) + "\n"); }
  void close_input() {
    // The descriptor is set to -1 after closing, so the destructor's second call cannot close a
    // number the system has since given to something else.
    if (to_server_[1] >= 0) ::close(to_server_[1]);
    to_server_[1] = -1;
  }
  const CancellationToken& token() const { return token_; }

  // The next line the server wrote, or nothing within the timeout.
  std::optional<Json> next(std::chrono::milliseconds timeout = vesk::testing::patience) {
    // Buffered text is searched before the pipe is read, since one read can bring several lines.
    // With two lines in the buffer, the first is returned and the second stays for the next call
    // without any polling.
    while (true) {
      const std::size_t feed = buffer_.find('\n');
      if (feed != std::string::npos) {
        std::string line = buffer_.substr(0, feed);
        buffer_.erase(0, feed + 1);
        return Json::parse(line);
      }
      pollfd ready{from_server_[0], POLLIN, 0};
      // The timeout applies to each poll, so a line arriving in pieces can take longer in total. A
      // poll error gives the same empty result as a timeout.
      if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(from_server_[0], chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The next `count` lines (fewer when the server stops writing), by id (dumped).
  std::map<std::string, Json> answers(std::size_t count) {
    std::map<std::string, Json> by_id;
    for (std::size_t i = 0; i < count; ++i) {
      auto line = next();
      if (!line) break;
      // Dumped keys keep their JSON form: id 10 becomes 10, while a text id keeps its quotes. A
      // repeated id overwrites the earlier answer, so a map smaller than count means a missing or
      // a doubled answer.
      by_id[(*line)["id"].dump()] = *line;
    }
    return by_id;
  }

  // Call this after started(): before it, running_ is empty and nothing is stopped.
  void stop() { running_.reset(); }

  // Blocks until the handshake has succeeded or failed. A future gives up its result once, so it
  // is kept in running_ for later calls.
  std::expected<RunningService, InitError>& started() {
    if (!running_) running_.emplace(serving_.get());
    return *running_;
  }

 private:
  std::shared_ptr<McpHandler> handler_;
  int to_server_[2] = {-1, -1};
  int from_server_[2] = {-1, -1};
  CancellationToken token_;
  std::future<std::expected<RunningService, InitError>> serving_;
  std::optional<std::expected<RunningService, InitError>> running_;
  std::string buffer_;
};

TEST(Connection, SettingsHandshakeGetsExactlyTwoAnswers) {
  Peer peer;
  peer.send_line(kInitialize);
  peer.send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  peer.send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");
  peer.close_input();
  const auto first = peer.next();
  ASSERT_TRUE(first);
  // Comparing the dumped text also pins the order of the keys. The notification sent in between
  // gets no line, so the next one read belongs to id 2.
  EXPECT_EQ(
      first->dump(),
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"test-server","version":"9.9"},"instructions":"Use the tools."}})");
  EXPECT_EQ(peer.next()->dump(), R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"echo"}]}})");
  ASSERT_TRUE(peer.started());
  const auto ended = peer.started()->wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, EndReason::closed);
  EXPECT_FALSE(peer.next(100ms));
}

TEST(Connection, ChoosesTheProtocolVersion) {
  // The first four versions are echoed and the others fall back to 2025-11-25. That includes
  // 2026-07-28, although server/discover lists it as supported.
  for (const auto& [asked, answered] : std::vector<std::pair<std::string, std::string>>{{"2024-11-05", "2024-11-05"},
                                                                                        {"2025-03-26", "2025-03-26"},
                                                                                        {"2025-06-18", "2025-06-18"},
                                                                                        {"2025-11-25", "2025-11-25"},
                                                                                        {"2026-07-28", "2025-11-25"},
                                                                                        {"2099-01-01", "2025-11-25"},
                                                                                        {"latest", "2025-11-25"}}) {
    Peer peer;
    peer.send_line(initialize_asking(asked));
    const auto answer = peer.next();
    ASSERT_TRUE(answer) << asked;
    EXPECT_EQ((*answer)["result"]["protocolVersion"], answered) << asked;
  }
}

TEST(Connection, LinesThatAreNoMessages) {
  Peer peer;
  // A leading byte order mark and a carriage return before the line feed must not spoil the
  // message.
  peer.send("\xEF\xBB\xBF" + std::string(kInitialize) + "\r\n");
  EXPECT_EQ((*peer.next())["id"], 1);
  // Blank lines, a lone carriage return and plain words get nothing; a request cut short is
  // answered with its id, and an empty object without knowing the id. A message without an
  // id is owed no answer, whatever its method, nor is a client's answer; one with an id is
  // answered, whatever its method.
  peer.send("\n\r\nplain words\n{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"\n");
  peer.send_line("{}");
  peer.send_line(R"({"jsonrpc":"2.0","method":"tools/list"})");
  peer.send_line(R"({"jsonrpc":"2.0","method":"custom/notify"})");
  peer.send_line(R"({"jsonrpc":"2.0","id":4,"method":"notifications/custom"})");
  peer.send_line(R"({"jsonrpc":"2.0","id":5,"result":{}})");
  // The cut line is 39 bytes long, so the parser reports the missing brace at byte 40, one past
  // the end. The id 3 is still recovered from the broken text.
  EXPECT_EQ(
      peer.next(),
      Json::parse(
          R"x({"jsonrpc":"2.0","id":3,"error":{"code":-32700,"message":"Parse error: syntax error while parsing object - unexpected end of input; expected '}' (at byte 40)"}})x"));
  EXPECT_EQ(peer.next(),
            Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"));
  EXPECT_EQ(peer.next(),
            Json::parse(R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"notifications/custom"}})"));
  EXPECT_FALSE(peer.next(300ms));
}

// Copying or writing a value recurses once per level: a line nested this deep once took the
// whole server down, with every request in flight.
TEST(Connection, NestingPastTheDepthLimitIsRefusedAndServingGoesOn) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string refused = "Invalid request: nested deeper than 128 levels";
  Peer peer;
  // Refusing this initialize must not end the handshake: the server goes on waiting, and the
  // ordinary one sent next succeeds.
  peer.send_line(R"({"jsonrpc":"2.0","id":"early","method":"initialize","params":{"x":)" + deep + "}}");
  EXPECT_EQ(peer.next()->dump(),
            R"({"jsonrpc":"2.0","id":"early","error":{"code":-32600,"message":")" + refused + R"("}})");
  peer.send_line(kInitialize);
  EXPECT_EQ((*peer.next())["id"], 1);

  struct Case {
    std::string line;
    Json id;
  };
  // The deep value sits in the params, then in a tool's arguments, and last is the whole line,
  // which has no id to recover and is answered with null.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"x":)" + deep + "}}", 2},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"a":)" + deep + "}}}", 3},
      {deep, nullptr},
  };
  for (const Case& c : cases) {
    peer.send_line(c.line);
    const auto answer = peer.next();
    ASSERT_TRUE(answer) << c.id;
    EXPECT_EQ((*answer)["id"], c.id);
    EXPECT_EQ((*answer)["error"]["message"], refused);
  }
  // A notification and a client's answer are owed no answer, however they are refused.
  peer.send_line(R"({"jsonrpc":"2.0","method":"notifications/progress","params":)" + deep + "}");
  peer.send_line(R"({"jsonrpc":"2.0","id":7,"result":)" + deep + "}");
  // The ping's answer being the very next line proves that the two refused messages before it got
  // none, without waiting for a timeout.
  peer.send_line(R"({"jsonrpc":"2.0","id":"after","method":"ping"})");
  EXPECT_EQ(peer.next()->dump(), R"({"jsonrpc":"2.0","id":"after","result":{}})");
  peer.send_line(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo","arguments":{"a":[[1]]}}})");
  EXPECT_EQ(peer.next()->dump(), R"({"jsonrpc":"2.0","id":4,"result":{"echo":{"a":[[1]]}}})");
}

TEST(Connection, AnswersEveryMethod) {
  Peer peer;
  peer.send_line(kInitialize);
  peer.next();
  // Ids are given by position from 10, so the first row is 10 and the twelfth 21, and each
  // expected answer spells its id out. A row inserted in the middle shifts the ids after it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("method":"ping")", R"({"jsonrpc":"2.0","id":10,"result":{}})"},
      {R"("method":"prompts/list")", R"({"jsonrpc":"2.0","id":11,"result":{"prompts":[]}})"},
      {R"("method":"resources/list")", R"({"jsonrpc":"2.0","id":12,"result":{"resources":[]}})"},
      {R"("method":"resources/templates/list")", R"({"jsonrpc":"2.0","id":13,"result":{"resourceTemplates":[]}})"},
      {R"("method":"completion/complete","params":{})",
       R"({"jsonrpc":"2.0","id":14,"result":{"completion":{"values":[]}}})"},
      {R"("method":"prompts/get","params":{"name":"x"})",
       R"({"jsonrpc":"2.0","id":15,"error":{"code":-32601,"message":"prompts/get"}})"},
      {R"("method":"tasks/get")", R"({"jsonrpc":"2.0","id":16,"error":{"code":-32601,"message":"tasks/get"}})"},
      {R"("method":"Frobnicate/Now")",
       R"({"jsonrpc":"2.0","id":17,"error":{"code":-32601,"message":"Frobnicate/Now"}})"},
      {R"("method":"tools/call","params":{"name":"echo","arguments":{"a":[1]}})",
       R"({"jsonrpc":"2.0","id":18,"result":{"echo":{"a":[1]}}})"},
      {R"("method":"tools/call","params":{"name":"nope"})",
       R"({"jsonrpc":"2.0","id":19,"error":{"code":-32602,"message":"tool not found"}})"},
      {R"("method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}})",
       R"({"jsonrpc":"2.0","id":20,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"test-server","version":"9.9"},"instructions":"Use the tools."}})"},
      {R"("method":"server/discover")",
       R"({"jsonrpc":"2.0","id":21,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{}},"serverInfo":{"name":"test-server","version":"9.9"},"instructions":"Use the tools.","supportedVersions":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]}})"},
  };
  int id = 10;
  for (const auto& [request, answer] : cases) {
    peer.send_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + "," + request + "}");
  }
  peer.send_line(R"({"jsonrpc":"2.0","id":"text-id","method":"ping"})");
  // All requests are sent before any answer is read, and answers may come in any order, so they
  // are matched by id. The extra one is the ping with a text id.
  auto answers = peer.answers(cases.size() + 1);
  id = 10;
  // Indexing the map with a missing id yields a null value, so a lost answer shows as a mismatch
  // naming its request.
  for (const auto& [request, answer] : cases) EXPECT_EQ(answers[std::to_string(id++)].dump(), answer) << request;
  EXPECT_EQ(answers["\"text-id\""]["result"], Json::object());
}

TEST(Connection, NotificationOrAnswerBeforeInitializeFailsTheStart) {
  for (const std::string line :
       {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"t","progress":1}})",
        R"({"jsonrpc":"2.0","id":9,"result":{}})"}) {
    Peer peer;
    peer.send_line(line);
    ASSERT_FALSE(peer.started());
    // The error quotes the offending message in full, which is why the test lines are written in
    // the server's own compact form.
    EXPECT_EQ(peer.started().error().text, "expect initialized request, but received: " + line);
  }
}

TEST(Connection, PingAndHandshakeFreeRequestsBeforeInitialize) {
  Peer peer;
  peer.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  EXPECT_EQ(peer.next()->dump(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // A request naming its protocol version in _meta can do without the handshake, but it must also
  // carry the client capabilities. The refusal names the absent field and leaves the connection
  // waiting.
  peer.send_line(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})");
  EXPECT_EQ(
      peer.next()->dump(),
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities"}})");
  peer.send_line(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})");
  EXPECT_EQ(peer.next()->dump(), R"({"jsonrpc":"2.0","id":3,"result":{"tools":[{"name":"echo"}]}})");
  // The complete request above counts as the start, though initialize was never sent.
  EXPECT_TRUE(peer.started());
}

TEST(Connection, InputClosedBeforeInitialize) {
  Peer peer;
  peer.close_input();
  ASSERT_FALSE(peer.started());
  EXPECT_EQ(peer.started().error().text, "connection closed: initialize request");
}

TEST(Connection, LastLineWithoutLineFeedIsAnswered) {
  Peer peer;
  peer.send_line(kInitialize);
  // Sent without a line feed, so closing the input is what ends this line.
  peer.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  peer.close_input();
  peer.next();
  EXPECT_EQ(peer.next()->dump(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

TEST(Connection, CancelledRequestIsNeverAnsweredAndDoesNotHoldUpOthers) {
  auto handler = std::make_shared<ScriptedHandler>();
  Peer peer(handler);
  peer.send_line(kInitialize);
  peer.next();
  peer.send_line(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"slow"}})");
  // The slow call must be running before the ping goes out, or the ping's answer would not show
  // that a blocked call holds nobody up.
  handler->wait_until_slow_runs();
  peer.send_line(R"({"jsonrpc":"2.0","id":8,"method":"ping"})");
  EXPECT_EQ(peer.next()->dump(), R"({"jsonrpc":"2.0","id":8,"result":{}})");
  peer.send_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"user"}})");
  peer.send_line(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
  EXPECT_EQ((*peer.next())["id"], 9);
  // Cancelling does not interrupt the handler, which stays parked until now. Its late result has
  // to be dropped, as the silence at the end confirms.
  handler->open_gate();
  peer.close_input();
  const auto ended = peer.started()->wait();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->unfinished_requests);
  EXPECT_FALSE(peer.next(200ms));
}

TEST(Connection, RequestInProgressAtEndOfInputIsStillAnswered) {
  auto handler = std::make_shared<ScriptedHandler>();
  Peer peer(handler);
  peer.send_line(kInitialize);
  peer.next();
  peer.send_line(R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"slow"}})");
  handler->wait_until_slow_runs();
  peer.close_input();
  // Gives the server time to notice the end of input while the call is still parked. With the gate
  // opened at once, the call could finish first and the test would prove nothing.
  std::this_thread::sleep_for(200ms);
  handler->open_gate();
  const auto ended = peer.started()->wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, EndReason::closed);
  EXPECT_FALSE(ended->unfinished_requests);
  EXPECT_EQ(peer.next()->dump(), R"({"jsonrpc":"2.0","id":"s","result":{"text":"slow done"}})");
}

// A flood of calls behind slow ones costs no threads: the pool's workers run as many at once
// as there are, the rest wait in the queue and then in the pipe, and every one is answered.
TEST(Connection, RequestsRunOnABoundedPoolAndOverloadOnlySlowsAnswers) {
  auto handler = std::make_shared<ScriptedHandler>();
  Peer peer(handler);
  peer.send_line(kInitialize);
  peer.next();
  constexpr int calls = 300;
  // The flood needs its own thread: once the server stops reading, the pipe fills and send blocks.
  // On the test's thread that would keep open_gate from being reached.
  std::thread flood([&] {
    for (int id = 0; id < calls; ++id) {
      peer.send_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"method":"tools/call","params":{"name":"slow"}})");
    }
    peer.send_line(R"({"jsonrpc":"2.0","id":"ping","method":"ping"})");
  });
  handler->wait_until_slow_runs(static_cast<int>(kRequestWorkers));
  // Leaves time for a call beyond the worker count to start, which would raise the peak checked
  // next.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(handler->most_at_once(), static_cast<int>(kRequestWorkers));
  EXPECT_FALSE(peer.next(100ms));  // reading waits for room in the queue
  handler->open_gate();
  // Joining before any answer is read works because about 300 short answers fit in a pipe's usual
  // 64 KiB on Linux. With many more calls or longer answers, the server could block on writing and
  // the flood would never end.
  flood.join();
  const auto answers = peer.answers(calls + 1);
  // The map holds distinct ids, so 301 entries from 301 lines means no call was lost or answered
  // twice.
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(calls + 1));
  EXPECT_EQ(answers.at("\"ping\"")["result"], Json::object());
  EXPECT_EQ(handler->most_at_once(), static_cast<int>(kRequestWorkers));
}

TEST(Connection, CancelledConnectionStopsAfterTwoSecondsAndDropsLateAnswers) {
  auto handler = std::make_shared<ScriptedHandler>();
  Peer peer(handler);
  peer.send_line(kInitialize);
  peer.next();
  // One call more than there are workers: it waits in the queue and is dropped at the end.
  for (std::size_t id = 0; id <= kRequestWorkers; ++id) {
    peer.send_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                   R"(,"method":"tools/call","params":{"name":"slow"}})");
  }
  handler->wait_until_slow_runs(static_cast<int>(kRequestWorkers));
  const auto before = std::chrono::steady_clock::now();
  peer.token().cancel();
  const auto ended = peer.started()->wait();
  // The bound sits a little under two seconds to leave some slack. The clock was read before
  // cancelling, so the whole grace period is measured.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1900ms);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, EndReason::cancelled);
  EXPECT_TRUE(ended->unfinished_requests);
  // The gate has to open before stop(), which joins workers that are still parked in the handler.
  handler->open_gate();
  EXPECT_FALSE(peer.next(300ms));
  peer.stop();  // joins every thread
  // Read after the threads are joined, so no call can still start. A count equal to the workers
  // shows that the extra queued call never reached the handler.
  EXPECT_EQ(handler->slow_started(), static_cast<int>(kRequestWorkers));
}

}  // namespace
}  // namespace vesk_mcp::rpc
