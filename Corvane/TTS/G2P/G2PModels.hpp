#pragma once

#include "Corvane/Shared/Download/ModelBundlePlan.hpp"

namespace corvane {

// The bundles of the word-level grapheme-to-phoneme models: their files and what the
// models' callers feed each model and read from it. Both load on the CPU, from the
// Kokoro models folder of the synthesis cache; the loaders check each model against its
// contract, and `docs/model-bundles.md` prints the tables.
namespace G2PModels {

// The English word model of the `kokoro` repository: "Encoder", "Decoder" and the
// "Vocabulary" ("g2p_vocab.json"), all required.
ModelBundlePlan englishPlan();
// The multilingual byte-level model of the `multilingualG2p` repository: "Encoder" and
// "Decoder", both required.
ModelBundlePlan multilingualPlan();

}  // namespace G2PModels

}  // namespace corvane
