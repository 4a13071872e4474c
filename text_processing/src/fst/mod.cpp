/*
 * Turns an embedded gzip member into a Grammar in steps that depend on their order: inflate the
 * member into one string, check the header flags in those bytes, then let OpenFst parse the same
 * bytes through a stream buffer. A step that fails prints a message to stderr and aborts, so
 * load_gz returns only a decoded grammar.
 */
#include "text_processing/src/fst/mod.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <streambuf>
#include <string>

namespace text_processing::fst {

namespace {

[[noreturn]] void fatal(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

std::string gunzip(const unsigned char* data, std::size_t size) {
  constexpr std::size_t kReadBuffer = 32 * 1024;
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // wrapper.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) fatal("bundled grammar is valid gzip", "cannot start the decoder");
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(size);
  std::string out;
  // The member's last four bytes hold its decompressed length (modulo 2^32).
  if (size >= 4)
    out.reserve(data[size - 4] | data[size - 3] << 8 | data[size - 2] << 16 | std::size_t{data[size - 1]} << 24);
  unsigned char buffer[kReadBuffer];
  int status = Z_OK;
  // A truncated member cannot loop forever: once the input runs out, inflate makes no progress and
  // returns Z_BUF_ERROR.
  while (status != Z_STREAM_END) {
    stream.next_out = buffer;
    stream.avail_out = kReadBuffer;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) {
      const std::string detail =
          stream.msg ? stream.msg : (status == Z_BUF_ERROR ? "truncated stream" : "inflate failed");
      inflateEnd(&stream);
      fatal("bundled grammar is valid gzip", detail);
    }
    out.append(reinterpret_cast<const char*>(buffer), kReadBuffer - stream.avail_out);
  }
  inflateEnd(&stream);
  return out;
}

// OpenFst's reader checks the magic number, both type strings and the version;
// the flags (only the two symbol-table bits and the alignment bit exist) are
// checked here.
void checkFlags(const std::string& bytes) {
  // Skips the magic number, then two length-prefixed strings. With "vector" and "standard", `at`
  // goes from 4 to 14 to 26; the version is at 26 and the flags at 30.
  std::size_t at = 4;
  for (int typeString = 0; typeString < 2; ++typeString) {
    std::int32_t length = 0;
    if (bytes.size() < at + 4) fatal("bundled grammar is valid OpenFST binary", "truncated header");
    std::memcpy(&length, bytes.data() + at, 4);
    // Cast to size_t, a negative length would become huge and wrap `at`.
    if (length < 0) fatal("bundled grammar is valid OpenFST binary", "bad type string");
    at += 4 + static_cast<std::size_t>(length);
  }
  std::int32_t flags = 0;
  if (bytes.size() < at + 8) fatal("bundled grammar is valid OpenFST binary", "truncated header");
  std::memcpy(&flags, bytes.data() + at + 4, 4);
  if (flags < 0 || flags >= 8) fatal("bundled grammar is valid OpenFST binary", "unknown header flags");
}

// Reads the decompressed bytes in place, without a copy into a string stream.
class MemoryBuffer : public std::streambuf {
 public:
  // The buffer only points into `bytes`, which must outlive it and stay unchanged in size.
  explicit MemoryBuffer(std::string& bytes) { setg(bytes.data(), bytes.data(), bytes.data() + bytes.size()); }
};

}  // namespace

Grammar load_gz(const unsigned char* data, std::size_t size) {
  std::string bytes = gunzip(data, size);
  checkFlags(bytes);
  MemoryBuffer buffer(bytes);
  std::istream stream(&buffer);
  ::fst::FstReadOptions options("bundled grammar");
  std::unique_ptr<::fst::StdVectorFst> grammar(::fst::StdVectorFst::Read(stream, options));
  // Passing false reads the stored error bit without computing properties.
  if (!grammar || grammar->Properties(::fst::kError, false)) {
    fatal("bundled grammar is valid OpenFST binary", "the vector transducer does not decode");
  }
  return Grammar(std::move(*grammar));
}

}  // namespace text_processing::fst
