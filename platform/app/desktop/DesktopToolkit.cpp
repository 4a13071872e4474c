/*
 * Joins the Qt version found at run time with the Xlib protocol and libsecret versions fixed when
 * this was compiled.
 */
#include "platform/app/desktop/DesktopToolkit.hpp"

#include <X11/Xlib.h>
#include <libsecret/secret.h>

#include <QtGlobal>

namespace platform::app::desktop {

std::string desktopToolkitVersions() {
  return std::string("Qt ") + qVersion() + ", Xlib protocol " + std::to_string(X_PROTOCOL) + ", libsecret " +
         std::to_string(SECRET_MAJOR_VERSION) + "." + std::to_string(SECRET_MINOR_VERSION);
}

}  // namespace platform::app::desktop
