#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apps/vesk-mcp/src/rpc/handler.hpp"

namespace vesk_mcp::rpc {

// A request's id: its value, which a cancellation names, and the JSON text the client
// wrote for it, which its answer carries back byte for byte (read as a number, 2^64 would
// come back as 1.8446744073709552e+19 and -0 as 0).
struct RequestId {
  Json value;                 // null when the id is not known
  std::string text = "null";  // the value's JSON text as written
};

struct Request {
  RequestId id;  // a string or a number
  std::string method;
  Json params;  // null when absent
};

struct Notification {
  std::string method;
  Json params;
};

// An answer or error from the client; this server sends no requests, so they are ignored.
struct Response {};

// A line owed an answer that holds no message to be handled: well-formed JSON that is no
// valid request (-32600), or a line that is no JSON at all but names its request's id
// (-32700). Answered with its id when it has one, null otherwise.
struct InvalidMessage {
  RequestId id = {};
  std::string message = "Invalid request";
  int code = kInvalidRequest;
};

// A line owed no answer, whatever it holds: a notification (a text "method" and no "id"),
// an answer from the client, or a line that is no JSON and names no request. JSON-RPC
// answers none of them; `note`, when there is one, says on standard error what was ignored
// and why (a notification of a method nobody knows is ignored without a word).
struct IgnoredMessage {
  std::string note;
};

using Message = std::variant<Request, Notification, Response, InvalidMessage, IgnoredMessage>;

struct DecodedLine {
  Json json;
  Message message;
};

// The longest line read as a message, counted without its line ending. A longer one is
// dropped as it arrives, never held whole, and refused: reading a line of tens of
// megabytes into a document took seconds and many times its size in memory. Real messages
// (a search query, a transcript request) are a few kilobytes.
inline constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;

// The most JSON values (scalars, arrays and objects) one message may hold. Each costs tens
// of bytes however few characters it takes: below the line limit, a line of empty arrays
// made a document of some 80 times its size, copied several times on its way in. Real
// messages hold a few dozen values.
inline constexpr std::size_t kMaxJsonValues = 10000;

// The message a line holds (the line feed, a carriage return before it and a byte-order mark
// already removed). A lone surrogate escape ("\ud800", what a client writes for half of a
// character it cut) is read as U+FFFD, as most JSON readers read it, and the id is echoed
// as written. A line that is JSON but cannot be read as a message (nested deeper than the
// JSON depth limit, more than kMaxJsonValues values, a number beyond what a double holds,
// or no valid request) is refused as an invalid request, answered with its id when it is a
// request; a line that is no JSON is answered with a parse error only when its request's id
// can be read out of it. A notification or a client's answer is never answered.
DecodedLine decode_message(std::string_view line);

// The top level of a line, fed piece by piece as it streams past, so that a line that is
// not read as a document (longer than kMaxLineBytes, or refused for what it holds) is still
// answered with its id, or not at all when it is no request, and a request's id is echoed
// as it was written. Only what that needs is kept: which of "id", "method", "result" and
// "error" the top-level object names (escaped or not, as the JSON reader reads the names),
// whether its last "method" is a text, and the text of its last "id", the one the reader
// keeps.
class RequestIdScan {
 public:
  void feed(std::string_view bytes);
  // The last top-level id of the line fed so far when it is a number or a text of a
  // reasonable length; nothing otherwise.
  std::optional<RequestId> request_id() const;
  // What the line fed so far is, as far as an answer goes: a notification (a text
  // "method" and no "id") and an answer from the client (a "result" or an "error" and no
  // "method") are owed none; everything else (a request, or what cannot be told from
  // one) is.
  enum class Kind { request, notification, client_answer };
  Kind kind() const;

 private:
  // Where the scan stands within the top-level object.
  enum class Expect { key, colon, value, comma };
  enum class Member { other, id, method, answer };
  static constexpr std::size_t kMaxIdBytes = 256;
  // The longest a member name that matters can be written: "method" with every letter
  // escaped ("\u006d...").
  static constexpr std::size_t kMaxKeyBytes = 6 * 6;

  void step(char c);
  void keep_id_byte(char c);
  void end_value();
  Member key_member() const;

  int depth_ = 0;
  bool top_is_object_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  Expect expect_ = Expect::key;
  std::string key_;  // the member name being read, as written, while it may still matter
  Member member_ = Member::other;
  bool reading_id_ = false;  // the id's text is being kept
  std::string id_text_;
  std::optional<std::string> id_;  // the last "id" member's JSON text, when it is one to keep
  bool has_id_ = false;
  bool has_method_member_ = false;
  bool has_method_ = false;  // the last "method" member is a text
  bool has_answer_ = false;  // a "result" or "error" member
};

// The refusal of a line longer than kMaxLineBytes: an InvalidMessage, or an IgnoredMessage
// for a notification or a client's answer.
Message oversized_line_refusal(const RequestIdScan& line);

// The fixed lists of MCP method names: the requests a client may send, and the standard
// notifications.
inline constexpr std::array<std::string_view, 18> kRequestNames = {"initialize",
                                                                   "ping",
                                                                   "tools/list",
                                                                   "tools/call",
                                                                   "prompts/list",
                                                                   "prompts/get",
                                                                   "resources/list",
                                                                   "resources/templates/list",
                                                                   "resources/read",
                                                                   "resources/subscribe",
                                                                   "resources/unsubscribe",
                                                                   "completion/complete",
                                                                   "logging/setLevel",
                                                                   "server/discover",
                                                                   "subscriptions/listen",
                                                                   "roots/list",
                                                                   "sampling/createMessage",
                                                                   "elicitation/create"};

inline constexpr std::array<std::string_view, 10> kNotificationNames = {
    "notifications/initialized",        "notifications/cancelled",
    "notifications/progress",           "notifications/message",
    "notifications/resources/updated",  "notifications/resources/list_changed",
    "notifications/tools/list_changed", "notifications/prompts/list_changed",
    "notifications/roots/list_changed", "notifications/subscriptions/acknowledged"};

bool is_request_name(std::string_view method);
bool is_notification_name(std::string_view method);

// Answers as the lines written, without the line feed.
std::string success_answer(const RequestId& id, const Json& result);
std::string error_answer(const RequestId& id, const RpcError& error);

}  // namespace vesk_mcp::rpc
