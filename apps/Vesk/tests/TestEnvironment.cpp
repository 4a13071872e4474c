#include <cstdlib>

#include "tests/support/TempDir.hpp"

namespace {

// Every test of the application runs with a home of its own, so the log file,
// preferences and application-support folders never touch the user's.
struct PrivateHome {
  vesk::testing::TempDir home;
  PrivateHome() { setenv("HOME", home.path().c_str(), 1); }
};

const PrivateHome privateHome;

}  // namespace
