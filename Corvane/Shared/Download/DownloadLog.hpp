#pragma once
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

// The logger of the download, cache and load code: category "DownloadUtils".
inline const AppLogger& downloadLogger() {
  static const AppLogger logger("DownloadUtils");
  return logger;
}

}  // namespace corvane
