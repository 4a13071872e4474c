#include "Corvane/tests/TTS/PocketTTS/PocketTtsStandInStore.hpp"

#include "platform/ml/MLModel.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane::standin {

PocketTtsSynthesizer::StoreContents standInStore(const std::filesystem::path& root, PocketTtsModelPlacement placement,
                                                 int layers, bool withCondPrefill) {
  using platform::ml::MLModel;
  using vesk::testing::writeCompiledModel;
  PocketTtsSynthesizer::StoreContents store;
  store.placement = placement;
  store.constantsBundle = standInConstants();
  store.languageRootDirectory = root;
  writeStandInMimiState(root);
  store.mimiDecoderModel = MLModel::load(writeCompiledModel(root / "mimi_decoder.mlmodelc", pocketTtsMimiGraph()));
  store.mimiDecoderKeys = pocketTtsMimiKeys();
  // `withCondPrefill` has no effect on this path, and the separate step models and their layer
  // keys are left unset.
  if (placement == PocketTtsModelPlacement::aneState) {
    const std::filesystem::path folder = writePocketTtsStateModel(root / "pocket_state.mlmodelc", layers);
    platform::ml::MLModelConfiguration configuration;
    configuration.functionName = "prefill";
    PocketTtsStateModels models;
    models.prefill = MLModel::load(folder, configuration);
    // The same configuration is reused, so the function name must be changed between the two loads
    // of the one folder.
    configuration.functionName = "generate";
    models.generate = MLModel::load(folder, configuration);
    store.stateModels = models;
    return store;
  }
  const PocketTtsCacheLayout layout =
      placement == PocketTtsModelPlacement::ane ? PocketTtsCacheLayout::split : PocketTtsCacheLayout::joint;
  const auto load = [&](PocketTtsCacheModel model, const char* file) {
    return MLModel::load(writeCompiledModel(root / file, pocketTtsCacheGraph(model, layout, layers)));
  };
  // Model and keys are made from the same kind, layout and layer count, so the keys name features
  // the graph really has.
  store.condStepModel = load(PocketTtsCacheModel::condStep, "cond_step.mlmodelc");
  store.condLayerKeys = pocketTtsLayerKeys(PocketTtsCacheModel::condStep, layout, layers);
  if (withCondPrefill) {
    store.condPrefillModel = load(PocketTtsCacheModel::condPrefill, "cond_prefill.mlmodelc");
    store.condPrefillLayerKeys = pocketTtsLayerKeys(PocketTtsCacheModel::condPrefill, layout, layers);
  }
  store.flowlmStepModel = load(PocketTtsCacheModel::flowlmStep, "flowlm_step.mlmodelc");
  store.flowlmLayerKeys = pocketTtsLayerKeys(PocketTtsCacheModel::flowlmStep, layout, layers);
  store.flowDecoderModel =
      MLModel::load(writeCompiledModel(root / "flow_decoder_fused.mlmodelc", pocketTtsFlowDecoderGraph()));
  return store;
}

}  // namespace corvane::standin
