#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the English and the multilingual Nemotron streaming recognizers.
namespace corvane::ModelNames {

namespace NemotronStreaming {
inline const std::string preprocessor = "preprocessor", preprocessorFile = "preprocessor.mlmodelc";
inline const std::string encoder = "encoder", encoderFile = "encoder.mlmodelc";
inline const std::string encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline const std::string decoder = "decoder", decoderFile = "decoder.mlmodelc";
inline const std::string joint = "joint", jointFile = "joint.mlmodelc";
inline const std::string decoderJointFile = "decoder_joint.mlmodelc";
inline const std::string tokenizer = "tokenizer.json", metadata = "metadata.json";
// The repositories' download set. It is wider than what the engine needs to load
// (NemotronModels::streamingPlan): a download also brings the fused decoder, the
// variant's metadata and a preprocessor the engine does not run.
const NameSet& requiredModels();
}  // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
inline const std::string preprocessor = "preprocessor", preprocessorFile = "preprocessor.mlmodelc",
                         preprocessorPackage = "preprocessor.mlpackage";
inline const std::string encoder = "encoder", encoderFile = "encoder.mlmodelc", encoderPackage = "encoder.mlpackage";
inline const std::string decoder = "decoder", decoderFile = "decoder.mlmodelc", decoderPackage = "decoder.mlpackage";
inline const std::string joint = "joint", jointFile = "joint.mlmodelc", jointPackage = "joint.mlpackage";
// The fused decoders (at most one loads, in this order) and the batched joint.
inline const std::string decoderJointArgmaxFile = "decoder_joint_argmax.mlmodelc",
                         decoderJointNoEncProjFile = "decoder_joint_noencproj.mlmodelc",
                         decoderJointFile = "decoder_joint.mlmodelc",
                         jointNoEncProjBatchedFile = "joint_noencproj_batched.mlmodelc";
inline const std::string tokenizer = "tokenizer.json", metadata = "metadata.json";
}  // namespace NemotronMultilingualStreaming

}  // namespace corvane::ModelNames
