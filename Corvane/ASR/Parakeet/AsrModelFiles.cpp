/*
 * Maps a Parakeet version to the file names, required models and folders of its bundle. The two
 * switches pick names from the ModelNames tables, reading the encoder precision for v3 alone, and
 * the path helpers find the repository folder beside the folder a caller gives.
 */
#include "Corvane/ASR/Parakeet/AsrModelFiles.hpp"

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/Shared/Download/Repo.hpp"

namespace corvane::asrModelFiles {

FileNames fileNames(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  using namespace ModelNames;
  switch (version) {
    case AsrModelVersion::v2:
      return {ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointFile, ASR::vocabularyFile};
    case AsrModelVersion::v3:
      return {ASR::preprocessorFile, encoderFileName(precision), ASR::decoderFile, ASR::jointV3File,
              ASR::vocabularyFile};
    case AsrModelVersion::tdtCtc110m:
      return {ASR::preprocessorFile, "", ASR::decoderFile, ASR::jointFile, ASR::vocabularyFile};
    case AsrModelVersion::tdtJa:
      return {TDTJa::preprocessorFile, TDTJa::encoderFile, TDTJa::decoderFile, TDTJa::jointFile, TDTJa::vocabularyFile};
  }
  return {};
}

NameSet requiredSet(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  switch (version) {
    case AsrModelVersion::v2:
      return ModelNames::ASR::requiredModels();
    case AsrModelVersion::v3:
      return ModelNames::ASR::requiredModelsV3(precision);
    case AsrModelVersion::tdtCtc110m:
      return ModelNames::ASR::requiredModelsFused();
    case AsrModelVersion::tdtJa:
      return ModelNames::TDTJa::requiredModels();
  }
  return {};
}

// A trailing separator leaves no file name, so it is dropped first: /m/v3/ becomes /m/v3 and then
// /m, the same result as for /m/v3.
std::filesystem::path modelsRoot(const std::filesystem::path& folder) {
  return (folder.has_filename() ? folder : folder.parent_path()).parent_path();
}

// The last name of `at` is replaced, not extended: /m/other gives /m plus the repository's folder.
std::filesystem::path versionFolder(const std::filesystem::path& at, AsrModelVersion version) {
  return modelsRoot(at) / AsrModels::repository(version).folderName();
}

const AppLogger& logger() {
  static const AppLogger instance("AsrModels");
  return instance;
}

}  // namespace corvane::asrModelFiles
