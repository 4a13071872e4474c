#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apps/vesk-mcp/src/rpc/handler.hpp"

namespace vesk_mcp::rpc {

struct Request {
  Json id;  // a string or a number, echoed unchanged
  std::string method;
  Json params;  // null when absent
};

struct Notification {
  std::string method;
  Json params;
};

// An answer or error from the client; this server sends no requests, so they are ignored.
struct Response {};

// Well-formed JSON that is no message: answered with an "Invalid request" error, or dropped.
struct InvalidMessage {
  bool answer;
  Json id = nullptr;  // known only for a request refused for its nesting
  std::string message = "Invalid request";
};

using Message = std::variant<Request, Notification, Response, InvalidMessage>;

struct DecodedLine {
  Json json;
  Message message;
};

// The message a line holds (the line feed, a carriage return before it and a byte-order mark
// already removed). Nothing when the line is not JSON at all: such lines are dropped. A line
// nested deeper than the JSON depth limit is refused as an invalid request, answered with
// its id when it is a request.
std::optional<DecodedLine> decode_message(std::string_view line);

// The longest line read as a message. A longer one is dropped as it arrives, never held
// whole, and refused: reading a line of tens of megabytes into a document took seconds and
// many times its size in memory. Real messages (a search query, a transcript request) are a
// few kilobytes.
inline constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;

// A line longer than kMaxLineBytes, fed piece by piece as it streams past. Only what the
// refusal needs is kept: whether the top level is an object with a text "method" and the
// text of its "id" member, so that a request still gets its answer.
class OversizedLine {
 public:
  void feed(std::string_view bytes);
  // The invalid-request refusal of the line fed so far: with the line's id when it is a
  // request whose id is a number or a text, with a null id otherwise.
  InvalidMessage refusal() const;

 private:
  // Where the scan stands within the top-level object.
  enum class Expect { key, colon, value, comma };
  enum class Member { other, id, method };
  static constexpr std::size_t kMaxIdBytes = 256;

  void step(char c);
  void keep_id_byte(char c);
  void end_value();

  int depth_ = 0;
  bool top_is_object_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  Expect expect_ = Expect::key;
  std::string key_;  // the member name being read, while it is short enough to matter
  Member member_ = Member::other;
  bool reading_id_ = false;  // the id's text is being kept
  std::string id_text_;
  std::optional<std::string> id_;  // the last complete "id" member's JSON text
  bool has_method_ = false;
};

// The fixed lists of MCP method names.
bool is_request_name(std::string_view method);
bool is_notification_name(std::string_view method);

Json success_answer(const Json& id, Json result);
Json error_answer(const Json& id, const RpcError& error);

}  // namespace vesk_mcp::rpc
