#pragma once
#include <string>

namespace platform::app::desktop {

// Versions of the toolkit behind the desktop backend, for the start-up log.
std::string desktopToolkitVersions();

}  // namespace platform::app::desktop
