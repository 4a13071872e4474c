#include "Corvane/TTS/StyleTTS2/StyleTts2ModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Models.hpp"

namespace corvane {

namespace ModelNames {

namespace StyleTTS2 {
const NameSet& requiredModels() {
  static const NameSet set = StyleTTS2Models::bundlePlan().requiredFiles();
  return set;
}
const NameSet& allModels() {
  static const NameSet set = [] {
    NameSet all = requiredModels();
    for (int bucket : StyleTTS2Constants::bucketTokenSizes) all.merge(bucketModels(bucket));
    return all;
  }();
  return set;
}
NameSet bucketModels(int tokenBucket) {
  for (int bucket : StyleTTS2Constants::bucketTokenSizes)
    if (bucket == tokenBucket) return StyleTTS2Models::bucketPlan(tokenBucket).requiredFiles();
  return {};
}
}  // namespace StyleTTS2

}  // namespace ModelNames

// "all" adds the bucket bundles; "t64", "t128" and "t256" are one bucket's two bundles
// alone; any other text, or none, the standard set.
NameSet RepositoryFiles::styleTts2(const std::optional<std::string>& variant) {
  using namespace ModelNames;
  if (variant == "all") return StyleTTS2::allModels();
  for (int bucket : StyleTTS2Constants::bucketTokenSizes)
    if (variant == "t" + std::to_string(bucket)) return StyleTTS2::bucketModels(bucket);
  return StyleTTS2::requiredModels();
}

}  // namespace corvane
