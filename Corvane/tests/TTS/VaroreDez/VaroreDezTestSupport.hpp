#pragma once
// A models directory with a complete Kokoro variant folder on stand-ins, and what the
// tests read back from the audio.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezConstants.hpp"
#include "Corvane/tests/Download/ServeFolder.hpp"
#include "Corvane/tests/TTS/TtsHubTest.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "Corvane/tests/support/VaroreDezStandIns.hpp"
#include "tests/support/Failure.hpp"

namespace corvane::varoredeztest {

// The voices of the tests: their timbre codes.
inline constexpr float heartCode = 0.25f, otherCode = 0.375f;

// a → 1, b → 2, ... z → 26, with the marks "," 30, "." 31, "'" 32 and the Mandarin symbols
// ㄋ 40, ㄧ 41, 2 42, ㄏ 43, ㄠ 44, 3 45.
inline std::map<std::string, int> testVocabulary() {
  std::map<std::string, int> entries;
  for (char c = 'a'; c <= 'z'; ++c) entries[std::string(1, c)] = c - 'a' + 1;
  entries[","] = 30;
  entries["."] = 31;
  entries["'"] = 32;
  const char* mandarin[] = {"ㄋ", "ㄧ", "2", "ㄏ", "ㄠ", "3"};
  for (int i = 0; i < 6; ++i) entries[mandarin[i]] = 40 + i;
  return entries;
}

// The variant's folder under `models` with every file its cache check asks for.
inline std::filesystem::path writeVariantFolder(const std::filesystem::path& models, VaroreDezVariant variant) {
  const std::filesystem::path folder = models / variant.repo().folderName();
  standin::writeVaroreDezStages(folder);
  standin::writeVaroreDezVocab(folder / "vocab.json", testVocabulary());
  const std::string voices = variant.useVoicesSubdir() ? "voices/" : "";
  standin::writeVaroreDezVoice(folder / (voices + std::string(variant.defaultVoice()) + ".bin"), heartCode);
  standin::writeVaroreDezVoice(folder / (voices + "other.bin"), otherCode);
  return folder;
}

inline const std::string hubRepository = "Tindrel/kokoro-82m-coreml";
inline constexpr std::string_view flexibleProgram = "program [FlexibleShapeInformation = ...]";

inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The variant's folder (stage bundles carrying `program` as "model.mil" when given) on the
// hub, built in `scratch`.
inline void publishVariant(vesk::testing::LocalHub& hub, const std::filesystem::path& scratch, VaroreDezVariant variant,
                           std::optional<std::string> program = std::nullopt) {
  const std::filesystem::path folder = writeVariantFolder(scratch, variant);
  if (program)
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".mlmodelc") std::ofstream(entry.path() / "model.mil") << *program;
  corvane::testing::serveFolder(hub, hubRepository, folder, *variant.repo().subPath());
}

// A local hub for the model tests, with retries that do not sleep.
using HubTestBase = corvane::testing::TtsHubTest;

using vesk::testing::failure;

// The runs' ids and frame counts.
inline std::vector<std::pair<int, int>> idsAndFrames(const std::vector<standin::VaroreDezRun>& runs) {
  std::vector<std::pair<int, int>> pairs;
  for (const auto& run : runs) pairs.emplace_back(run.id, run.frames);
  return pairs;
}

}  // namespace corvane::varoredeztest
