/*
 * Puts a nesting limit into words for a refusal's message.
 */
#include "platform/system/JsonDepth.hpp"

namespace platform::system {

std::string jsonTooDeepText(int maxDepth) { return "nested deeper than " + std::to_string(maxDepth) + " levels"; }

}  // namespace platform::system
