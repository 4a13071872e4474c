#pragma once
#include <filesystem>
#include <string>

#include "Corvane/ASR/Parakeet/AsrModelVersion.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelNames.hpp"

namespace corvane::asrModelFiles {

// The files of one version (the encoder is empty for the fused front end).
struct FileNames {
  std::string preprocessor;
  std::string encoder;
  std::string decoder;
  std::string joint;
  std::string vocabulary;
};

FileNames fileNames(AsrModelVersion version, ParakeetEncoderPrecision precision);
// The compiled models the presence check and the hub require.
NameSet requiredSet(AsrModelVersion version, ParakeetEncoderPrecision precision);
// The parent of a version folder given by the caller (a trailing separator ignored).
std::filesystem::path modelsRoot(const std::filesystem::path& folder);
// Where a version's files are: the models root of `at` plus the repository's folder.
std::filesystem::path versionFolder(const std::filesystem::path& at, AsrModelVersion version);
// The "AsrModels" category logger.
const AppLogger& logger();

}  // namespace corvane::asrModelFiles
