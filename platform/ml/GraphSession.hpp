#pragma once
// Opens the ONNX Runtime session of a graph file. A large graph can be opened through an
// optimised copy that the first open writes beside it: the graph as the runtime leaves it
// after its optimisations, its weights in a file of their own that the runtime maps
// instead of reading, and the weights already laid out for the matrix kernels. Opening
// that copy skips parsing the weights, optimising the graph and packing the weights anew,
// and takes no private memory for them: less than half the time for a 130 MB model.
#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <filesystem>
#include <limits>

namespace platform::ml {

struct GraphSessionSettings {
  // Threads one operator of a run may use: 0 leaves it to the runtime (one per core).
  int intraOpThreads = 0;
  // Graphs of at least this many bytes are opened through their optimised copy. The copy
  // takes about 1.6 times the graph's size on disk, so it is made only where the caller
  // asks for it: a session whose opening time a user waits on.
  std::uintmax_t optimisedCopyFromBytes = never;

  static constexpr std::uintmax_t never = std::numeric_limits<std::uintmax_t>::max();
  // Below this, a graph opens fast enough as it is.
  static constexpr std::uintmax_t worthACopy = std::uintmax_t{16} << 20;
};

// The session of the graph at `graphPath`, from the process's session options
// (OnnxEnvironment.hpp) with every optimisation of the runtime.
//
// The copy lives in "<graph file name>.optimized/<key>/" beside the graph. It is used only
// when what it was made from is still what the session would be made from: the graph
// file's size, modification and change times and inode, the runtime's version and the
// processor (the packed layouts and some fused operators are the processor's own); and
// only when its files have the sizes it recorded. Anything else makes a new copy (the old
// ones are removed). A copy is written in a folder of its own, flushed, and renamed into
// place whole, so a reader never sees half of one; one that fails to open is removed.
// When the copy cannot be written (a read-only folder, a full disk) or read, the graph is
// opened as it is. Throws Ort::Exception when the graph itself cannot be opened.
Ort::Session openGraphSession(const std::filesystem::path& graphPath, const GraphSessionSettings& settings = {});

}  // namespace platform::ml
