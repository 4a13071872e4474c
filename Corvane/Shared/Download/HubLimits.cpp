/*
 * Checks a set of hub limits before it is put to use, stopping at the first value that is not
 * above zero.
 */
#include "Corvane/Shared/Download/HubLimits.hpp"

#include <stdexcept>
#include <string>

namespace corvane {

void HubLimits::validate() const {
  // Each test is written as "greater than zero", so a NaN fails it too; a test for "zero or less"
  // would let NaN through.
  const auto require = [](bool holds, const char* name) {
    if (!holds) throw std::invalid_argument(std::string("HubLimits: ") + name + " must be positive");
  };
  require(connectionTimeout > 0, "connectionTimeout");
  require(transferNoDataTimeout > 0, "transferNoDataTimeout");
  // Both halves are reported under one name.
  require(smallFetchMinimumProgress.bytes > 0 && smallFetchMinimumProgress.window > 0, "smallFetchMinimumProgress");
  require(smallFetchDeadline > 0, "smallFetchDeadline");
  require(maximumListingPageBytes > 0, "maximumListingPageBytes");
  require(maximumSmallFileBytes > 0, "maximumSmallFileBytes");
  require(maximumListingDepth > 0, "maximumListingDepth");
  require(maximumListingEntries > 0, "maximumListingEntries");
  require(maximumListingPages > 0, "maximumListingPages");
  require(maximumListingSeconds > 0, "maximumListingSeconds");
}

}  // namespace corvane
