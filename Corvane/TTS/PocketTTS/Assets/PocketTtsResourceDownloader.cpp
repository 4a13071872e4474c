/*
 * Makes sure the files of a language pack, the Mimi encoder and single preset voices are on disk,
 * and returns the folder, file or loaded voice the caller asked for. Existence on disk is the
 * cache test throughout: sizes and contents are not compared, so a file that is present counts as
 * done. ensureModels either accepts a cached pack and backfills small files it may lack, or
 * downloads the pack's folder with shouldSkipAsset as the filter. ensureVoice works inside the
 * folder that ensureModels returns, and fetches one voice file when it is missing. Failures of
 * optional files are logged and swallowed; failures of files a call cannot do without reach the
 * caller.
 */
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/AssetDownloader.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModelNames.hpp"
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/system/ByteCountText.hpp"

namespace corvane::PocketTtsResourceDownloader {

namespace fs = std::filesystem;
namespace PocketTTSNames = ModelNames::PocketTTS;

namespace {

const AppLogger& downloaderLogger() {
  static const AppLogger logger("PocketTtsResourceDownloader");
  return logger;
}

std::string precisionName(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::fp16 ? "fp16" : "int8";
}

// Decides which packs get the speaker projection and pseudo-inverse files; packs of any other
// depth never ask for them.
bool hasTwentyFourLayers(PocketTtsLanguage language) { return language.transformerLayers() == 24; }

// One GET of a repository file, written whole or not at all; returns its size.
std::size_t fetchRepositoryFile(const std::string& repositoryPath, const std::string& description,
                                const fs::path& destination) {
  // The path is relative to the repository root, so callers put the language folder in front for a
  // pack's own files.
  const platform::net::URL location = ModelRegistry::resolveModel(Repo::pocketTts.remotePath(), repositoryPath);
  const std::string bytes = AssetDownloader::fetchData(location, description, HFClient::session(), downloaderLogger());
  // The bytes are complete in memory before the writer runs, so a failed request leaves no file at
  // the destination. That matters because the ensure functions take an existing file as a finished
  // one.
  AssetDownloader::defaultDataWriter()(bytes, destination);
  return bytes.size();
}

// Keeps one flow step model per pack: int8 uses the V2 file and loses the other, and any other
// precision does the reverse. Going back to the earlier precision can therefore mean a new
// download.
void removeUnusedFlowlmVariant(const fs::path& languageRoot, PocketTtsPrecision keeping) {
  const std::string unused =
      keeping == PocketTtsPrecision::int8 ? PocketTTSNames::flowlmStepFile : PocketTTSNames::flowlmStepV2File;
  // The error_code overloads keep this cleanup from throwing on file system errors. If the
  // existence test itself fails it reads as absent, and a failed removal only costs disk space, so
  // it ends as a warning.
  std::error_code error;
  if (!fs::exists(languageRoot / unused, error)) return;
  // A compiled model is a folder, so the whole tree is removed.
  fs::remove_all(languageRoot / unused, error);
  if (error)
    downloaderLogger().warning("Failed to remove unused PocketTTS variant " + unused + ": " + error.message());
  else
    downloaderLogger().info("Removed unused PocketTTS variant on disk: " + unused);
}

// Lets fetch errors through, unlike the speaker projection helper below; ensureModels catches
// them, so a cached pack stays usable offline.
void ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageRoot) {
  const fs::path constants = languageRoot / PocketTTSNames::constantsBinDir;
  if (fs::exists(constants / PocketTTSNames::bosBeforeVoiceFile)) return;
  fs::create_directories(constants);
  const std::string folder(language.rawValue());
  downloaderLogger().info("Backfilling bos_before_voice.bin for cached " + folder + " pack...");
  const std::size_t bytes = fetchRepositoryFile(
      language.repoSubdirectory() + "/" + PocketTTSNames::constantsBinDir + "/" + PocketTTSNames::bosBeforeVoiceFile,
      "bos_before_voice.bin (" + folder + ")", constants / PocketTTSNames::bosBeforeVoiceFile);
  downloaderLogger().info("Wrote bos_before_voice.bin (" + std::to_string(bytes) + " bytes)");
}

// Never fails for a missing or unreachable file: the existence test, the folder creation and the
// fetch all sit inside the try. The outcome is logged at debug level only, since a pack may simply
// have no such file.
void ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& languageRoot) {
  const fs::path constants = languageRoot / PocketTTSNames::constantsBinDir;
  const std::string folder(language.rawValue());
  try {
    if (fs::exists(constants / PocketTTSNames::speakerProjWeightFile)) return;
    fs::create_directories(constants);
    const std::size_t bytes = fetchRepositoryFile(language.repoSubdirectory() + "/" + PocketTTSNames::constantsBinDir +
                                                      "/" + PocketTTSNames::speakerProjWeightFile,
                                                  "speaker_proj_weight.bin (" + folder + ")",
                                                  constants / PocketTTSNames::speakerProjWeightFile);
    downloaderLogger().info("Backfilled speaker_proj_weight.bin for " + folder + " (" + std::to_string(bytes) +
                            " bytes)");
  } catch (const std::exception& error) {
    downloaderLogger().debug("No speaker_proj_weight.bin for " + folder + " (" + error.what() +
                             "); voice cloning there is unaffected or unsupported.");
  }
}

// This file lies at the root of the repository and not under a language, so one copy serves all
// packs that share the repository folder.
void ensureEncoderRecoverPinv(const fs::path& repoDirectory) {
  if (fs::exists(repoDirectory / PocketTTSNames::encoderRecoverPinvFile)) return;
  fs::create_directories(repoDirectory);
  downloaderLogger().info("Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
  const std::size_t bytes =
      fetchRepositoryFile(PocketTTSNames::encoderRecoverPinvFile, PocketTTSNames::encoderRecoverPinvFile,
                          repoDirectory / PocketTTSNames::encoderRecoverPinvFile);
  downloaderLogger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(bytes) + " bytes)");
}

// Turns a failed fetch into a warning, because the file matters only for re-projecting cloned
// voices and the pack should load without it.
void tryEnsureEncoderRecoverPinv(const fs::path& repoDirectory) {
  try {
    ensureEncoderRecoverPinv(repoDirectory);
  } catch (const std::exception& error) {
    downloaderLogger().warning(std::string("Failed to fetch encoder_recover_pinv.bin: ") + error.what() +
                               ". Non-English live voice cloning will not re-project correctly until it is "
                               "available; other paths are unaffected.");
  }
}

// Splits on '/' and drops empty parts, so "a//b/" gives "a" and "b". An empty path gives an empty
// list.
std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  // The bound includes path.size() because a trailing slash moves start exactly there; find then
  // returns npos, nothing is pushed and the loop ends.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) components.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return components;
}

}  // namespace

// Works on whole path components, so a file deep inside a compiled model is judged by the model
// folder that holds it. Entries of `required` must be bare folder names, because they are compared
// with single components.
bool shouldSkipAsset(const std::string& path, const std::set<std::string>& required) {
  const std::vector<std::string> components = pathComponents(path);
  const std::string last = components.empty() ? "" : components.back();
  if (last == ".DS_Store" || last == "verify.wav" || last.ends_with(".mlpackage")) return true;
  // Catches the files inside a package; the test above sees only a path that ends in the package
  // itself.
  if (path.find(".mlpackage/") != std::string::npos) return true;
  // The outermost compiled model decides. For "v2.1/x/a.mlmodelc/weights/w.bin" the component
  // "a.mlmodelc" is looked up: if it is not required the file is skipped, otherwise the search
  // stops and a nested model is not looked at.
  for (const std::string& component : components) {
    if (!component.ends_with(".mlmodelc")) continue;
    if (!required.contains(component)) return true;
    break;
  }
  // The match is exact, so "constants" is left out while "constants_bin", which the loader reads,
  // is kept.
  for (const std::string& component : components)
    if (component == "constants") return true;
  return false;
}

fs::path repositoryFolder(const std::optional<fs::path>& directory) {
  // The shared cache root is asked for only when the caller gave no directory.
  const fs::path base = directory ? *directory : TtsCacheDirectory::ensure();
  return base / PocketTtsConstants::defaultModelsSubdirectory / Repo::pocketTts.folderName();
}

fs::path ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      const ProgressHandler& progressHandler) {
  const fs::path repoDirectory = repositoryFolder(directory);
  const fs::path languageRoot = repoDirectory / language.repoSubdirectory();
  const std::string folder(language.rawValue());
  const NameSet required = PocketTTSNames::requiredModels(precision, placement);
  // One missing entry makes the whole pack count as not cached. A path that cannot be examined
  // also counts as missing, and leads to the download instead of an exception.
  const bool cached = std::all_of(required.begin(), required.end(), [&](const std::string& entry) {
    std::error_code error;
    return fs::exists(languageRoot / entry, error);
  });
  if (cached) {
    downloaderLogger().info("PocketTTS " + folder + " (" + precisionName(precision) + ") models found in cache");
    removeUnusedFlowlmVariant(languageRoot, precision);
    try {
      ensureBosBeforeVoice(language, languageRoot);
    } catch (const std::exception& error) {
      downloaderLogger().warning("Failed to backfill bos_before_voice.bin for " + folder + ": " + error.what() +
                                 ". Cloned-voice v1 prefill will fail until this file is available; shipped "
                                 "snapshot voices are unaffected.");
    }
    // These two can run without a try here because each handles its own exceptions.
    if (hasTwentyFourLayers(language)) {
      ensureSpeakerProjWeight(language, languageRoot);
      tryEnsureEncoderRecoverPinv(repoDirectory);
    }
    return languageRoot;
  }

  downloaderLogger().info("Downloading PocketTTS " + folder + " (" + precisionName(precision) +
                          ") language pack from HuggingFace (" + language.repoSubdirectory() + ")...");
  // The filter holds `required` by reference, which is fine as the set lives until this function
  // returns.
  ModelHub::download(Repo::pocketTts, language.repoSubdirectory(), repoDirectory, DownloadConfig::default_(),
                     progressHandler, [&](const std::string& path) { return shouldSkipAsset(path, required); });
  removeUnusedFlowlmVariant(languageRoot, precision);
  // The download cannot supply this model, so its absence is reported here with the path where it
  // has to be installed. The check comes last, so the rest of the pack is already on disk when it
  // throws.
  if (placement == PocketTtsModelPlacement::aneState && !fs::exists(languageRoot / PocketTTSNames::pocketStateFile))
    throw PocketTTSError::modelNotFound(
        PocketTTSNames::pocketStateFile +
        " is required for the `.aneState` placement but is not published upstream. Install the multifunction "
        "state-pipeline model converted from the flow language model (the conversion script's output, "
        "pocket_flowlm_mf_state.mlmodelc) at " +
        (languageRoot / PocketTTSNames::pocketStateFile).string() + ".");
  // Only the pseudo-inverse needs its own fetch after a download: it lies outside the language
  // folder, whereas the speaker projection belongs to the pack's "constants_bin" folder, which the
  // filter lets through.
  if (hasTwentyFourLayers(language)) tryEnsureEncoderRecoverPinv(repoDirectory);
  return languageRoot;
}

fs::path ensureMimiEncoder(const std::optional<fs::path>& directory) {
  const fs::path repoDirectory = repositoryFolder(directory);
  const fs::path encoder = repoDirectory / PocketTTSNames::mimiEncoderFile;
  if (fs::exists(encoder)) {
    downloaderLogger().info("Mimi encoder found in cache");
    return encoder;
  }
  fs::create_directories(repoDirectory);
  downloaderLogger().info("Downloading Mimi encoder for voice cloning...");
  ModelHub::download(Repo::pocketTts, PocketTTSNames::mimiEncoderFile, repoDirectory, DownloadConfig::default_());
  // A download that returns without an error does not prove the encoder's folder exists, so the
  // path is tested again before it is handed out.
  if (!fs::exists(encoder)) throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
  return encoder;
}

PocketTtsVoiceData ensureVoice(std::string_view name, PocketTtsLanguage language, const fs::path& languageRoot) {
  // The cleaned name forms both the local and the repository path, so separators and dots never
  // reach either: "../alba" becomes "alba".
  const std::string clean = PocketTtsConstantsLoader::cleanVoiceName(name);
  if (clean.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + std::string(name));
  const std::string fileName = clean + ".safetensors";
  const fs::path file = languageRoot / PocketTTSNames::constantsBinDir / fileName;
  if (!fs::exists(file)) {
    const std::string folder(language.rawValue());
    downloaderLogger().info("Downloading voice '" + clean + "' for " + folder + " from HuggingFace (" + fileName +
                            ")...");
    const std::size_t bytes =
        fetchRepositoryFile(language.repoSubdirectory() + "/" + PocketTTSNames::constantsBinDir + "/" + fileName,
                            clean + " voice prompt (" + folder + ")", file);
    downloaderLogger().info("Downloaded voice '" + clean + "' (" + platform::system::byteCountText(bytes) + ")");
  }
  // The name goes on as the caller gave it; loadVoice applies the same cleaning and so arrives at
  // the file checked above.
  return PocketTtsConstantsLoader::loadVoice(name, languageRoot);
}

}  // namespace corvane::PocketTtsResourceDownloader
