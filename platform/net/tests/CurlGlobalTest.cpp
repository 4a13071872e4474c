/*
 * Drives libcurl directly, without the session classes, to show that initialisation alone leaves
 * it able to complete a transfer.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/net/CurlGlobal.hpp"
#include "tests/support/LocalHttpServer.hpp"

// libcurl, once initialised, fetches a body from a real server on 127.0.0.1.
TEST(CurlGlobal, FetchesFromLocalServer) {
  // Called twice on purpose: a repeated call must do no harm.
  platform::net::ensureCurlInitialised();
  platform::net::ensureCurlInitialised();

  vesk::testing::LocalHttpServer server;
  server.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("hello from 127.0.0.1", "text/plain");
  });
  server.start();

  std::string body;
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  const std::string url = server.baseURL() + "/hello";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps proxy variables in the environment from diverting the request away from the local
  // server.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // The unary plus turns the lambda into a plain function pointer, which a variadic call needs.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
        static_cast<std::string*>(user)->append(data, size * count);
        // Any other count would make libcurl abort with a write error.
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);

  ASSERT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "hello from 127.0.0.1");
}
