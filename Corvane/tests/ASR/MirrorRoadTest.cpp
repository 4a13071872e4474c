// The road of real models on this build: ONNX graphs packed by scripts/pack-model-mirror,
// a plain static web server over the mirror, and the recognizer downloaded from it,
// loaded and run.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "Corvane/ASR/Parakeet/AsrManager.hpp"
#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/tests/support/ModelMirror.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty input, which makes parse throw, so a missing
// description fails the calling test.
nlohmann::json readJson(const fs::path& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// Points the hub client at a mirror for one test.
class MirrorBaseURL {
 public:
  // The base URL is shared by the whole process, so the destructor has to clear it. Otherwise
  // later tests would still address a server that has stopped.
  explicit MirrorBaseURL(const std::string& url) { ModelRegistry::setBaseURL(url); }
  ~MirrorBaseURL() { ModelRegistry::setBaseURL(std::nullopt); }
};

}  // namespace

TEST(MirrorRoadTest, TheRecognizerComesFromAPackedMirrorOnAPlainWebServer) {
  vesk::testing::TempDir temp;
  const std::string repository = Repo(Repo::parakeetV3).remotePath();
  standin::writeV3MirrorSource(temp / "source", standin::wordPieces(20));
  std::string output;
  // Nothing below can work without a packed mirror, so the test stops here and prints the packer's
  // output.
  ASSERT_EQ(standin::packModelMirror(temp / "mirror", repository, temp / "source", &output), 0) << output;
  EXPECT_NE(output.find("packed 4 bundle(s) of " + repository), std::string::npos) << output;

  // Declaration order matters: locals are destroyed in reverse, so the base URL is cleared before
  // the server stops, and the served folder is removed last.
  standin::StaticFileServer server(temp / "mirror");
  const MirrorBaseURL mirror(server.baseURL());
  const fs::path folder = temp / "Models" / "parakeet-tdt-0.6b-v3";
  AsrManager manager(ASRConfig::default_());
  manager.loadModels(AsrModels::downloadAndLoad(folder));

  // The joint's description was written from its contract.
  const auto joint = readJson(folder / "JointDecisionv3.mlmodelc" / "coremldata.bin");
  EXPECT_EQ(joint.at("formatVersion"), 1);
  EXPECT_EQ(joint.at("modelFile"), "model.onnx");
  EXPECT_EQ(joint.at("metadata").at("shortDescription"), "stand-in joint");
  // The contract is an input to packing only; the downloaded bundle carries the description made
  // from it.
  EXPECT_FALSE(fs::exists(folder / "JointDecisionv3.mlmodelc" / "contract.json"));

  // Three seconds of silence at 16 kHz, 48000 samples. The second number of each marker comes back
  // as the word heard, 7 as "w7", and the rising first numbers set the word order.
  std::vector<float> samples(3 * 16000, 0.0f);
  standin::writeMarkers(samples, {{5, 7}, {12, 3}, {20, 11}});
  // The layer count is read from the manager after loading, so that the state's arrays fit the
  // decoder just loaded.
  TdtDecoderState state = TdtDecoderState::make(manager.decoderLayerCount());
  EXPECT_EQ(manager.transcribe(samples, state).text, "w7 w3 w11");
}

// One good pack sets the baseline; then the same source is spoiled in a different way for each
// case and packed again over the same mirror.
TEST(MirrorRoadTest, PackingRefusesWhatCannotLoadAndKeepsTheMirrorAsItWas) {
  vesk::testing::TempDir temp;
  const std::string repository = Repo(Repo::parakeetV3).remotePath();
  // This path lies inside the source folder, so whatever is written under it is what the next pack
  // reads.
  const fs::path joint =
      standin::writeV3MirrorSource(temp / "source", standin::wordPieces(5)) / "JointDecisionv3.mlmodelc";
  ASSERT_EQ(standin::packModelMirror(temp / "mirror", repository, temp / "source"), 0);
  const fs::path packed = temp / "mirror" / repository / "resolve/main/JointDecisionv3.mlmodelc/coremldata.bin";
  // Kept in memory because the later packs target the same file; each refusal is compared with
  // this copy.
  const auto before = readJson(packed);

  struct Case {
    const char* what;
    std::string contract;     // contract.json; empty: none
    std::string description;  // coremldata.bin; empty: none
    std::string message;
  };
  const Case cases[] = {
      {"an input the graph lacks", R"({"inputs": [{"name": "frames", "shape": [1, 1024, 1]}]})", "",
       "JointDecisionv3.mlmodelc: model.onnx has no input \"frames\""},
      {"a graph input left out", R"({"inputs": [{"name": "encoder_step", "shape": [1, 1024, 1]}]})", "",
       "model.onnx takes the input \"decoder_step\", which contract.json does not declare"},
      {"another data type", R"({"outputs": [{"name": "token_id", "dataType": "Float32"}]})", "",
       "output \"token_id\" is Int32 in model.onnx, Float32 in contract.json"},
      {"another rank", R"({"outputs": [{"name": "duration", "dataType": "Int32", "shape": [1, 1]}]})", "",
       "output \"duration\" has rank 3 in model.onnx, 2 in contract.json"},
      {"a description of another runtime", "", std::string("\x08\x03\x12\x00\xfe", 5),
       "its coremldata.bin is not a description of this build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files go first, so a case never inherits the contract or description of the one before.
    // Removing a file that is not there is no error.
    fs::remove(joint / "contract.json");
    fs::remove(joint / "coremldata.bin");
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the packer starts.
    if (!c.contract.empty()) std::ofstream(joint / "contract.json") << c.contract;
    // The description contains a zero byte, which is why its string is built with an explicit
    // length of 5 and written in binary mode.
    if (!c.description.empty()) std::ofstream(joint / "coremldata.bin", std::ios::binary) << c.description;
    std::string output;
    EXPECT_EQ(standin::packModelMirror(temp / "mirror", repository, temp / "source", &output), 1);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_EQ(readJson(packed), before);
  }
  std::string output;
  // The source still holds the last case's bad description, so exit code 1 alone would prove
  // little; the message shows that the name was the reason.
  EXPECT_EQ(standin::packModelMirror(temp / "mirror", "not a repository", temp / "source", &output), 1);
  EXPECT_NE(output.find("is not a repository name of the form owner/name"), std::string::npos) << output;
}
