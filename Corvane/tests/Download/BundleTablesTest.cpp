// docs/model-bundles.md holds a table of each documented family's files and of each
// model's tensors, made here from the bundle plans and contracts the loaders check, and
// a table of every repository's required files. This test fails when the document and
// the code part; `make bundle-tables` writes the tables into the document.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Corvane/ASR/Canary/CanaryModels.hpp"
#include "Corvane/ASR/Cohere/CohereModels.hpp"
#include "Corvane/ASR/Paraformer/ParaformerModels.hpp"
#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Corvane/ASR/Parakeet/Streaming/EouModels.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronModels.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedModels.hpp"
#include "Corvane/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Corvane/Diarizer/Core/DiarizerModels.hpp"
#include "Corvane/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "Corvane/Diarizer/Sortformer/OfflineSortformerModels.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerModels.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "Corvane/Speaker/CampPlusModels.hpp"
#include "Corvane/TTS/G2P/G2PModels.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsModels.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsModels.hpp"
#include "Corvane/TTS/Oskel/OskelModels.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModels.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Models.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Models.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezModels.hpp"
#include "Corvane/VAD/FsmnVadModels.hpp"
#include "Corvane/VAD/VadManager.hpp"

namespace {

using namespace corvane;

// One section of the document. The title becomes its heading and also the name by which later
// sections refer back to a table printed here, so two bundles should not share a title.
struct DocumentedBundle {
  std::string title;
  // Plain text beside the real call in `plan`. The comparison with the document covers both but
  // does not tie one to the other, so change them together.
  std::string source;  // the call that makes the plan, as the document names it
  ModelBundlePlan plan;
};

// The families the document describes, in its order. Adding a family's table is one
// entry here, then `make bundle-tables`.
std::vector<DocumentedBundle> documentedBundles() {
  // The order counts twice: it is the order of the sections, and the first bundle with a given
  // contract table prints it in full while later ones point back to it. Moving an entry can
  // therefore shift a whole table into another section, and the document has to be written again.
  return {
      {"Parakeet TDT v3 (the application's recognizer)", "AsrModels::bundlePlan(AsrModelVersion::v3)",
       AsrModels::bundlePlan(AsrModelVersion::v3)},
      {"Parakeet TDT v3 with the 4-bit encoder",
       "AsrModels::bundlePlan(AsrModelVersion::v3, ParakeetEncoderPrecision::int4)",
       AsrModels::bundlePlan(AsrModelVersion::v3, ParakeetEncoderPrecision::int4)},
      {"Parakeet TDT v2", "AsrModels::bundlePlan(AsrModelVersion::v2)", AsrModels::bundlePlan(AsrModelVersion::v2)},
      {"Parakeet TDT Japanese", "AsrModels::bundlePlan(AsrModelVersion::tdtJa)",
       AsrModels::bundlePlan(AsrModelVersion::tdtJa)},
      {"Parakeet TDT-CTC 110M", "AsrModels::bundlePlan(AsrModelVersion::tdtCtc110m)",
       AsrModels::bundlePlan(AsrModelVersion::tdtCtc110m)},
      {"Parakeet Unified, offline", "UnifiedModels::offlinePlan(UnifiedEncoderPrecision::int8)",
       UnifiedModels::offlinePlan(UnifiedEncoderPrecision::int8)},
      {"Parakeet Unified, streaming 2080 ms",
       "UnifiedModels::streamingPlan(UnifiedConfig{}, UnifiedEncoderPrecision::int8)",
       UnifiedModels::streamingPlan(UnifiedConfig{}, UnifiedEncoderPrecision::int8)},
      {"End-of-utterance streaming, 160 ms", "EouModels::bundlePlan(StreamingChunkSize::ms160)",
       EouModels::bundlePlan(StreamingChunkSize::ms160)},
      {"End-of-utterance streaming, 320 ms", "EouModels::bundlePlan(StreamingChunkSize::ms320)",
       EouModels::bundlePlan(StreamingChunkSize::ms320)},
      {"End-of-utterance streaming, 1280 ms", "EouModels::bundlePlan(StreamingChunkSize::ms1280)",
       EouModels::bundlePlan(StreamingChunkSize::ms1280)},
      {"Nemotron streaming, English, 2240 ms", "NemotronModels::streamingPlan(NemotronChunkSize::ms2240)",
       NemotronModels::streamingPlan(NemotronChunkSize::ms2240)},
      {"Nemotron streaming, multilingual, Latin languages, 1120 ms",
       "NemotronModels::multilingualPlan(\"latin/1120ms\")", NemotronModels::multilingualPlan("latin/1120ms")},
      {"Canary 1B v2, 8-bit encoder and decoder", "CanaryModels::bundlePlan(CanaryPrecision::int8)",
       CanaryModels::bundlePlan(CanaryPrecision::int8)},
      {"Cohere Transcribe, cache-external decoder v2", "CohereModels::bundlePlan(CohereDecoderVariant::v2)",
       CohereModels::bundlePlan(CohereDecoderVariant::v2)},
      {"Paraformer, Mandarin", "ParaformerModels::bundlePlan(ParaformerPrecision::fp16)",
       ParaformerModels::bundlePlan(ParaformerPrecision::fp16)},
      {"SenseVoice small", "SenseVoiceModels::bundlePlan(SenseVoiceEncoderPrecision::fp16)",
       SenseVoiceModels::bundlePlan(SenseVoiceEncoderPrecision::fp16)},
      {"CTC keyword spotting, 110M", "CtcModels::bundlePlan(CtcModelVariant::ctc110m)",
       CtcModels::bundlePlan(CtcModelVariant::ctc110m)},
      {"CTC keyword spotting, 0.6B", "CtcModels::bundlePlan(CtcModelVariant::ctc06b)",
       CtcModels::bundlePlan(CtcModelVariant::ctc06b)},
      {"Streaming speaker diarization", "DiarizerModels::bundlePlan()", DiarizerModels::bundlePlan()},
      {"Offline speaker diarization", "OfflineDiarizerModels::bundlePlan()", OfflineDiarizerModels::bundlePlan()},
      {"Sortformer streaming diarization, fast v2.1 (shapes in the geometry of the configuration)",
       "SortformerModels::bundlePlan(SortformerConfig::default_())",
       SortformerModels::bundlePlan(SortformerConfig::default_())},
      {"Sortformer offline diarization", "OfflineSortformerModels::bundlePlan(OfflineSortformerConfig::offlineV2_1())",
       OfflineSortformerModels::bundlePlan(OfflineSortformerConfig::offlineV2_1())},
      {"LS-EEND diarization, DIHARD III, 100 ms steps (sizes from the model's own \"config\" metadata)",
       "LSEENDModel::bundlePlan(Variant::dihard3, StepSize::step100ms)",
       LSEENDModel::bundlePlan(ModelNames::LSEEND::Variant::dihard3, ModelNames::LSEEND::StepSize::step100ms)},
      {"CAM++ speaker embeddings", "CampPlusModels::bundlePlan()", CampPlusModels::bundlePlan()},
      {"FSMN voice activity", "FsmnVadModels::bundlePlan()", FsmnVadModels::bundlePlan()},
      {"Silero voice activity", "VadManager::bundlePlan()", VadManager::bundlePlan()},
      {"Kokoro synthesis, English", "VaroreDezModels::bundlePlan(VaroreDezVariant::english)",
       VaroreDezModels::bundlePlan(VaroreDezVariant::english)},
      {"Kokoro synthesis, Mandarin", "VaroreDezModels::bundlePlan(VaroreDezVariant::mandarin)",
       VaroreDezModels::bundlePlan(VaroreDezVariant::mandarin)},
      {"Kokoro synthesis, Japanese", "VaroreDezModels::bundlePlan(VaroreDezVariant::japanese)",
       VaroreDezModels::bundlePlan(VaroreDezVariant::japanese)},
      {"English word G2P", "G2PModels::englishPlan()", G2PModels::englishPlan()},
      {"Multilingual word G2P", "G2PModels::multilingualPlan()", G2PModels::multilingualPlan()},
      {"NeuTTS synthesis", "NeuTtsModels::bundlePlan()", NeuTtsModels::bundlePlan()},
      {"Supertonic-3 synthesis, 4-bit vector estimators in buckets (the default)",
       "Supertonic3Models::bundlePlan(\"ane-int4\")", Supertonic3Models::bundlePlan("ane-int4")},
      {"Supertonic-3 synthesis, dynamic 8-bit vector estimator", "Supertonic3Models::bundlePlan(\"dyn-int8\")",
       Supertonic3Models::bundlePlan("dyn-int8")},
      {"Supertonic-3 synthesis, half-precision vector estimator", "Supertonic3Models::bundlePlan(std::nullopt)",
       Supertonic3Models::bundlePlan(std::nullopt)},
      {"Oskel synthesis, micro", "OskelModels::bundlePlan(OskelVariant::micro)",
       OskelModels::bundlePlan(OskelVariant::micro)},
      {"Oskel synthesis, nano", "OskelModels::bundlePlan(OskelVariant::nano)",
       OskelModels::bundlePlan(OskelVariant::nano)},
      {"PocketTTS synthesis, English on the GPU",
       "PocketTtsModels::bundlePlan(PocketTtsLanguage::english, PocketTtsPrecision::fp16, "
       "PocketTtsModelPlacement::gpu)",
       PocketTtsModels::bundlePlan(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu)},
      {"PocketTTS synthesis, English on the neural engine",
       "PocketTtsModels::bundlePlan(PocketTtsLanguage::english, PocketTtsPrecision::fp16, "
       "PocketTtsModelPlacement::ane)",
       PocketTtsModels::bundlePlan(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::ane)},
      {"PocketTTS synthesis, English with the stateful model",
       "PocketTtsModels::bundlePlan(PocketTtsLanguage::english, PocketTtsPrecision::fp16, "
       "PocketTtsModelPlacement::aneState)",
       PocketTtsModels::bundlePlan(PocketTtsLanguage::english, PocketTtsPrecision::fp16,
                                   PocketTtsModelPlacement::aneState)},
      {"StyleTTS2 synthesis, default stages", "StyleTTS2Models::bundlePlan()", StyleTTS2Models::bundlePlan()},
      {"StyleTTS2 synthesis, 64-token bucket", "StyleTTS2Models::bucketPlan(64)", StyleTTS2Models::bucketPlan(64)},
      {"StyleTTS2 synthesis, 128-token bucket", "StyleTTS2Models::bucketPlan(128)", StyleTTS2Models::bucketPlan(128)},
      {"StyleTTS2 synthesis, 256-token bucket", "StyleTTS2Models::bucketPlan(256)", StyleTTS2Models::bucketPlan(256)},
      {"LuxTTS synthesis, GPU variant", "LuxTtsModels::bundlePlan(\"gpu\")", LuxTtsModels::bundlePlan("gpu")},
      {"LuxTTS synthesis, Neural Engine variant", "LuxTtsModels::bundlePlan(\"ane\")", LuxTtsModels::bundlePlan("ane")},
  };
}

// The test finds the generated part of the document by searching for these two texts. If one is
// changed here, the same line in the document has to be changed by hand first, because the writing
// mode also needs to find both before it replaces anything.
const std::string tablesBegin = "<!-- BEGIN generated bundle tables: make bundle-tables -->";
const std::string tablesEnd = "<!-- END generated bundle tables -->";

// Adds the backticks of Markdown code and escapes nothing, so it suits names and paths that hold
// neither a backtick nor, within a table, a pipe.
std::string code(const std::string& text) { return "`" + text + "`"; }

// A table cell: pipes would end it.
std::string cell(std::string text) {
  // The search goes on two characters further because the replacement is two long and ends in a
  // pipe: starting one further would find that same pipe again and never finish. With "a|b" the
  // match at 1 gives "a\|b", and the search resumes at 3, on the b.
  for (std::size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2))
    text.replace(at, 1, "\\|");
  return text;
}

// The switch has no default, so a compiler can warn when a new kind is added without a text. The
// empty string after it is reached just for a value outside the enumerators.
std::string kindText(BundleFile::Kind kind) {
  switch (kind) {
    case BundleFile::Kind::compiledModel:
      return "compiled model";
    case BundleFile::Kind::vocabulary:
      return "vocabulary";
    case BundleFile::Kind::metadata:
      return "metadata";
  }
  return "";
}

std::string needText(const BundleFile& file) {
  switch (file.need) {
    case BundleFile::Need::required:
      return "required";
    case BundleFile::Need::companion:
      return "companion: fetched alone when a download leaves it out";
    case BundleFile::Need::optional:
      // A fallback repository is named for an optional file alone; the other two needs ignore the
      // field. The document thus tells where the file comes from when the main repository lacks
      // it.
      return file.fallbackRepository ? "optional: else from " + code(file.fallbackRepository->rawValue()) : "optional";
  }
  return "";
}

std::string tensorRow(const TensorContract& tensor, const std::string& use) {
  // No shapes means that the contract leaves them open, and the row says so in words instead of
  // showing an empty cell. The columns here have to follow the header that contractTable writes:
  // tensor, use, type, shape, holds.
  const std::string shapes = shapeText(tensor.shapes);
  return "| " + code(tensor.name) + " | " + use + " | " + std::string(platform::ml::toString(tensor.dataType)) + " | " +
         cell(shapes.empty() ? "as the model declares" : shapes) + " | " + cell(tensor.meaning) + " |\n";
}

// Turns a contract into Markdown text that depends on the contract alone. renderTables relies on
// this: it uses the whole text as a key to recognise equal contracts, so a file name or bundle
// title must not find its way in here.
std::string contractTable(const ModelContract& contract) {
  // A contract with a reason for not being run gets one sentence and no table, whatever tensors it
  // lists.
  if (!contract.unused.empty()) return "Not run: " + contract.unused + ". Any inputs and outputs.\n";
  std::string text = "| Tensor | Use | Type | Shape | Holds |\n|---|---|---|---|---|\n";
  for (const TensorContract& input : contract.inputs)
    text += tensorRow(input, input.optional ? "input, when the model takes it" : "input");
  // Stands for inputs that the contract describes together and does not name. It follows the named
  // inputs and comes before the states; outputs have a row of the same kind at the end.
  if (!contract.otherInputs.empty()) text += "| *others* | input | | | " + cell(contract.otherInputs) + " |\n";
  for (const TensorContract& state : contract.states) text += tensorRow(state, "state");
  for (const TensorContract& output : contract.outputs) {
    std::string use = "output";
    if (output.optional) use += ", read when present";
    // Outputs with the same `oneOf` text are alternatives. The inner loop goes over the outputs
    // again, the current one included, so each row of the group names the whole group in the
    // contract's order. With "ctc" on `logits` and `probabilities`, both rows read "one of
    // `logits` or `probabilities`". The group's key itself is not printed.
    if (!output.oneOf.empty()) {
      std::string group;
      for (const TensorContract& other : contract.outputs)
        if (other.oneOf == output.oneOf) group += (group.empty() ? "" : " or ") + code(other.name);
      // Added to the text so far and not put in its place: an optional output that is also an
      // alternative shows both remarks.
      use += ", one of " + group;
    }
    text += tensorRow(output, use);
  }
  if (!contract.otherOutputs.empty()) text += "| *others* | output | | | " + cell(contract.otherOutputs) + " |\n";
  return text;
}

std::string repositoryText(const Repo& repo) {
  // Not every repository has a sub-path, so the phrase about it is left out when there is none.
  // The slash is added here and is not part of the stored value.
  const auto subPath = repo.subPath();
  return "repository " + code(repo.remotePath()) + (subPath ? ", files under " + code(*subPath + "/") : "") +
         " (cache folder " + code(repo.folderName()) + ")";
}

// Builds the complete generated part, from the begin marker to the end marker, without touching
// the document. The test compares this string byte for byte with the same span of the document, so
// a changed space, line break or order counts as a difference.
std::string renderTables(const std::vector<DocumentedBundle>& bundles) {
  std::string text = tablesBegin + "\n";
  // A contract table printed before is named instead of printed again.
  std::map<std::string, std::string> printed;
  // Each bundle gives a heading, a line on its source and repository, one table of files, and then
  // a section for each compiled model.
  for (const DocumentedBundle& bundle : bundles) {
    const ModelBundlePlan& plan = bundle.plan;
    text += "\n### " + bundle.title + "\n\n" + code(bundle.source) + ": " + repositoryText(plan.repo);
    if (plan.variant) text += ", variant \"" + *plan.variant + "\"";
    text += ".\n\n| File | Role | Kind | Need |\n|---|---|---|---|\n";
    for (const BundleFile& file : plan.files)
      text +=
          "| " + code(file.path) + " | " + file.role + " | " + kindText(file.kind) + " | " + needText(file) + " |\n";
    // A second pass over the same files, because the file table has to be complete before the
    // contracts begin: text in between would break the Markdown table apart.
    for (const BundleFile& file : plan.files) {
      if (file.kind != BundleFile::Kind::compiledModel) continue;
      // A model without a contract stops the run with an exception, which the test framework
      // reports as a failure. Skipping it would leave the gap in the document unnoticed.
      if (!file.contract) throw std::logic_error(bundle.title + ": " + file.path + " has no contract");
      const std::string table = contractTable(*file.contract);
      text += "\n" + code(file.path) + " (" + file.role + "):";
      // The comparison is on the full table text, so two models share a table just when every row
      // agrees, across families as well. The later one then reads, for instance, "as `x` of T",
      // where x is the path and T the title of the bundle that printed it first.
      if (const auto before = printed.find(table); before != printed.end()) {
        text += " as " + before->second + ".\n";
        continue;
      }
      // Recorded after the lookup has failed, so the key is new and the name kept is that of the
      // first bundle in the list.
      printed.emplace(table, code(file.path) + " of " + bundle.title);
      text += "\n\n" + table;
    }
  }
  // This last table does not depend on the list of documented bundles. A change to the
  // repositories or to their required files alters the generated text even when no described
  // family is affected.
  text +=
      "\n### Every repository\n\nThe files a download fetches for each repository of the table "
      "(`Corvane/Shared/Download/RepoTable.inc`), with no variant chosen. A family that is not "
      "documented above has no loader in this build yet.\n\n"
      "| Repository | Files under | Cache folder | Required files |\n|---|---|---|---|\n";
  for (const Repo& repo : Repo::allCases()) {
    std::string files;
    // The names appear in the order the call returns them. That order has to be the same in each
    // run, or the comparison with the document would fail without a change in the tables.
    for (const std::string& name : ModelNames::getRequiredModelNames(repo, std::nullopt))
      files += (files.empty() ? "" : ", ") + code(name);
    const auto subPath = repo.subPath();
    // A repository without a sub-path keeps an empty cell, so that the columns after it stay in
    // place.
    text += "| " + code(repo.remotePath()) + " | " + (subPath ? code(*subPath + "/") : "") + " | " +
            code(repo.folderName()) + " | " + files + " |\n";
  }
  // Ends right at the marker with no line break, as the span cut from the document does; what
  // follows the marker belongs to the prose that is kept.
  return text + "\n" + tablesEnd;
}

// Read in binary, so line ends arrive as stored and the comparison and the later rewrite do not
// alter them. A file that cannot be opened gives an empty string, which the test then reports as
// missing markers.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The test is also the writer. Without the writing variable it compares and fails on a difference;
// with it, the same difference is put into the document and the test passes. Both ways use one
// rendering, so a written document passes the next comparison as long as the code stays the same.
TEST(BundleTablesTest, TheDocumentHoldsTheTablesOfTheCode) {
  const char* source = std::getenv("VESK_SOURCE_DIR");
  // Fatal, because building a path from a null pointer below would be undefined.
  ASSERT_NE(source, nullptr) << "VESK_SOURCE_DIR names the repository (CTest sets it)";
  const std::filesystem::path document = std::filesystem::path(source) / "docs/model-bundles.md";
  const std::string text = readText(document);
  const auto begin = text.find(tablesBegin);
  const auto end = text.find(tablesEnd);
  // The order is checked along with the presence. If the end marker came first, the length
  // computed below from the unsigned positions could wrap around and the cut would take the wrong
  // text.
  ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end)
      << document << " lacks the lines " << tablesBegin << " and " << tablesEnd;
  // Both markers belong to the span, as they do in the rendered text.
  const std::string current = text.substr(begin, end + tablesEnd.size() - begin);
  const std::string tables = renderTables(documentedBundles());
  // Comes before the look at the writing variable, so a document that is up to date is not
  // rewritten and keeps its file time.
  if (current == tables) return;
  // Being set is enough; the value is not read, so "0" switches writing on as well.
  if (std::getenv("VESK_WRITE_BUNDLE_TABLES")) {
    // Truncating is possible here because the whole document is already in `text`. The parts
    // before the begin marker and after the end marker go back unchanged, and the temporary stream
    // is flushed and closed at the end of the statement.
    std::ofstream(document, std::ios::binary | std::ios::trunc)
        << text.substr(0, begin) << tables << text.substr(end + tablesEnd.size());
    return;
  }
  FAIL() << document << " and the bundle plans differ: run `make bundle-tables` and commit the document.";
}

// What the tables say of a contract, on one made up for the purpose.
TEST(BundleTablesTest, ContractTablesNameEveryTensorAndItsUse) {
  // One contract that reaches the special cases of the table: a pipe in a meaning, an optional
  // input, alternative shapes, a pair of alternative outputs, a state and unnamed inputs.
  // Designated initialisers have to follow the order in which the fields are declared, so the
  // states stand after the outputs here although the table prints them before.
  const ModelContract contract{
      .inputs = {{.name = "audio", .shapes = {{1, "samples"}}, .meaning = "16 kHz | mono"},
                 {.name = "one", .dataType = platform::ml::MLMultiArrayDataType::float16, .optional = true}},
      .outputs = {{.name = "logits", .shapes = {{1, "t", 9}, {1, 9, "t"}}, .oneOf = "ctc"},
                  {.name = "probabilities", .oneOf = "ctc"},
                  {.name = "length", .dataType = platform::ml::MLMultiArrayDataType::int32, .optional = true}},
      .states = {{.name = "cache", .dataType = platform::ml::MLMultiArrayDataType::float16, .meaning = "kept"}},
      .otherInputs = "the Preprocessor's outputs"};
  // A tensor with no type set shows as Float32, the default of the contract. Two shapes are joined
  // with "or", an empty meaning leaves its cell blank, and the pipe in "16 kHz | mono" comes out
  // escaped. There is no row for other outputs because that field is empty.
  EXPECT_EQ(contractTable(contract),
            "| Tensor | Use | Type | Shape | Holds |\n|---|---|---|---|---|\n"
            "| `audio` | input | Float32 | [1, samples] | 16 kHz \\| mono |\n"
            "| `one` | input, when the model takes it | Float16 | as the model declares |  |\n"
            "| *others* | input | | | the Preprocessor's outputs |\n"
            "| `cache` | state | Float16 | as the model declares | kept |\n"
            "| `logits` | output, one of `logits` or `probabilities` | Float32 | [1, t, 9] or [1, 9, t] |  |\n"
            "| `probabilities` | output, one of `logits` or `probabilities` | Float32 | as the model declares |  |\n"
            "| `length` | output, read when present | Int32 | as the model declares |  |\n");
  // The reason alone decides: there is no header and no table, and the sentence ends in a line
  // break as a table does.
  EXPECT_EQ(contractTable({.unused = "loaded, not run"}), "Not run: loaded, not run. Any inputs and outputs.\n");
}
