#include <cstdio>

#include "Corvane/Shared/SpeechLibrary.hpp"
#include "platform/app/Desktop.hpp"

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("[vesk] Vesk 0.1.0 starting.\n");
  std::printf("[vesk] %s\n", corvane::speechLibraryDescription().c_str());
  if (!platform::app::hasDesktop()) std::printf("[vesk] no desktop session: running headless\n");
  return 0;
}
