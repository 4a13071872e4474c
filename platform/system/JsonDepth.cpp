#include "platform/system/JsonDepth.hpp"

namespace platform::system {

std::string jsonTooDeepText() { return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

}  // namespace platform::system
