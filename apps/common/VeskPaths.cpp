/*
 * Roots store, models and recordings in one application directory; the positional result must
 * follow the struct's member order.
 */
#include "apps/common/VeskPaths.hpp"

#include "platform/system/Directories.hpp"

namespace vesk {

VeskPaths VeskPaths::standard() {
  const auto application = platform::system::applicationSupportDirectory() / "Vesk";
  return {application, application / "vesk.sqlite", application / "models", application / "recordings",
          platform::system::logsDirectory() / "Vesk"};
}

}  // namespace vesk
