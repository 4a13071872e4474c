#include "Corvane/TTS/StyleTTS2/StyleTts2ModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

namespace ModelNames {

namespace StyleTTS2 {
const NameSet& requiredModels() {
  static const NameSet set{
      textEncoderFile,       bertFile,       refEncoderFile,     fusedDiffusionSamplerFile, durationPredictorFile,
      fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile};
  return set;
}
const NameSet& allModels() {
  static const NameSet set = [] {
    NameSet all = requiredModels();
    all.insert({bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File, fusedDiffusionSamplerT128File,
                fusedDiffusionSamplerT256File});
    return all;
  }();
  return set;
}
NameSet bucketModels(int tokenBucket) {
  if (tokenBucket != 64 && tokenBucket != 128 && tokenBucket != 256) return {};
  const std::string t = std::to_string(tokenBucket);
  return {"bert_fp16_t" + t + ".mlmodelc", "fused_diffusion_sampler_fp16_t" + t + ".mlmodelc"};
}
}  // namespace StyleTTS2

}  // namespace ModelNames

// "all" adds the bucket bundles; "t64", "t128" and "t256" are one bucket's two bundles
// alone; any other text, or none, the standard set.
NameSet RepositoryFiles::styleTts2(const std::optional<std::string>& variant) {
  using namespace ModelNames;
  if (variant == "all") return StyleTTS2::allModels();
  if (variant == "t64") return StyleTTS2::bucketModels(64);
  if (variant == "t128") return StyleTTS2::bucketModels(128);
  if (variant == "t256") return StyleTTS2::bucketModels(256);
  return StyleTTS2::requiredModels();
}

}  // namespace corvane
