#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"
#include "Corvane/tests/Download/ServeFolder.hpp"
#include "Corvane/tests/support/OfflineDiarizerStandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using vesk::testing::logLines;
namespace fs = std::filesystem;
namespace offline_standins = corvane::standin::offline;

namespace {

class OfflineDiarizerModelsTest : public corvane::testing::TemporaryHomeTest {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the text is flushed
  // before a loader opens the file.
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // Gives the refusal's message, or "read" when loading succeeds. The folder is emptied first so
  // that nothing from an earlier call can be found instead; the last file stays, and a test may
  // load it again from dir / "psi".
  std::string psiError(const std::string& json) {
    const fs::path folder = dir / "psi";
    fs::remove_all(folder);
    write(folder / "plda-parameters.json", json);
    try {
      OfflineDiarizerModels::loadPLDAPsi(folder);
    } catch (const OfflineDiarizationError& error) {
      return error.message();
    }
    return "read";
  }
};

TEST_F(OfflineDiarizerModelsTest, LoadsTheOfflineVariantFromTheHubIntoTheModelsRoot) {
  vesk::testing::LocalHub hub;
  const fs::path source = dir / "source";
  offline_standins::writeModels(source);
  corvane::testing::serveFolder(hub, Repo(Repo::diarizer).remotePath(), source);
  // load() is given no address, so the registry has to point at the local hub before it runs.
  ModelRegistry::setBaseURL(hub.baseURL());

  const OfflineDiarizerModels models = OfflineDiarizerModels::load();
  const fs::path root = dir / "Library/Application Support/Corvane/Models";
  EXPECT_EQ(OfflineDiarizerModels::defaultModelsDirectory(), root);
  EXPECT_TRUE(fs::exists(root / "speaker-diarization/FBank.mlmodelc/coremldata.bin"));
  EXPECT_TRUE(models.segmentationModel && models.fbankModel && models.embeddingModel && models.pldaRhoModel);
  EXPECT_EQ(models.pldaPsi, offline_standins::psi());
  bool summary = false;
  for (const auto& line : logLines("OfflineDiarizerModels")) {
    // The compile time differs from run to run, so only the text around it is compared.
    summary |= line.starts_with("Offline diarization models ready (compile: ") &&
               line.ends_with("s, computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)");
  }
  EXPECT_TRUE(summary);

  // From the cache, with the caller's compute units for all but the filter bank.
  ModelHub::setOfflineMode(true);
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndGPU;
  // The caller asks for cpuAndGPU, yet the filter bank must stay on cpuOnly.
  EXPECT_EQ(OfflineDiarizerModels::load(root, configuration).fbankModel->configuration().computeUnits,
            platform::ml::MLComputeUnits::cpuOnly);
  EXPECT_TRUE(logLines("OfflineDiarizerModels").back().ends_with("plda=.cpuAndGPU, fbank=.cpuOnly)"));
  EXPECT_NO_THROW(OfflineDiarizerModels::bundlePlan().validate());
}

TEST_F(OfflineDiarizerModelsTest, ReadsPsiFromTheFirstParametersFileFound) {
  write(dir / "speaker-diarization/plda-parameters.json", offline_standins::pldaParametersJson({1.0f, 2.0f}));
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), (std::vector<double>{1.0, 2.0}));
  // The nested file still exists, so reading -0.25 shows that the folder's own file wins over the
  // one in speaker-diarization. The values used are exact in float, so they compare equal once
  // widened to double.
  write(dir / "plda-parameters.json", offline_standins::pldaParametersJson({-0.25f}));
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), (std::vector<double>{-0.25}));

  // 6 bytes hold one value; line breaks inside the text are skipped.
  EXPECT_EQ(psiError(R"({"tensors": {"psi": {"data_base64": "AACA\nPwAA"}}})"), "read");
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir / "psi"), (std::vector<double>{1.0}));
  // Four characters decode to 3 bytes, less than one 4-byte float: valid text, but no value.
  EXPECT_EQ(psiError(R"({"tensors": {"psi": {"data_base64": "AACA"}}})"), "PLDA psi tensor is empty");
  // The psi entry must sit under "tensors" and be an object holding data_base64; this line breaks
  // the first rule and the next one the second.
  EXPECT_EQ(psiError(R"({"psi": {"data_base64": "AACAPw=="}})"), "Failed to decode PLDA psi parameters");
  EXPECT_EQ(psiError(R"({"tensors": {"psi": "AACAPw=="}})"), "Failed to decode PLDA psi parameters");
  // Five characters are not whole groups of four, so the decoding itself fails.
  EXPECT_EQ(psiError(R"({"tensors": {"psi": {"data_base64": "AACAP"}}})"), "Failed to decode PLDA psi parameters");
  EXPECT_TRUE(psiError("{not json").starts_with("PLDA parameters file ")) << psiError("{not json");
  try {
    OfflineDiarizerModels::loadPLDAPsi(dir / "nowhere");
    FAIL();
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.message(), "PLDA parameters file not found in " + (dir / "nowhere").string());
  }
}

// The parameters of a PLDA over 256-value embeddings are a few small tensors: the file is
// read within what they can hold, and reading stops past it, whatever follows (99 MB of
// "[]," once took 21 s and 2 GB to refuse; 32 MB nested nine levels, its end broken,
// 5.8 s and 572 MB, read twice). A file of a table's size at most is read at all. Every
// refusal names the file.
TEST_F(OfflineDiarizerModelsTest, ReadsParametersWithinWhatAPldaHolds) {
  const std::string psi = R"("tensors":{"psi":{"data_base64":"AACAPw=="}})";
  // The document, "tensors", "psi", its text and "other" are values too.
  const auto withArrays = [&](std::size_t count, const std::string& tail) {
    // The opening text already holds the first empty array, so the loop adds count - 1 more.
    std::string text = R"({)" + psi + R"(,"other":[[])";
    for (std::size_t k = 1; k < count; ++k) text += ",[]";
    return text + tail;
  };
  const fs::path limits = dir / "limits" / "plda-parameters.json";
  const auto parseFault = [&](const std::string& json) {
    write(limits, json);
    try {
      OfflineDiarizerModels::loadPLDAPsi(limits.parent_path());
    } catch (const OfflineDiarizationError& error) {
      return error.message();
    }
    // A lambda's returns must deduce to one type, so the literal is wrapped to match message().
    return std::string("read");
  };
  const std::string fault =
      "PLDA parameters file " + limits.string() + " could not be read: [json.exception.parse_error.101] parse error";
  // About 300,000 values, themselves over the value limit, so the nesting message further down
  // shows that reading ended at the ninth level.
  std::string zeros;
  while (zeros.size() < 600000) zeros += "0,";
  // 131067 arrays and the five other values make exactly 131072, which is accepted; one array more
  // is refused.
  EXPECT_EQ(parseFault(withArrays(131072 - 5, "]}")), "read");
  EXPECT_EQ(parseFault(withArrays(131072 - 4, "]}")), fault + ": JSON holds more than 131072 values");
  // The broken tail goes unreported because the count runs out before it is reached.
  EXPECT_EQ(parseFault(withArrays(131072 - 4, ",x")), fault + ": JSON holds more than 131072 values");
  // The document is level one and the seven arrays bring it to eight, the deepest allowed.
  EXPECT_EQ(parseFault("{" + psi + R"(,"other":[[[[[[[1]]]]]]]})"), "read");
  EXPECT_EQ(parseFault("{" + psi + R"(,"other":[[[[[[[[1]]]]]]]]})"), fault + ": JSON nested deeper than 8 levels");
  EXPECT_EQ(parseFault("{" + psi + R"(,"other":[[[[[[[[[)" + zeros), fault + ": JSON nested deeper than 8 levels");
  EXPECT_EQ(parseFault("{" + psi + R"(,"other":")" + std::string(1 << 20, 'A') + "\"}"), "read");
  // One byte over the limit, with the closing quote missing: the length is reported, not the open
  // string.
  EXPECT_EQ(parseFault("{" + psi + R"(,"other":")" + std::string((1 << 20) + 1, 'A') + "x"),
            fault + ": JSON holds a string or number longer than 1048576 bytes");
  EXPECT_EQ(parseFault("{not json"),
            fault +
                " at line 1, column 3: syntax error while parsing object key - invalid literal; last read: "
                "'{no'; expected string literal");

  write(dir / "big" / "plda-parameters.json", "");
  // Growing an empty file gives it a size of 32 MiB plus one byte without composing that much
  // text.
  fs::resize_file(dir / "big" / "plda-parameters.json", (32u << 20) + 1);
  try {
    OfflineDiarizerModels::loadPLDAPsi(dir / "big");
    FAIL();
  } catch (const std::runtime_error& error) {
    const std::string expected = "The file \"" + (dir / "big" / "plda-parameters.json").string() + "\" holds ";
    EXPECT_TRUE(std::string(error.what()).starts_with(expected)) << error.what();
  }
}

}  // namespace
