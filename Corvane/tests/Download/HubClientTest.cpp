/*
 * Checks how requests to the model hub are built and how its answers are read, first with plain
 * function calls and then over HTTP against a local hub. The first group sets a base address,
 * environment variables or a hand-made response and compares the resulting URL, header value,
 * proxy or error. The TreeListerTest cases fill or override the hub's listings, run
 * HFTreeLister::listTree through the HFClient session, and check both the returned files and the
 * requests the hub recorded. Base address, repository overrides and offline mode are set through
 * static calls and outlast the statement that sets them, so a test has to establish the values it
 * relies on.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/HFTreeLister.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"
#include "tests/support/ScopedEnv.hpp"

using namespace corvane;
using corvane::downloadtest::HubTest;
using platform::net::HttpResponse;

namespace {

using vesk::testing::countLinesStartingWith;
using vesk::testing::logLines;
using vesk::testing::ScopedEnv;

// Stands in for a server's answer, so the header parsers can be tested without any traffic.
HttpResponse withHeader(const std::string& name, const std::string& value) {
  HttpResponse response;
  response.statusCode = 200;
  response.headers.add(name, value);
  return response;
}

// The flag tells whether the path is a directory; accepting both kinds lets the walk descend
// everywhere and keep every file.
const HFTreeLister::IncludePredicate everything = [](const std::string&, bool) { return true; };

}  // namespace

TEST(ModelRegistryEnvironment, BaseAddressComesFromTheEnvironmentUntilTheApplicationSetsOne) {
  // Drops an address set by an earlier test, which would otherwise win over the environment.
  ModelRegistry::setBaseURL(std::nullopt);
  {
    // Both variables have to be absent, or the settings of the machine running the test would
    // replace the public default.
    ScopedEnv registry("REGISTRY_URL", nullptr), model("MODEL_REGISTRY_URL", nullptr);
    EXPECT_EQ(ModelRegistry::baseURL(), ModelRegistry::publicHubURL);
  }
  {
    ScopedEnv registry("REGISTRY_URL", "http://mirror.one"), model("MODEL_REGISTRY_URL", "http://mirror.two");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://mirror.one");
    // With the first variable gone and the second still set, the lookup falls through to
    // MODEL_REGISTRY_URL.
    ScopedEnv noRegistry("REGISTRY_URL", nullptr);
    EXPECT_EQ(ModelRegistry::baseURL(), "http://mirror.two");
    // MODEL_REGISTRY_URL is still set here, so this shows that the application's address takes
    // precedence over it.
    ModelRegistry::setBaseURL("http://app.example/");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://app.example/");
    // A trailing "/" is kept, so the joined address holds a double slash.
    EXPECT_EQ(ModelRegistry::resolveModel("Tindrel/x", "a.bin").absoluteString(),
              "http://app.example//Tindrel/x/resolve/main/a.bin");
  }
}

TEST(ModelRegistry, MapsRepositoriesAndBuildsTheUrlForms) {
  ModelRegistry::setBaseURL("https://hub.example");
  // The keys overlap on purpose: "A/B/C" matches both. The longer key wins and gives "Y/C", where
  // the shorter one would give "X/B/C".
  ModelRegistry::setRepoOverrides({{"A", "X"}, {"A/B", "Y"}});
  EXPECT_EQ(ModelRegistry::mapRepoPath("A/B/C"), "Y/C");
  EXPECT_EQ(ModelRegistry::mapRepoPath("A"), "X");
  EXPECT_EQ(ModelRegistry::mapRepoPath("A/Z"), "X/Z");
  // A key matches whole path segments: "AB" begins with "A" but no slash follows, so it stays as
  // it is.
  EXPECT_EQ(ModelRegistry::mapRepoPath("AB"), "AB");
  EXPECT_EQ(ModelRegistry::resolveModel("A/m", "dir/f.json").absoluteString(),
            "https://hub.example/X/m/resolve/main/dir/f.json");
  EXPECT_EQ(ModelRegistry::apiModels("A/m", "tree/main").absoluteString(),
            "https://hub.example/api/models/X/m/tree/main");
  // Dataset addresses skip the overrides: "A/d" stays "A/d" although "A" maps to "X" for models.
  EXPECT_EQ(ModelRegistry::apiDatasets("A/d", "p").absoluteString(), "https://hub.example/api/datasets/A/d/p");
  EXPECT_EQ(ModelRegistry::resolveDataset("A/d", "f").absoluteString(),
            "https://hub.example/datasets/A/d/resolve/main/f");
  EXPECT_EQ(ModelRegistry::resolveDatasetBase("A/d"), "https://hub.example/datasets/A/d/resolve/main");
  try {
    // The blank makes the joined address invalid, and the error quotes the whole address so that
    // the bad part can be found.
    ModelRegistry::resolveModel("Tindrel/x", "has blank.bin");
    FAIL() << "no error";
  } catch (const ModelRegistry::Error& error) {
    EXPECT_STREQ(error.what(), "Invalid URL construction: https://hub.example/Tindrel/x/resolve/main/has blank.bin");
  }
  // Overrides left in place would rewrite the repositories of later tests.
  ModelRegistry::setRepoOverrides({});
}

TEST(HFClient, FollowsTheNextLinkOnly) {
  // The order of the links does not matter. The relation is compared without regard to case, may
  // stand without quotes, and may be one of several separated by blanks, as in "last next". A
  // header with no next relation yields no URL.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"(<https://h/p1>; rel="prev", <https://h/p3>; rel="next")", "https://h/p3"},
      {R"(<https://h/p3>; rel="next", <https://h/p1>; rel="prev")", "https://h/p3"},
      {R"(<https://h/p2>; REL="NEXT")", "https://h/p2"},
      {R"(<https://h/p2>; rel="last next")", "https://h/p2"},
      {R"(<https://h/p0>; title="x", <https://h/p2>; rel=next)", "https://h/p2"},
      {R"(<https://h/p1>; rel="prev")", std::nullopt},
  };
  for (const auto& [header, expected] : cases) {
    // The header name is in lower case here, while the listings below send "Link"; both spellings
    // have to be found.
    const auto next = HFClient::nextPageURL(withHeader("link", header));
    EXPECT_EQ(next ? std::optional(next->absoluteString()) : std::nullopt, expected) << header;
  }
  EXPECT_FALSE(HFClient::nextPageURL(HttpResponse{}));
}

// The result is a wait in seconds. Negative numbers and dates already past become 0 rather than a
// negative wait, and text that is neither a number nor a date gives no value, which a leading
// blank is enough to cause.
TEST(HFClient, ReadsRetryAfterAsSecondsOrDate) {
  EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "120")), 120.0);
  EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "-5")), 0.0);
  EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "1.5")), 1.5);
  EXPECT_FALSE(HFClient::retryAfter(withHeader("Retry-After", " 120")));
  EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT")), 0.0);
  const auto future = HFClient::retryAfter(withHeader("Retry-After", "Fri, 01 Jan 2100 00:00:00 GMT"));
  ASSERT_TRUE(future);
  // The wait for a date depends on the current clock, so only a lower bound is checked: 1e9
  // seconds is about 31.7 years, which holds until 2068.
  EXPECT_GT(*future, 1e9);
  EXPECT_FALSE(HFClient::retryAfter(HttpResponse{}));
}

TEST(HFClient, TellsPagesFromJson) {
  // Leading white space is skipped and case is ignored; an XML prolog counts as a page too, since
  // neither can start JSON.
  EXPECT_TRUE(HFClient::looksLikeHTML("  \n<!DOCTYPE HTML><html>"));
  EXPECT_TRUE(HFClient::looksLikeHTML("<?xml version=\"1.0\"?>"));
  EXPECT_FALSE(HFClient::looksLikeHTML("[{\"path\":\"a\"}]"));
  EXPECT_NO_THROW(HFClient::validateJSONResponse("[]", "dir"));
  try {
    HFClient::validateJSONResponse("   <error>busy</error>", "dir");
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::htmlErrorResponse);
    // The snippet kept in the error is trimmed: the three leading blanks are gone.
    EXPECT_EQ(error.detail(), "<error>busy</error>");
  }
  // A page whose first 512 bytes are not valid UTF-8: refused with an empty snippet.
  std::string page = "<html>" + std::string(600, 'x');
  // The byte 0xff occurs nowhere in valid UTF-8, and index 300 of the 606 bytes lies inside the
  // part used for the snippet.
  page[300] = '\xff';
  try {
    HFClient::validateJSONResponse(page, "dir");
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.detail(), "");
  }
}

TEST(HFClient, ProxiesNeedHostAndPort) {
  ScopedEnv https("https_proxy", "http://proxy.example"), http("http_proxy", "http://user:pw@proxy.example:3128");
  // The log is compared as a complete list below, so earlier records have to go first.
  platform::system::SystemLog::clearRecords();
  const auto proxies = HFClient::configureProxySettings();
  ASSERT_TRUE(proxies);
  // Each proxy is judged by itself: the HTTPS address without a port is dropped and logged, while
  // the HTTP one still takes effect. Its user name and password appear neither in the endpoint nor
  // in the log line.
  EXPECT_FALSE(proxies->https);
  EXPECT_EQ(proxies->http, (platform::net::ProxyEndpoint{"proxy.example", 3128}));
  EXPECT_EQ(logLines("ModelRegistry"), (std::vector<std::string>{"Invalid HTTPS proxy URL: http://proxy.example",
                                                                 "Configured HTTP proxy: proxy.example:3128"}));
}

TEST(HFClient, SendsTheTokenOnlyToTheHubHost) {
  ModelRegistry::setBaseURL("https://hub.example");
  // An empty HF_TOKEN still counts as set, so "second" is not used and the header ends up as
  // "Bearer " with nothing after it.
  ScopedEnv first("HF_TOKEN", ""), second("HUGGING_FACE_HUB_TOKEN", "second");
  EXPECT_EQ(HFClient::huggingFaceToken(), "");  // present though empty: the search stops
  platform::net::HttpRequest toHub("https://hub.example/Tindrel/x/resolve/main/a");
  HFClient::authorize(toHub);
  EXPECT_EQ(toHub.headers.value("Authorization"), "Bearer ");
  platform::net::HttpRequest elsewhere("https://cdn.example/a");
  HFClient::authorize(elsewhere);
  EXPECT_FALSE(elsewhere.headers.value("Authorization"));
  // This request goes to the hub's own host, so a missing header can only come from the missing
  // token. All three variables are removed because any of them could supply one.
  ScopedEnv none("HF_TOKEN", nullptr), noSecond("HUGGING_FACE_HUB_TOKEN", nullptr),
      noThird("HUGGINGFACEHUB_API_TOKEN", nullptr);
  platform::net::HttpRequest withoutToken("https://hub.example/a");
  HFClient::authorize(withoutToken);
  EXPECT_FALSE(withoutToken.headers.value("Authorization"));
}

class TreeListerTest : public HubTest {};

TEST_F(TreeListerTest, WalksPagesAndDirectoriesInListingOrder) {
  const std::string repo = "Tindrel/tree";
  for (const char* path : {"a.json", "b.txt", "c.bin", "dir/x.bin", "dir/y.bin", "dir/sub/z.bin", "skip/w.bin"})
    hub.addFile(repo, path, "data");
  // Without a listed size the file is still returned, with -1 as its size.
  hub.setListedSize(repo, "c.bin", std::nullopt);
  // The three entries in "dir" need a second page, which the check for "cursor=2" below relies on.
  hub.setPageSize(2);
  const auto files = HFTreeLister::listTree(
      repo, "", [](const std::string& path, bool isDirectory) { return !(isDirectory && path == "skip"); },
      HFTreeLister::fetch(HFClient::session()));
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a.json", "b.txt", "c.bin", "dir/x.bin", "dir/y.bin", "dir/sub/z.bin"}));
  EXPECT_EQ(files[0].size, 4);
  EXPECT_EQ(files[2].size, -1);
  EXPECT_FALSE(hub.requestsFor("tree/main/dir?cursor=2").empty());
  // A refused directory is not even requested, rather than fetched and filtered afterwards.
  EXPECT_TRUE(hub.requestsFor("tree/main/skip").empty());
}

// The root leads to "d" twice, as a directory entry and as its next link, and "d" links back to
// the root. Two requests fetch the two distinct pages, each file is returned once, and the two
// later arrivals at a seen page are each logged.
TEST_F(TreeListerTest, ARepeatingCursorEndsTheWholeWalk) {
  // Every directory page points on to a page already seen; one visited set for
  // the whole walk stops it after the pages already fetched.
  hub.setListingOverride([this](const httplib::Request& req, httplib::Response& res) {
    const std::string self = hub.baseURL() + req.path;
    if (req.path.ends_with("tree/main")) {
      res.set_content(R"([{"type":"file","path":"top.bin","size":3},{"type":"directory","path":"d"}])",
                      "application/json");
      res.set_header("Link", "<" + hub.baseURL() + "/api/models/Tindrel/loop/tree/main/d>; rel=\"next\"");
    } else {
      res.set_content(R"([{"type":"file","path":"d/in.bin","size":5}])", "application/json");
      res.set_header("Link", "<" + hub.baseURL() + "/api/models/Tindrel/loop/tree/main>; rel=\"next\"");
    }
    return true;
  });
  const auto files = HFTreeLister::listTree("Tindrel/loop", "", everything, HFTreeLister::fetch(HFClient::session()));
  EXPECT_EQ(files, (std::vector<RemoteFile>{{"top.bin", 3}, {"d/in.bin", 5}}));
  EXPECT_EQ(hub.requests().size(), 2u);
  EXPECT_EQ(countLinesStartingWith("HFTreeLister", "Pagination cursor for "), 2);
}

TEST_F(TreeListerTest, RefusesRateLimitsPagesAndMalformedListings) {
  struct Case {
    int status;
    std::string body;
    std::string contentType;
    // Empty when the listing is expected to succeed.
    std::optional<DownloadError::Kind> kind;
    std::string description = {};  // part of what() when set
  };
  // Status 429 and 503 count as rate limits even with a valid JSON body. An array of numbers is
  // refused as a whole, but in an array of objects the entry without a path is skipped, and the
  // size 1.5, not being a whole number, becomes -1.
  const Case cases[] = {
      {429, "{}", "application/json", DownloadError::Kind::rateLimited},
      {503, "{}", "application/json", DownloadError::Kind::rateLimited},
      {200, "<!DOCTYPE html><html>busy</html>", "text/html", DownloadError::Kind::htmlErrorResponse,
       "returned HTML instead of JSON for Tindrel/x/sub (rate limit or server issue): <!DOCTYPE html>"},
      {404, R"({"error":"Repository not found"})", "application/json", DownloadError::Kind::downloadFailed,
       "Failed to download the file list of Tindrel/x/sub: The hub answered HTTP 404 (not found) for http"},
      // A "not found" page is told by its status, not taken for a rate limit.
      {404, "<!DOCTYPE HTML><title>404 Not Found</title>", "text/html", DownloadError::Kind::downloadFailed,
       "HTTP 404 (not found)"},
      {200, R"([1, 2])", "application/json", DownloadError::Kind::invalidResponse},
      {200, R"([{"type":"file"}, {"path":"a","type":"file","size":1.5}])", "application/json", std::nullopt},
  };
  for (const auto& c : cases) {
    hub.setListingOverride([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, c.contentType.c_str());
      return true;
    });
    try {
      const auto files =
          HFTreeLister::listTree("Tindrel/x", "sub", everything, HFTreeLister::fetch(HFClient::session()));
      EXPECT_FALSE(c.kind) << c.body;
      EXPECT_EQ(files, (std::vector<RemoteFile>{{"a", -1}}));
    } catch (const DownloadError& error) {
      ASSERT_TRUE(c.kind) << c.body;
      EXPECT_EQ(error.kind(), *c.kind) << c.body;
      // An empty description is found in any text, so cases without one check the kind alone.
      EXPECT_NE(std::string(error.what()).find(c.description), std::string::npos) << error.what();
      if (error.kind() == DownloadError::Kind::rateLimited) {
        EXPECT_EQ(error.detail(), "Rate limited while listing files in sub (HTTP " + std::to_string(c.status) + ")");
      }
    }
  }
}

TEST_F(TreeListerTest, HubRequestsCarryTheToken) {
  ScopedEnv token("HF_TOKEN", "secret");
  hub.addFile("Tindrel/private", "a.json", "{}");
  HFTreeLister::listTree("Tindrel/private", "", everything, HFTreeLister::fetch(HFClient::session()));
  // Stops the test here if nothing arrived, since the next line reads the first request.
  ASSERT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(hub.requests()[0].header("Authorization"), "Bearer secret");
}

TEST_F(TreeListerTest, OfflineModeBlocksBeforeAnyTraffic) {
  HFClient::setOfflineMode(true);
  try {
    HFTreeLister::listTree("Tindrel/x", "", everything, HFTreeLister::fetch(HFClient::session()));
    FAIL();
  } catch (const DownloadError& error) {
    // The exact text matters: this repository was never added to the hub, so a request that did go
    // out could fail as well, but with another message.
    EXPECT_STREQ(error.what(), "Corvane offline mode: listTree(/api/models/Tindrel/x/tree/main) blocked");
  }
  EXPECT_TRUE(hub.requests().empty());
}
