#pragma once
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "Corvane/tests/support/CtcStandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"

namespace corvane::testing {

// The common ground of the vocabulary-boosting tests: a home of their own, the log's
// records, and the CTC stand-ins served by a local hub.
class VocabularyTest : public TemporaryHomeTest {
 protected:
  // The hub serves the stand-in bundle as the 110M repository.
  void serveCtcStandIns(vesk::testing::LocalHub& hub) {
    for (const auto& [path, content] : standin::ctcBundleFiles()) {
      hub.addFile(Repo(Repo::parakeetCtc110m).remotePath(), path, content);
    }
    ModelRegistry::setBaseURL(hub.baseURL());
  }
};

}  // namespace corvane::testing
