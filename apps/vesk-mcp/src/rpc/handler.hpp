#pragma once
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vesk_mcp::rpc {

using Json = nlohmann::ordered_json;

// JSON-RPC error codes this server sends.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// A JSON-RPC error answer: code and message, never data.
struct RpcError {
  int code;
  std::string message;
};

struct ServerInfo {
  std::string name;
  std::string version;
  std::string default_protocol_version;
  Json capabilities;
  std::string instructions;
};

// What the connection needs of the server behind it; everything particular to the knowledge
// base lives behind this interface. Calls arrive concurrently from several threads.
class McpHandler {
 public:
  virtual ~McpHandler() = default;
  virtual const ServerInfo& server_info() const = 0;
  // The "tools" array of a tools/list answer.
  virtual Json tool_list() const = 0;
  // A tools/call: the tool result object, or an error answer. `arguments` is null when the
  // request had none.
  virtual std::expected<Json, RpcError> call_tool(std::string_view name, const Json& arguments) = 0;
};

}  // namespace vesk_mcp::rpc
