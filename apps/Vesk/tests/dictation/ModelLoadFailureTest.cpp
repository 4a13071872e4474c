/*
 * Pins down, word for word, what ModelLoadFailure::describe says for each way loading a speech
 * model can fail. Every row of one table holds an exception, which goes in as an exception_ptr
 * with the same model name and repository; the description and the optional status text that come
 * back are compared whole. Download errors get a shared opening and closing advice, while the
 * others pass with their own text alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "apps/Vesk/dictation/ModelLoadFailure.hpp"
#include "platform/net/NetError.hpp"

using corvane::DownloadError;
using platform::net::URLError;
using vesk::ModelLoadFailure;

TEST(ModelLoadFailure, SaysWhatFailedWhereAndWhatToDo) {
  setenv("REGISTRY_URL", "http://hub.test", 1);
  const std::string failed = "could not download Parakeet TDT v3 from Tindrel/parakeet on http://hub.test: ";
  const std::string checkAndStartAgain =
      " Check the network and REGISTRY_URL (the model hub or mirror to download from), then quit and start Vesk "
      "again; what is downloaded already is kept.";
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string description;
    // Empty where describe has no separate status text to offer; of these rows only the
    // unsupported format has one.
    std::optional<std::string> statusText;
  };
  const auto unsupported =
      DownloadError::unsupportedModelFormat("Tindrel/parakeet", "http://hub.test", "Encoder.mlmodelc/coremldata.bin");
  // The first two rows show how the address of a URLError becomes words: one ending in /tree/main
  // reads as "its file list", and from one with /resolve/main/ only the path after it stays, here
  // Decoder.mlmodelc/weights/weight.bin.
  const Case cases[] = {
      {"no way to the hub",
       std::make_exception_ptr(URLError(URLError::Code::cannotFindHost, "Could not resolve host: hub.test",
                                        "http://hub.test/api/models/Tindrel/parakeet/tree/main")),
       failed +
           "A server with the specified hostname could not be found. (Could not resolve host: hub.test) while "
           "fetching its file list." +
           checkAndStartAgain,
       std::nullopt},
      {"a file that gets no data",
       std::make_exception_ptr(
           URLError(URLError::Code::timedOut, "no data for 60 s",
                    "http://hub.test/Tindrel/parakeet/resolve/main/Decoder.mlmodelc/weights/weight.bin")),
       failed + "The request timed out. (no data for 60 s) while fetching Decoder.mlmodelc/weights/weight.bin." +
           checkAndStartAgain,
       std::nullopt},
      {"a hub without the repository",
       std::make_exception_ptr(DownloadError::downloadFailed(
           "the file list of Tindrel/parakeet",
           std::make_exception_ptr(platform::net::DomainError(
               "HTTP", 404,
               "The hub answered HTTP 404 (not found) for http://hub.test/api/models/Tindrel/parakeet/tree/main")))),
       failed +
           "Failed to download the file list of Tindrel/parakeet: The hub answered HTTP 404 (not found) for "
           "http://hub.test/api/models/Tindrel/parakeet/tree/main." +
           checkAndStartAgain,
       std::nullopt},
      {"a stalled file", std::make_exception_ptr(DownloadError::stalled("Encoder.mlmodelc/weights/weight.bin", 120)),
       failed +
           "Download of Encoder.mlmodelc/weights/weight.bin stalled (no meaningful progress for 120s); cancelled "
           "for retry." +
           checkAndStartAgain,
       std::nullopt},
      {"a rate limit",
       std::make_exception_ptr(DownloadError::rateLimited(429, "Rate limited while listing files (HTTP 429)")),
       failed +
           "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429). The hub limits how "
           "often you may download: wait a few minutes, then quit and start Vesk again; what is downloaded already "
           "is kept.",
       std::nullopt},
      // Its own text names the repository, the hub and the mirror to set up.
      {"models of another format", std::make_exception_ptr(unsupported), unsupported.what(),
       "models in a format this Linux build cannot run (details in the log)"},
      {"no download at all", std::make_exception_ptr(std::runtime_error("model file missing")), "model file missing",
       std::nullopt},
      {"a cancelled transfer", std::make_exception_ptr(URLError(URLError::Code::cancelled)), "cancelled", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto failure = ModelLoadFailure::describe(c.error, "Parakeet TDT v3", "Tindrel/parakeet");
    EXPECT_EQ(failure.description, c.description);
    EXPECT_EQ(failure.statusText, c.statusText);
  }
  // EXPECT checks do not end the test, so this is reached after a failed row too. An ASSERT in the
  // loop could skip it and leave hub.test set for later tests of the process.
  unsetenv("REGISTRY_URL");
}
