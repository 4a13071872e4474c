#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerTypes.hpp"
#include "Corvane/Shared/AudioSampleSource.hpp"

namespace corvane {

// The output of the segmentation and embedding stages, the input of clustering.
struct PreparedDiarization {
  // The samples that were diarized; clustering reads them again only to re-embed
  // zero-vote runs.
  std::shared_ptr<const AudioSampleSource> audioSource;
  SegmentationOutput segmentation;
  std::vector<TimedEmbedding> timedEmbeddings;  // in the order the embedding stage emitted them
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;         // measured on the segmentation thread
  double embeddingExtractionSeconds = 0;  // measured on the embedding thread
  double prepareWallSeconds = 0;          // from models ready to both stages joined

  std::size_t embeddingCount() const { return timedEmbeddings.size(); }
  std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

}  // namespace corvane
