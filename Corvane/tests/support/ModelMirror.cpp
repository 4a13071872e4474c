/*
 * Sets up a local model mirror in three steps: write a source bundle, pack it with the
 * repository's script, and serve the resulting folder over HTTP on the loopback address.
 */
#include "Corvane/tests/support/ModelMirror.hpp"

#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "tests/support/Patience.hpp"

namespace corvane::standin {

namespace fs = std::filesystem;

namespace {

// The repository root: this folder is Corvane/tests/support.
fs::path repositoryRoot() { return fs::path(CORVANE_TEST_SUPPORT_DIR).parent_path().parent_path().parent_path(); }

}  // namespace

fs::path writeV3MirrorSource(const fs::path& folder, const std::vector<std::string>& pieces) {
  writeV3Bundle(folder, pieces);
  const fs::path joint = folder / "JointDecisionv3.mlmodelc";
  // This has to follow `writeV3Bundle`, which creates the bundle. The joint is left with
  // `contract.json` as its description.
  fs::remove(joint / "coremldata.bin");
  std::ofstream(joint / "contract.json") << R"({
  "inputs": [{"name": "encoder_step", "dataType": "Float32", "shape": [1, 1024, 1]},
             {"name": "decoder_step", "dataType": "Float32", "shape": [1, 640, 1]}],
  "outputs": [{"name": "token_id", "dataType": "Int32", "shape": [1, 1, 1]},
              {"name": "token_prob", "dataType": "Float32", "shape": [1, 1, 1]},
              {"name": "duration", "dataType": "Int32", "shape": [1, 1, 1]}],
  "metadata": {"shortDescription": "stand-in joint"}
})";
  return folder;
}

int packModelMirror(const fs::path& mirror, const std::string& repository, const fs::path& source,
                    std::string* output) {
  const fs::path script = repositoryRoot() / "scripts" / "pack-model-mirror";
  // The shell is there to merge error output into standard output. The script arrives as `$0` and
  // the paths as `$@`, so spaces in them survive, and `exec` makes the script's exit code the one
  // returned.
  return vesk::testing::runProgram(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", script.string(), mirror.string(), repository, source.string()},
      output);
}

StaticFileServer::StaticFileServer(const fs::path& folder) {
  // Python runs with `-u` so that the line naming the port reaches this log at once instead of
  // waiting in a buffer.
  const fs::path log = logFolder_ / "http-server.log";
  // Port 0: the server takes a free one and says which ("Serving HTTP on ... port N").
  server_.emplace(std::vector<std::string>{"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                           "--directory", folder.string()},
                  log);
  const std::regex serving(R"(port (\d+))");
  const auto deadline = std::chrono::steady_clock::now() + vesk::testing::patience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch port;
    const std::string text = server_->logText();
    if (std::regex_search(text, port, serving)) {
      baseURL_ = "http://127.0.0.1:" + port[1].str();
      return;
    }
    // A server that has already exited will not report a port, so the wait ends early and its log
    // goes into the exception.
    if (!server_->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("python3 -m http.server did not start: " + server_->logText());
}

}  // namespace corvane::standin
