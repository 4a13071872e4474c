#pragma once
// A model mirror as a user makes one: bundles packed by scripts/pack-model-mirror and a
// plain static web server over the mirror folder.
//
//   writeV3MirrorSource(temp / "source", pieces);
//   ASSERT_EQ(packModelMirror(temp / "mirror", Repo(Repo::parakeetV3).remotePath(), temp / "source"), 0);
//   StaticFileServer server(temp / "mirror");
//   ModelRegistry::setBaseURL(server.baseURL());
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/DesktopServices.hpp"

namespace corvane::standin {

// The stand-in v3 recognizer as a mirror's source: the Joint as its ONNX graph and a
// contract.json, the other bundles as the tests write them (packed before), and the
// vocabulary.
std::filesystem::path writeV3MirrorSource(const std::filesystem::path& folder, const std::vector<std::string>& pieces);

// Runs scripts/pack-model-mirror MIRROR REPOSITORY SOURCE; returns its exit code and
// puts what it printed (errors included) in `output` when given.
int packModelMirror(const std::filesystem::path& mirror, const std::string& repository,
                    const std::filesystem::path& source, std::string* output = nullptr);

// `python3 -m http.server` over a folder, on a free port of 127.0.0.1; stopped when
// the object goes away.
class StaticFileServer {
 public:
  explicit StaticFileServer(const std::filesystem::path& folder);
  const std::string& baseURL() const { return baseURL_; }
  // What the server logged: a line per request ("GET /path HTTP/1.1" 200).
  std::string requestLog() const { return server_->logText(); }

 private:
  vesk::testing::TempDir logFolder_;
  std::optional<vesk::testing::BackgroundProcess> server_;
  std::string baseURL_;
};

}  // namespace corvane::standin
