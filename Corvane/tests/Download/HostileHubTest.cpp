// A hub that misbehaves on purpose, as an attacker's or a broken server would:
// every case must end with a clear error in bounded time and memory, never with a
// crash, a hang or a file larger than listed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <variant>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/FileDownloader.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/HFTreeLister.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"
#include "platform/net/NetError.hpp"
#include "tests/support/Patience.hpp"

using namespace corvane;
using namespace std::chrono_literals;
using corvane::downloadtest::HubTest;
using platform::net::URLError;
namespace fs = std::filesystem;

namespace {

const std::string hostileRepo = "Tindrel/hostile";

class HostileHubTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    HFClient::setLimits(scaledLimits(Timing::patient));
  }
  // The default limits with the sizes and counts scaled down, so that each case ends
  // soon. Only the cases of a hub that never finishes its answer run on short time
  // limits (`Timing::short_`): those are the only way such a case ends, however
  // loaded the machine. Every other case keeps the default ones: on a busy machine a
  // short limit could end a healthy request first.
  enum class Timing { patient, short_ };
  static HubLimits scaledLimits(Timing timing) {
    HubLimits limits;
    if (timing == Timing::short_) {
      limits.smallFetchMinimumProgress = {1024, 0.3};
      limits.smallFetchDeadline = 1.0;
      limits.transferNoDataTimeout = 0.3;
    }
    limits.maximumListingPageBytes = 64 << 10;
    limits.maximumSmallFileBytes = 64 << 10;
    limits.maximumListingEntries = 1000;
    limits.maximumListingPages = 50;
    return limits;
  }
  void TearDown() override {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    wake.notify_all();
    HFClient::setLimits(HubLimits::default_());
    HubTest::TearDown();
  }

  // Holds a handler until the test ends (or a hung client would hold the test for good).
  void waitForRelease() {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, vesk::testing::patience, [this] { return released; });
  }

  std::vector<RemoteFile> listAll() {
    return HFTreeLister::listTree(
        hostileRepo, "", [](const std::string&, bool) { return true; }, HFTreeLister::fetch(HFClient::session()));
  }

  std::mutex mutex;
  std::condition_variable wake;
  bool released = false;
};

// Every listing answered by one handler, given the directory asked ("" for the root).
using ListingAnswer = std::function<void(const std::string& directory, const httplib::Request&, httplib::Response&)>;

std::string directoryOf(const httplib::Request& req) {
  const std::string marker = "/tree/main";
  const auto at = req.path.find(marker);
  const std::string rest = req.path.substr(at + marker.size());
  return rest.empty() ? rest : rest.substr(1);
}

void json(httplib::Response& res, const std::string& body) { res.set_content(body, "application/json"); }

}  // namespace

TEST_F(HostileHubTest, ListingsThatNeverEndOrNeverArriveFailInBoundedTimeAndMemory) {
  using Expected = std::variant<DownloadError::Kind, URLError::Code>;
  struct Case {
    const char* name;
    ListingAnswer answer;
    Expected expected;
    std::string detail;  // part of the error's text, when it matters
    std::size_t maximumRequests;
    HostileHubTest::Timing timing = HostileHubTest::Timing::patient;
  };
  const std::string base = hub.baseURL() + "/api/models/" + hostileRepo + "/tree/main";
  const Case cases[] = {
      {"a directory that lists itself",
       [](const std::string&, const httplib::Request&, httplib::Response& res) {
         json(res, R"([{"type":"directory","path":"loop"}])");
       },
       DownloadError::Kind::invalidResponse, "", 3},
      {"a directory that lists a deeper one without end",
       [](const std::string& dir, const httplib::Request&, httplib::Response& res) {
         json(res, R"([{"type":"directory","path":")" + (dir.empty() ? "d" : dir + "/d") + "\"}]");
       },
       DownloadError::Kind::invalidResponse, "", 34},
      {"pages without end",
       [this](const std::string&, const httplib::Request& req, httplib::Response& res) {
         const int cursor = req.has_param("cursor") ? std::stoi(req.get_param_value("cursor")) : 0;
         res.set_header("Link",
                        "<" + hub.baseURL() + req.path + "?cursor=" + std::to_string(cursor + 1) + ">; rel=\"next\"");
         json(res, "[]");
       },
       DownloadError::Kind::invalidResponse, "", 50},
      {"entries without end",
       [this](const std::string&, const httplib::Request& req, httplib::Response& res) {
         const int cursor = req.has_param("cursor") ? std::stoi(req.get_param_value("cursor")) : 0;
         std::string body = "[";
         for (int i = 0; i < 100; ++i)
           body += (i ? "," : "") + std::string(R"({"type":"file","size":1,"path":"f)") + std::to_string(cursor) + "_" +
                   std::to_string(i) + "\"}";
         res.set_header("Link",
                        "<" + hub.baseURL() + req.path + "?cursor=" + std::to_string(cursor + 1) + ">; rel=\"next\"");
         json(res, body + "]");
       },
       DownloadError::Kind::invalidResponse, "", 11},
      {"a page larger than a listing may be",
       [](const std::string&, const httplib::Request&, httplib::Response& res) {
         res.set_chunked_content_provider("application/json", [](std::size_t at, httplib::DataSink& sink) {
           static const std::string filler = "[" + std::string(8192, ' ');
           if (at > (std::size_t{64} << 20)) return false;
           return sink.write(filler.data(), filler.size());
         });
       },
       URLError::Code::dataLengthExceedsMaximum, "more than 65.5 kB", 1},
      {"a hub that accepts and never answers",
       [this](const std::string&, const httplib::Request&, httplib::Response& res) {
         waitForRelease();
         json(res, "[]");
       },
       URLError::Code::timedOut, "fewer than 1.02 kB", 1, HostileHubTest::Timing::short_},
      {"a hub that trickles a byte at a time",
       [this](const std::string&, const httplib::Request&, httplib::Response& res) {
         res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
           std::unique_lock lock(mutex);
           if (wake.wait_for(lock, 50ms, [this] { return released; })) return false;
           return sink.write(" ", 1);
         });
       },
       URLError::Code::timedOut, "", 1, HostileHubTest::Timing::short_},
      {"a listing that is not JSON",
       [](const std::string&, const httplib::Request&, httplib::Response& res) { json(res, R"([{"type":)"); },
       DownloadError::Kind::invalidResponse, "", 1},
      {"a listing nested without end",
       [](const std::string&, const httplib::Request&, httplib::Response& res) {
         json(res, std::string(30000, '[') + std::string(30000, ']'));
       },
       DownloadError::Kind::invalidResponse, "", 1},
      {"a 404 in plain text",
       [](const std::string&, const httplib::Request&, httplib::Response& res) {
         res.status = 404;
         res.set_content("Not Found", "text/plain");
       },
       DownloadError::Kind::downloadFailed, "The hub answered HTTP 404 (not found) for " + base, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub.clearRequests();
    hub.setListingOverride([&c](const httplib::Request& req, httplib::Response& res) {
      c.answer(directoryOf(req), req, res);
      return true;
    });
    HFClient::setLimits(scaledLimits(c.timing));
    try {
      listAll();
      ADD_FAILURE() << "the listing succeeded";
    } catch (const DownloadError& error) {
      ASSERT_TRUE(std::holds_alternative<DownloadError::Kind>(c.expected)) << error.what();
      EXPECT_EQ(error.kind(), std::get<DownloadError::Kind>(c.expected)) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.detail), std::string::npos) << error.what();
    } catch (const URLError& error) {
      ASSERT_TRUE(std::holds_alternative<URLError::Code>(c.expected)) << error.what();
      EXPECT_EQ(error.urlCode(), std::get<URLError::Code>(c.expected)) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.detail), std::string::npos) << error.what();
    }
    EXPECT_LE(hub.requests().size(), c.maximumRequests);
  }
}

TEST_F(HostileHubTest, FilesLargerThanListedOrNeverArrivingStopEarly) {
  const fs::path folder = temp / "Models" / "hostile";
  // Listed at 100 bytes, answered with 300 MB: every attempt stops at the listed size.
  hub.addFile(hostileRepo, "small.bin", downloadtest::payload(100));
  hub.script(hostileRepo, "small.bin",
             std::vector(4, vesk::testing::LocalHub::Action::oversized(std::size_t{300} << 20)));
  try {
    FileDownloader::ensure({"small.bin", 100}, hostileRepo, folder / "small.bin", std::nullopt,
                           DownloadConfig::default_(), std::nullopt, {});
    ADD_FAILURE() << "the download succeeded";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::invalidArtifact);
    EXPECT_NE(std::string(error.what()).find("expected 100 bytes"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(fs::exists(folder / "small.bin"));
  EXPECT_FALSE(fs::exists(folder / "small.bin.partial"));
  EXPECT_EQ(hub.requestsFor("small.bin").size(), 4u);
  // What the sockets buffer before the transfer stops, far from 4 × 300 MB.
  EXPECT_LT(hub.oversizedBytesSent(), std::size_t{64} << 20);

  // A small fetch larger than a small file may be: refused at once, not retried.
  hub.addFile(hostileRepo, "big.json", std::string(100'000, ' ') + "{}");
  try {
    FileDownloader::fetchData(ModelRegistry::resolveModel(hostileRepo, "big.json"), "big.json", 4, 1.0);
    ADD_FAILURE() << "the fetch succeeded";
  } catch (const URLError& error) {
    EXPECT_EQ(error.urlCode(), URLError::Code::dataLengthExceedsMaximum);
  }
  EXPECT_EQ(hub.requestsFor("big.json").size(), 1u);

  // A small fetch that never arrives (the hub holds each attempt until the client gives
  // up) times out on every attempt. On a loaded machine the client may give an attempt up
  // before the hub has read its request: the hub is heard out before its requests are counted.
  hub.addFile(hostileRepo, "silent.json", "{}");
  hub.script(hostileRepo, "silent.json", std::vector(4, vesk::testing::LocalHub::Action::stallAfter(0)));
  HFClient::setLimits(scaledLimits(Timing::short_));
  try {
    FileDownloader::fetchData(ModelRegistry::resolveModel(hostileRepo, "silent.json"), "silent.json", 4, 1.0);
    ADD_FAILURE() << "the fetch succeeded";
  } catch (const URLError& error) {
    EXPECT_EQ(error.urlCode(), URLError::Code::timedOut);
  }
  EXPECT_TRUE(hub.waitForAbandonedStalls(4));
  EXPECT_EQ(hub.requestsFor("silent.json").size(), 4u);
}

TEST_F(HostileHubTest, AModelFileThatGetsNoDataEndsItsAttemptLongBeforeTheStallWindow) {
  // The head, then nothing until the client gives up: only the no-data limit ends each
  // attempt. The stall watchdog's window (120 s by default) is for a hub that trickles.
  const std::string content = downloadtest::payload(4000);
  hub.addFile(hostileRepo, "silent.bin", content);
  hub.script(hostileRepo, "silent.bin", std::vector(4, vesk::testing::LocalHub::Action::stallAfter(0)));
  HFClient::setLimits(scaledLimits(Timing::short_));
  const fs::path destination = temp / "Models" / "hostile" / "silent.bin";
  const auto ensure = [&] {
    return FileDownloader::ensure({"silent.bin", 4000}, hostileRepo, destination, std::nullopt,
                                  DownloadConfig::default_(), std::nullopt, {});
  };
  try {
    ensure();
    ADD_FAILURE() << "the download succeeded";
  } catch (const URLError& error) {
    EXPECT_EQ(error.urlCode(), URLError::Code::timedOut);
    EXPECT_NE(std::string(error.what()).find("no data for 0.3 s"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(hub.waitForAbandonedStalls(1));
  for (int attempt = 1; attempt <= 3; ++attempt)
    EXPECT_EQ(
        vesk::testing::countLinesStartingWith("DownloadUtils", "Download attempt " + std::to_string(attempt) +
                                                                   " for silent.bin failed: The request timed out. "
                                                                   "(no data for 0.3 s)"),
        1);

  // The timed-out attempts leave nothing in the way: once the hub answers, the file
  // arrives (under the default limit, which a loaded machine cannot miss).
  HFClient::setLimits(scaledLimits(Timing::patient));
  EXPECT_EQ(ensure(), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(downloadtest::readFile(destination), content);
}

TEST(HubLimits, RefusesLimitsThatAreNotPositive) {
  HubLimits limits;
  limits.validate();
  limits.maximumListingDepth = 0;
  EXPECT_THROW(limits.validate(), std::invalid_argument);
  EXPECT_THROW(HFClient::setLimits(limits), std::invalid_argument);
  EXPECT_EQ(HFClient::limits().maximumListingDepth, HubLimits::default_().maximumListingDepth);
}
