/*
 * Builds the file paths of a LuxTTS variant and picks the variant when a caller names none. A
 * usable environment value wins over the GPU default, and the required set is taken from the
 * bundle plan, so the download check and the model store work from one list.
 */
#include "Corvane/TTS/LuxTTS/LuxTtsModelNames.hpp"

#include <cstdlib>

#include "Corvane/Shared/Download/DownloadSupport.hpp"
#include "Corvane/Shared/Download/RepositoryFiles.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsModels.hpp"

namespace corvane {

namespace ModelNames {

namespace LuxTts {
std::string textEncoderFile(const std::string& variant) { return variant + "/TextEncoder.mlmodelc"; }
std::string fmDecoderFile(const std::string& variant) { return variant + "/FmDecoder.mlmodelc"; }
std::optional<std::string> variantOverride() {
  const char* value = std::getenv("CORVANE_LUXTTS_VARIANT");
  if (!value) return std::nullopt;
  // Case and outer blanks are dropped before the comparison: " ANE " selects "ane". Other text,
  // such as "cpu", counts as unset.
  const std::string text = download::lowercased(download::trimmed(value));
  if (text == gpuVariant) return gpuVariant;
  if (text == aneVariant) return aneVariant;
  return std::nullopt;
}
std::string defaultVariant() { return variantOverride().value_or(gpuVariant); }
NameSet requiredFiles(const std::optional<std::string>& variant) {
  return LuxTtsModels::bundlePlan(variant.value_or(defaultVariant())).requiredFiles();
}
}  // namespace LuxTts

}  // namespace ModelNames

NameSet RepositoryFiles::luxTts(const std::optional<std::string>& variant) {
  return ModelNames::LuxTts::requiredFiles(variant);
}

}  // namespace corvane
