#pragma once
#include <string_view>

namespace vesk {

// What the settings window sends `vesk-mcp serve` to check that it works: initialize,
// initialized and the tool listing, one message a line, meant to be written at once
// without waiting for the first answer. vesk-mcp's own tests send the same bytes, so
// that a change on either side shows there.
inline constexpr std::string_view kMCPHandshakePayload =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"vesk-settings","version":"0.1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})"
    "\n";

// The id of the tool listing in the payload: the answer that carries it settles the check.
inline constexpr int kMCPHandshakeToolListingId = 2;

}  // namespace vesk
