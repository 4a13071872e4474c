/*
 * Names the model files the recognizer needs, the preprocessor and one encoder, with
 * RepositoryFiles passing its variant text on as the precision.
 */
#include "Corvane/ASR/SenseVoice/SenseVoiceModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

const NameSet& ModelNames::SenseVoice::requiredModels() {
  static const NameSet set{preprocessorFile, encoderFile};
  return set;
}

// An empty optional equals neither text, so it ends at encoderFile, as "fp16" does.
NameSet ModelNames::SenseVoice::requiredModels(const std::optional<std::string>& precision) {
  const std::string encoderName = precision == "int8"   ? encoderInt8File
                                  : precision == "fp32" ? encoderFp32File
                                                        : encoderFile;
  return {preprocessorFile, encoderName};
}

NameSet RepositoryFiles::senseVoice(const std::optional<std::string>& variant) {
  return ModelNames::SenseVoice::requiredModels(variant);
}

}  // namespace corvane
