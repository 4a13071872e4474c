#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/net/HttpTypes.hpp"

namespace corvane {

// How long and how much the library lets the hub take. A silent hub, one that
// trickles bytes, one that sends endless bodies or a tree that never ends must
// fail a request in bounded time and memory; an honest hub stays far inside.
struct HubLimits {
  // Seconds to connect, for every hub request.
  double connectionTimeout = 20;
  // Seconds a model file's transfer may go without receiving anything before its
  // attempt fails as timed out (and the next attempt resumes it): a hub that sends
  // nothing at all is given up on well before the stall watchdog's window ends,
  // which is for one that trickles.
  double transferNoDataTimeout = 60;
  // Requests whose answer is held in memory (listing pages, small files) must gain
  // this much within each window and finish within `smallFetchDeadline` seconds.
  platform::net::MinimumProgress smallFetchMinimumProgress{1024, 30};
  double smallFetchDeadline = 300;
  // Bytes one listing page, and one small file, may hold.
  std::size_t maximumListingPageBytes = std::size_t{32} << 20;
  std::size_t maximumSmallFileBytes = std::size_t{128} << 20;
  // One tree walk: directory levels below its start, entries and pages over all
  // directories, and seconds in all.
  int maximumListingDepth = 32;
  std::size_t maximumListingEntries = 200'000;
  std::size_t maximumListingPages = 10'000;
  double maximumListingSeconds = 600;

  static HubLimits default_() { return {}; }
  // Throws std::invalid_argument naming the first limit that is not positive.
  void validate() const;
};

}  // namespace corvane
