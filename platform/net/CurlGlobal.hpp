#pragma once

namespace platform::net {

// libcurl's process-wide initialisation, done once before the first transfer.
// Safe to call from any thread, any number of times.
void ensureCurlInitialised();

}  // namespace platform::net
