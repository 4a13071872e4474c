#pragma once
// A real HTTP peer for tests: an httplib server on a free port of 127.0.0.1,
// served from its own thread. Set the routes, call start(); stop() (or the
// destructor) ends the accept loop and joins the thread.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace vesk::testing {

class LocalHttpServer : public httplib::Server {
 public:
  LocalHttpServer() = default;
  ~LocalHttpServer() { stop(); }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  void start() {
    port_ = bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { listen_after_bind(); });
    // stop() before the accept loop runs would be lost and leave the loop waiting.
    while (!is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    if (!thread_.joinable()) return;
    httplib::Server::stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vesk::testing
