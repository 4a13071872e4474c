#pragma once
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

// The fixed lists of MCP method names.
bool is_request_name(std::string_view method);
bool is_notification_name(std::string_view method);

Json success_answer(const Json& id, Json result);
Json error_answer(const Json& id, const RpcError& error);

}  // namespace vesk_mcp::rpc
