#include <cstdlib>

#include "apps/Vesk/VeskLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

// Every test of the application runs with a home of its own, so the log file,
// preferences and application-support folders never touch the user's. The program's log
// file lies in this one for the whole run, not in the home of the test that logs first,
// which goes with that test.
struct PrivateHome {
  vesk::testing::TempDir home;
  PrivateHome() {
    setenv("HOME", home.path().c_str(), 1);
    vesk::VeskFileLog::shared();
  }
};

const PrivateHome privateHome;

}  // namespace
