#pragma once
// Pronunciation resources written by the LuxTTS tests and benchmark.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "Corvane/TTS/LuxTTS/LuxTtsG2p.hpp"
#include "tests/support/Failure.hpp"

namespace luxtts_test {

// A raw DEFLATE stream (no zlib or gzip wrapper), as the lexicon is stored.
inline std::string deflated(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string output(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  const int status = deflate(&stream, Z_FINISH);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish the stream");
  return output;
}

using vesk::testing::failure;

inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A converter over a lexicon (tab-separated lines) and an auxiliary JSON written into `dir`.
inline corvane::LuxTtsG2p makeG2p(const std::filesystem::path& dir, const std::string& lexicon,
                                  const nlohmann::json& aux) {
  write(dir / "lexicon.tsv.zz", deflated(lexicon));
  write(dir / "aux.json", aux.dump());
  return corvane::LuxTtsG2p(dir / "lexicon.tsv.zz", dir / "aux.json");
}

}  // namespace luxtts_test
