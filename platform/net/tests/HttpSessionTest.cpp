/*
 * Tests HttpSession from outside, against a local server whose handlers echo requests, stall,
 * trickle or send bodies of known size. Blocking calls are judged by the body, the response or the
 * URLError code they end with; streaming tasks by what a small delegate records and passes back
 * through a promise. Calls that would hang are ended by a time-out, a limit or a cancellation, and
 * that ending is what the test checks. The URL parser has a test of its own at the end, which
 * needs no server.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "platform/net/Cancellation.hpp"
#include "platform/net/HttpSession.hpp"
#include "platform/net/NetError.hpp"
#include "platform/net/URL.hpp"
#include "tests/support/LocalHttpServer.hpp"
#include "tests/support/Patience.hpp"

using namespace platform::net;
using namespace std::chrono_literals;

namespace {

// A server on 127.0.0.1 that runs until the fixture ends; a handler may hold a
// response open until `release` is set.
class HttpSessionTest : public ::testing::Test {
 protected:
  // Handlers are tried in the order they are registered, so the catch-all for GET has to stay last
  // or it would answer for the others.
  void SetUp() override {
    server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      const_cast<httplib::Request&>(req).ranges.clear();  // echo the Range header instead of serving it
      res.set_header("ETag", "\"abc\"");
      res.set_header("X-Seen-Auth", req.get_header_value("Authorization"));
      res.set_content("range=" + req.get_header_value("Range") + ";if-range=" + req.get_header_value("If-Range"),
                      "text/plain");
    });
    // Echoes the method and the two headers of interest in front of the body, so that one string
    // comparison covers all of them.
    server.Post("/submit", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.method + " " + req.get_header_value("Content-Type") +
                          " expect=" + req.get_header_value("Expect") + " " + req.body,
                      "text/plain");
    });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nothing here", "text/plain");
    });
    server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        // The provider is called again with the number of bytes sent so far: at 0 it writes five
        // bytes, and at 5 it falls through to the wait. A client thus gets a head and some data,
        // then silence.
        if (offset == 0) return sink.write("first", 5);
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return release.load(); });
        sink.done();
        return true;
      });
    });
    server.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      // One byte every 20 ms until the test ends: never silent, never done.
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        std::unique_lock lock(mutex);
        // The wait doubles as the 20 ms pause. It returns true only once `release` is set, and
        // returning false then breaks the response off.
        if (wake.wait_for(lock, 20ms, [this] { return release.load(); })) return false;
        return sink.write("x", 1);
      });
    });
    server.Get("/large", [](const httplib::Request& req, httplib::Response& res) {
      const std::string body(10000, 'b');
      // The plain form announces 10000 bytes in Content-Length, while the chunked form gives no
      // length in advance. A size cap therefore has to work both from the head and by counting
      // what arrives.
      if (req.has_param("chunked")) {
        // The body is captured by copy because the provider runs after this handler has returned.
        res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          // Sends at most 1000 bytes a call, so the body goes out in ten pieces and the eleventh
          // call finishes it.
          return sink.write(body.data() + offset, std::min<size_t>(1000, body.size() - offset));
        });
      } else {
        res.set_content(body, "application/octet-stream");
      }
    });
    server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
      // Reached through a proxy: the request line carries the absolute URL.
      res.set_content("proxied " + req.get_header_value("Host") + " " + req.path, "text/plain");
    });
    server.start();
  }
  void TearDown() override {
    // Handlers may still be waiting on `release`, so they are let go before the server is stopped.
    release = true;
    wake.notify_all();
    server.stop();
  }
  std::string url(const std::string& path) const { return server.baseURL() + path; }

  vesk::testing::LocalHttpServer server;
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> release{false};
};

// Returns the code of the URLError that the call throws. A call that throws nothing records a
// failure and yields `unknown`, and the test goes on; an exception of another type passes through
// to the test.
URLError::Code codeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const URLError& error) {
    return error.urlCode();
  }
  ADD_FAILURE() << "no URLError";
  return URLError::Code::unknown;
}

// Port 0 in the zeroed address lets the system choose a free port, which getsockname then reads
// back.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // bound once, never listened on: connections are refused
  return ntohs(address.sin_port);
}

}  // namespace

TEST_F(HttpSessionTest, SendsHeadersAndReturnsResponseHeadersAndAnyStatus) {
  HttpSession session;
  HttpRequest request(url("/echo"));
  request.setValue("Range", "bytes=10-");
  request.setValue("If-Range", "\"abc\"");
  request.setValue("Authorization", "Bearer ");  // present but empty token still goes out
  auto [body, response] = session.data(request);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(body, "range=bytes=10-;if-range=\"abc\"");
  EXPECT_EQ(response.value("etag"), "\"abc\"");        // names match without regard to case
  EXPECT_EQ(response.value("X-Seen-Auth"), "Bearer");  // the server trims the trailing blank
  // /echo sets its body in one piece, so the response carries a Content-Length to compare with.
  EXPECT_EQ(response.expectedContentLength, static_cast<std::int64_t>(body.size()));

  // A 404 is an ordinary result here: the call returns its body and status and does not throw.
  auto [missingBody, missing] = session.data(HttpRequest(url("/missing")));
  EXPECT_EQ(missing.statusCode, 404);
  EXPECT_EQ(missingBody, "nothing here");

  auto [redirectedBody, redirected] = session.data(HttpRequest(url("/redirect")));
  EXPECT_EQ(redirected.statusCode, 200);
  // The response names the address that finally answered, not the one requested.
  EXPECT_EQ(redirected.url, url("/echo"));
}

TEST_F(HttpSessionTest, PostsABodyWithItsHeaders) {
  HttpSession session;
  HttpRequest request(url("/submit"), 5);
  request.httpMethod = "POST";
  request.setValue("Content-Type", "application/json");
  // Larger than the size at which libcurl would wait for "100 Continue".
  const std::string body = "{\"text\":\"" + std::string(4000, 'a') + "\"}";
  request.httpBody = body;
  auto [answer, response] = session.data(request);
  EXPECT_EQ(response.statusCode, 201);
  // Nothing between "expect=" and the blank shows that no Expect header went out, even with a body
  // of over 4000 bytes.
  EXPECT_EQ(answer, "POST application/json expect= " + body);

  // A POST without a body sends an empty one; the plain request stays a GET.
  request.httpBody.reset();
  EXPECT_EQ(session.data(request).first, "POST application/json expect= ");
  // /submit is registered for POST alone, so a GET for the same path ends in the catch-all and its
  // answer begins with "proxied ".
  EXPECT_EQ(session.data(HttpRequest(url("/submit"))).first.rfind("proxied ", 0), 0u);  // the GET handler's answer

  // Only HTTP: a file address is refused, not read.
  EXPECT_EQ(codeOf([&] { session.data(HttpRequest("file:///etc/hostname")); }), URLError::Code::unsupportedURL);
}

// Provokes each kind of failure by its own cause and checks that it arrives under its own code,
// since callers choose by code whether to retry.
TEST_F(HttpSessionTest, KeepsFailureKindsApart) {
  HttpSession session;
  // /slow sends five bytes and then nothing, so the one second without progress runs out in the
  // middle of the body.
  EXPECT_EQ(codeOf([&] { session.data(HttpRequest(url("/slow"), 1.0)); }), URLError::Code::timedOut);
  EXPECT_EQ(codeOf([&] { session.data(HttpRequest("http://127.0.0.1:" + std::to_string(closedPort()) + "/")); }),
            URLError::Code::cannotConnectToHost);
  // The .invalid top-level domain is reserved and never resolves.
  EXPECT_EQ(codeOf([&] { session.data(HttpRequest("http://no-such-host.invalid/")); }), URLError::Code::cannotFindHost);
  // TLS spoken to a server that answers in plain text.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::listen(listener, 1);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // The socket already listens when this thread starts, so the client can connect even before
  // accept runs. The plain HTTP reply is no TLS record, which makes the handshake fail.
  std::thread plain([listener] {
    const int connection = ::accept(listener, nullptr, nullptr);
    const char reply[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
    (void)!::write(connection, reply, sizeof reply - 1);
    ::close(connection);
  });
  EXPECT_EQ(
      codeOf([&] { session.data(HttpRequest("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/")); }),
      URLError::Code::secureConnectionFailed);
  // The thread uses the listener, so it has to end before the socket is closed.
  plain.join();
  ::close(listener);
}

TEST_F(HttpSessionTest, LimitsEndSilentTricklingAndOversizedTransfers) {
  // One row for each limit. A zero duration, an empty progress rule or an absent cap switches that
  // limit off; an absent `code` means the transfer must succeed. `detail` is a part of the message
  // that tells which limit struck, as three of them share timedOut.
  struct Case {
    const char* name;
    std::string path;
    double maximumDuration;
    MinimumProgress minimumProgress;
    std::optional<std::size_t> maximumBytes;
    std::optional<URLError::Code> code;
    std::string detail;
  };
  // Sizes in messages are decimal: 1024 bytes read "1.02 kB", and the cap of 9999 rounds to "10.00
  // kB". The trickle brings about 15 body bytes in 0.3 s, far below 1024. It is never silent,
  // though, so in the third row only the deadline can end it. The bodies hold 10000 bytes, one
  // more than the failing cap and exactly the passing one.
  const Case cases[] = {
      {"silence under a progress rule", "/slow", 0, {1024, 0.3}, {}, URLError::Code::timedOut, "fewer than 1.02 kB"},
      {"a trickle under a progress rule", "/trickle", 0, {1024, 0.3}, {}, URLError::Code::timedOut, "fewer than"},
      {"a trickle past its deadline", "/trickle", 0.4, {}, {}, URLError::Code::timedOut, "not complete within 0.4 s"},
      {"an announced length beyond the cap",
       "/large",
       0,
       {},
       9999,
       URLError::Code::dataLengthExceedsMaximum,
       "more than 10.00 kB"},
      {"a chunked body beyond the cap",
       "/large?chunked=1",
       0,
       {},
       9999,
       URLError::Code::dataLengthExceedsMaximum,
       "more than 10.00 kB"},
      // Rules that a healthy transfer keeps, however slow the machine.
      {"a body exactly at the cap", "/large?chunked=1", 60, {1, 60}, 10000, std::nullopt, ""},
  };
  HttpSession session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A time-out of 60 s stays well clear of the short limits, so the limit under test is the one
    // that ends the transfer.
    HttpRequest request(url(c.path), 60);
    request.maximumDuration = c.maximumDuration;
    request.minimumProgress = c.minimumProgress;
    try {
      const auto [body, response] = session.data(request, c.maximumBytes);
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      EXPECT_FALSE(c.code);
      EXPECT_EQ(body.size(), 10000u);
    } catch (const URLError& error) {
      ASSERT_TRUE(c.code) << error.what();
      EXPECT_EQ(error.urlCode(), *c.code);
      EXPECT_NE(std::string(error.what()).find(c.detail), std::string::npos) << error.what();
    }
  }
}

TEST_F(HttpSessionTest, CancellationFromAnotherThreadStopsABlockingCallAtOnce) {
  HttpSession session;
  CancellationToken token;
  auto call = std::async(std::launch::async, [&] {
    // The scope is opened inside the asynchronous call because it has to be on the thread that
    // makes the blocking request.
    CancellationScope scope(token);
    return codeOf([&] { session.data(HttpRequest(url("/slow"))); });
  });
  // Gives the transfer time to get under way, so that the cancel meets a running call.
  std::this_thread::sleep_for(200ms);
  token.cancel();
  // The server holds the body until the test ends: only the cancel ends the call.
  ASSERT_EQ(call.wait_for(vesk::testing::patience), std::future_status::ready);
  EXPECT_EQ(call.get(), URLError::Code::cancelled);
}

TEST_F(HttpSessionTest, TheProcessTokenStopsCallsOutsideAnyScope) {
  HttpSession session;
  CancellationToken quitting;
  // This token is shared by the whole process, so the test has to take it back at the end.
  CancellationToken::setProcessToken(quitting);
  // A call in a scope of its own keeps to its own token.
  CancellationToken own;
  auto scoped = std::async(std::launch::async, [&] {
    CancellationScope scope(own);
    return codeOf([&] { session.data(HttpRequest(url("/slow"))); });
  });
  auto unscoped =
      std::async(std::launch::async, [&] { return codeOf([&] { session.data(HttpRequest(url("/slow"))); }); });
  std::this_thread::sleep_for(200ms);
  quitting.cancel();
  EXPECT_EQ(unscoped.get(), URLError::Code::cancelled);
  // Still running 200 ms after the process token was cancelled, the scoped call has ignored it;
  // only its own token ends it below.
  EXPECT_EQ(scoped.wait_for(200ms), std::future_status::timeout);
  own.cancel();
  EXPECT_EQ(scoped.get(), URLError::Code::cancelled);

  // Left in place, the cancelled token would stop the blocking calls of later tests in this
  // process.
  CancellationToken::setProcessToken(std::nullopt);
  EXPECT_FALSE(CancellationToken::current().isCancelled());
}

TEST_F(HttpSessionTest, DataTaskStreamsToItsDelegateAndCanBeCancelled) {
  // Keeps what the callbacks deliver. A promise can be fulfilled only once, so a second completion
  // would throw instead of passing unnoticed.
  struct Recorder : HttpDataDelegate {
    std::string body;
    std::optional<int> status;
    std::promise<std::exception_ptr> done;
    ResponseDisposition didReceiveResponse(HttpDataTask&, const HttpResponse& response) override {
      status = response.statusCode;
      return ResponseDisposition::allow;
    }
    void didReceiveData(HttpDataTask&, const char* data, std::size_t size) override { body.append(data, size); }
    void didComplete(HttpDataTask&, std::exception_ptr error) override { done.set_value(error); }
  };
  auto recorder = std::make_shared<Recorder>();
  HttpSession session(HttpSessionConfiguration::defaultConfiguration(), recorder);
  auto task = session.dataTask(HttpRequest(url("/slow")));
  auto finished = recorder->done.get_future();
  task->resume();
  while (recorder->body.empty()) std::this_thread::sleep_for(10ms);
  task->cancel();
  ASSERT_EQ(finished.wait_for(vesk::testing::patience), std::future_status::ready);
  const auto error = finished.get();
  // Rethrowing a null pointer is undefined, so the test stops here if the task completed without
  // an error.
  ASSERT_TRUE(error);
  EXPECT_EQ(codeOf([&] { std::rethrow_exception(error); }), URLError::Code::cancelled);
  // Getting the future's value orders these reads after everything the transfer thread wrote
  // before it completed.
  EXPECT_EQ(recorder->status, 200);
  EXPECT_EQ(recorder->body, "first");
  session.finishTasksAndInvalidate();
}

TEST_F(HttpSessionTest, RefusingAResponseCancelsTheTask) {
  struct Refuser : HttpDataDelegate {
    bool sawData = false;
    std::promise<std::exception_ptr> done;
    ResponseDisposition didReceiveResponse(HttpDataTask&, const HttpResponse&) override {
      return ResponseDisposition::cancel;
    }
    void didReceiveData(HttpDataTask&, const char*, std::size_t) override { sawData = true; }
    void didComplete(HttpDataTask&, std::exception_ptr error) override { done.set_value(error); }
  };
  auto refuser = std::make_shared<Refuser>();
  HttpSession session(HttpSessionConfiguration::defaultConfiguration(), refuser);
  auto finished = refuser->done.get_future();
  // The returned pointer is dropped at once, so the test also relies on the transfer outliving the
  // caller's share of the task.
  session.dataTask(HttpRequest(url("/echo")))->resume();
  const auto error = finished.get();
  EXPECT_EQ(codeOf([&] { std::rethrow_exception(error); }), URLError::Code::cancelled);
  // With the response refused at its head, no part of the body may reach the delegate.
  EXPECT_FALSE(refuser->sawData);
}

// The session, and with it the task, may go away inside the task's own completion
// callback, on the task's thread, which cannot join itself.
TEST_F(HttpSessionTest, ASessionDestroyedInsideItsTasksCallbackHandsTheThreadOver) {
  // The delegate owns the session while the session shares ownership of the delegate. Resetting
  // `session` in the completion breaks that circle and puts the session's destructor on the
  // transfer thread.
  struct LastOwner : HttpDataDelegate {
    std::unique_ptr<HttpSession> session;
    std::promise<void> released;
    ResponseDisposition didReceiveResponse(HttpDataTask&, const HttpResponse&) override {
      return ResponseDisposition::allow;
    }
    void didReceiveData(HttpDataTask&, const char*, std::size_t) override {}
    void didComplete(HttpDataTask&, std::exception_ptr) override {
      session.reset();
      // Fulfilled only after the reset has returned, so a destructor that waited for its own
      // thread would leave the future unready.
      released.set_value();
    }
  };
  auto owner = std::make_shared<LastOwner>();
  // The delegate must exist before the session that is given it, so the session is put into it
  // afterwards.
  owner->session = std::make_unique<HttpSession>(HttpSessionConfiguration::defaultConfiguration(), owner);
  auto released = owner->released.get_future();
  owner->session->dataTask(HttpRequest(url("/echo")))->resume();
  EXPECT_EQ(released.wait_for(vesk::testing::patience), std::future_status::ready);
}

TEST_F(HttpSessionTest, DownloadsToATemporaryFileTheCallerOwns) {
  HttpSession session;
  auto [file, response] = session.download(HttpRequest(url("/echo")));
  EXPECT_EQ(response.statusCode, 200);
  std::ifstream in(file);
  // No range was asked for, so /echo returns both names with empty values.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "range=;if-range=");
  // The session has handed the file over, so the test deletes it.
  std::filesystem::remove(file);
}

TEST_F(HttpSessionTest, UsesTheProxyOfTheRequestsScheme) {
  HttpSessionConfiguration configuration;
  // The first member is the https proxy and the second the http one. Only http is set, with the
  // test server acting as the proxy.
  configuration.connectionProxyDictionary = ProxyDictionary{std::nullopt, ProxyEndpoint{"127.0.0.1", server.port()}};
  HttpSession session(configuration);
  // The host need not resolve, because the request goes to the proxy, whose catch-all answers with
  // the Host header it received.
  auto [body, response] = session.data(HttpRequest("http://models.example/file.bin"));
  EXPECT_EQ(body.rfind("proxied models.example", 0), 0u) << body;
}

TEST(URLTest, ParsesComponentsAndRefusesWhatIsNoURL) {
  const auto url = URL::parse("https://hub.example:8443/api/models/a/b?x=1");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "hub.example");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/api/models/a/b");
  EXPECT_EQ(URL::parse("https://hub.example")->effectivePort(), 443);
  EXPECT_FALSE(URL::parse("https://hub.example/has blank"));
  // Without a scheme the text is refused; no scheme is guessed for it.
  EXPECT_FALSE(URL::parse("proxy:8080"));
  // The slash and the plus stay, the blank becomes %20 and the percent sign %25, and "ü" gives two
  // escapes because it is two bytes in UTF-8.
  EXPECT_EQ(URL::percentEncodePath("dir/a b+c%ü.bin"), "dir/a%20b+c%25%C3%BC.bin");
}
