#pragma once
#include <string>

#include "apps/vesk-mcp/src/rpc/handler.hpp"

namespace vesk_mcp::server {

using rpc::Json;

// A tool's answer: one text item and the error flag, always present.
inline Json text_result(std::string text, bool is_error) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", is_error}};
}
inline Json text_ok(std::string text) { return text_result(std::move(text), false); }
inline Json text_error(std::string text) { return text_result(std::move(text), true); }

}  // namespace vesk_mcp::server
