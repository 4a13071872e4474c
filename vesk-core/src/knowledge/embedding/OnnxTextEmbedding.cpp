/*
 * Turns texts into vectors with an ONNX graph and its tokenizer. A factory settles on a snapshot
 * folder, loading opens the graph and reads the tokenizer, and the graph's inputs and output are
 * checked before a model is handed out. Embedding tokenizes all texts, sorts them by length and
 * runs them in slices that are padded, pooled and normalised. Exceptions of ONNX Runtime become
 * error strings while loading and around the batch loop, so the code that runs one batch may
 * simply let them through.
 */
#include "vesk-core/src/knowledge/embedding/OnnxTextEmbedding.hpp"

#include <array>
#include <cmath>
#include <future>
#include <numeric>
#include <system_error>

#include "platform/ml/GraphSession.hpp"
#include "vesk-core/src/knowledge/embedding/HubCache.hpp"

namespace vesk_core::knowledge::embedding {

namespace fs = std::filesystem;

OnnxTextEmbedding::OnnxTextEmbedding(Ort::Session session, Tokenizer tokenizer, const ModelInfo& info,
                                     size_t batch_size)
    : session_(std::move(session)), tokenizer_(std::move(tokenizer)), info_(info), batch_size_(batch_size) {}

namespace {

std::expected<Ort::Session, std::string> open_session(const fs::path& model_file) {
  try {
    // The first search of a session waits on this: open through the graph's optimised copy.
    using platform::ml::GraphSessionSettings;
    return platform::ml::openGraphSession(
        model_file, GraphSessionSettings{.optimisedCopyFromBytes = GraphSessionSettings::worthACopy});
  } catch (const Ort::Exception& e) {
    return std::unexpected("cannot load " + model_file.string() + ": " + e.what());
  }
}

}  // namespace

std::expected<std::unique_ptr<OnnxTextEmbedding>, std::string> OnnxTextEmbedding::load(const fs::path& model_file,
                                                                                       Tokenizer tokenizer,
                                                                                       const ModelInfo& info,
                                                                                       size_t batch_size) {
  // The tokenizer is taken as it comes: unlike the overload below, this one leaves its length
  // limit alone.
  auto session = open_session(model_file);
  if (!session) return std::unexpected(session.error());
  return assemble(std::move(*session), std::move(tokenizer), info, batch_size, model_file);
}

std::expected<std::unique_ptr<OnnxTextEmbedding>, std::string> OnnxTextEmbedding::load(const fs::path& model_file,
                                                                                       const fs::path& tokenizer_file,
                                                                                       const ModelInfo& info,
                                                                                       size_t batch_size) {
  // The tokenizer is read on a thread of its own while the runtime opens the model; with
  // no thread to be had, after it.
  std::future<std::expected<Tokenizer, std::string>> reading;
  try {
    // Capturing the path by reference is sound because a future made by std::async waits for its
    // thread when destroyed, so the thread cannot outlive this call.
    reading = std::async(std::launch::async, [&tokenizer_file] { return Tokenizer::from_file(tokenizer_file); });
  } catch (const std::system_error&) {
  }
  auto session = open_session(model_file);
  // The future is valid only if the thread was started; get() then waits for it to finish.
  // Otherwise the file is read here.
  auto tokenizer = reading.valid() ? reading.get() : Tokenizer::from_file(tokenizer_file);
  // Both results are in hand before either is tested, and the tokenizer's error is the one
  // reported when both fail.
  if (!tokenizer) return std::unexpected(tokenizer.error());
  if (!session) return std::unexpected(session.error());
  tokenizer->set_max_length(info.max_length);
  return assemble(std::move(*session), std::move(*tokenizer), info, batch_size, model_file);
}

std::expected<std::unique_ptr<OnnxTextEmbedding>, std::string> OnnxTextEmbedding::assemble(
    Ort::Session session, Tokenizer tokenizer, const ModelInfo& info, size_t batch_size, const fs::path& model_file) {
  try {
    // A batch size of 0 would keep the loop in embed from advancing, so it is raised to 1.
    std::unique_ptr<OnnxTextEmbedding> model(
        new OnnxTextEmbedding(std::move(session), std::move(tokenizer), info, std::max<size_t>(batch_size, 1)));
    Ort::AllocatorWithDefaultOptions allocator;
    for (size_t i = 0; i < model->session_.GetInputCount(); ++i) {
      // The allocated name is freed at the end of this statement, so it is copied into a string
      // first.
      std::string name = model->session_.GetInputNameAllocated(i, allocator).get();
      // run_batch can fill just these three inputs. A graph that wants another is refused at load
      // time instead of failing on each run.
      if (name != "input_ids" && name != "attention_mask" && name != "token_type_ids")
        return std::unexpected("unsupported model input '" + name + "' in " + model_file.string());
      model->input_names_.push_back(std::move(name));
    }
    if (model->session_.GetOutputCount() == 0) return std::unexpected("model has no output: " + model_file.string());
    model->output_name_ = model->session_.GetOutputNameAllocated(0, allocator).get();
    // The first output is the fallback; an output called last_hidden_state replaces it wherever it
    // stands in the list.
    for (size_t i = 0; i < model->session_.GetOutputCount(); ++i) {
      std::string name = model->session_.GetOutputNameAllocated(i, allocator).get();
      if (name == "last_hidden_state") model->output_name_ = name;
    }
    return model;
  } catch (const Ort::Exception& e) {
    return std::unexpected("cannot load " + model_file.string() + ": " + e.what());
  }
}

// Needs at least one encoding, since the length is read from the front one after padding. The
// vectors come back in the order of the encodings.
std::vector<std::vector<float>> OnnxTextEmbedding::run_batch(std::span<Encoding> encodings) {
  tokenizer_.pad_to_longest(encodings);
  const auto batch = static_cast<int64_t>(encodings.size());
  const auto length = static_cast<int64_t>(encodings.front().ids.size());
  // Each graph input gets one flat array, text after text. Two encodings with ids {5, 6} and {7,
  // 0} become 5, 6, 7, 0 under the shape [2, 2].
  std::vector<std::vector<int64_t>> columns;
  for (const auto& name : input_names_) {
    auto& column = columns.emplace_back();
    column.reserve(static_cast<size_t>(batch * length));
    for (const auto& encoding : encodings) {
      // The last branch can only mean token_type_ids, because assemble lets no fourth name in.
      const auto& values = name == "input_ids"        ? encoding.ids
                           : name == "attention_mask" ? encoding.attention_mask
                                                      : encoding.type_ids;
      column.insert(column.end(), values.begin(), values.end());
    }
  }
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 2> shape{batch, length};
  std::vector<Ort::Value> inputs;
  std::vector<const char*> input_names;
  for (size_t i = 0; i < columns.size(); ++i) {
    // The tensor uses the column's memory without copying it, so `columns` must stay alive and
    // untouched until Run has returned.
    inputs.push_back(
        Ort::Value::CreateTensor<int64_t>(memory, columns[i].data(), columns[i].size(), shape.data(), shape.size()));
    input_names.push_back(input_names_[i].c_str());
  }
  const char* output_name = output_name_.c_str();
  auto outputs =
      session_.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), inputs.size(), &output_name, 1);
  const auto output_shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
  const float* data = outputs[0].GetTensorData<float>();
  // [batch, tokens, hidden] is pooled here; [batch, hidden] comes pooled already.
  const bool per_token = output_shape.size() == 3;
  // The vector length is taken from the graph's output, not from the catalogue's dimensions.
  const int64_t hidden = output_shape.back();
  const int64_t tokens = per_token ? output_shape[1] : 1;

  std::vector<std::vector<float>> vectors;
  for (int64_t b = 0; b < batch; ++b) {
    std::vector<float> vector(static_cast<size_t>(hidden), 0.0f);
    // With 4 tokens and 384 hidden values, text 1 starts at 1 * 4 * 384 = 1536 floats.
    const float* rows = data + b * tokens * hidden;
    // The CLS token is the first row, so copying the first `hidden` floats serves both CLS pooling
    // and output that is pooled already.
    if (!per_token || info_.pooling == Pooling::Cls) {
      std::copy(rows, rows + hidden, vector.begin());
    } else {
      const auto& mask = encodings[static_cast<size_t>(b)].attention_mask;
      float count = 0.0f;
      for (int64_t t = 0; t < tokens; ++t) {
        // Padding is left out of the mean, so a short text is not diluted by the longer ones in
        // its batch.
        if (mask[static_cast<size_t>(t)] == 0) continue;
        count += 1.0f;
        for (int64_t h = 0; h < hidden; ++h) vector[static_cast<size_t>(h)] += rows[t * hidden + h];
      }
      // The lower bound of 1 avoids dividing by zero when the mask has no set position.
      for (float& x : vector) x /= std::max(count, 1.0f);
    }
    if (info_.normalize) {
      float norm = 0.0f;
      for (const float x : vector) norm += x * x;
      norm = std::sqrt(norm);
      // A vector of zeros stays as it is; dividing by its norm would give NaN.
      if (norm > 0.0f) {
        for (float& x : vector) x /= norm;
      }
    }
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

// The result holds one vector per text, in the order of `texts`. An empty span gives an empty
// result without running the session.
std::expected<std::vector<std::vector<float>>, std::string> OnnxTextEmbedding::embed(
    std::span<const std::string> texts) {
  std::vector<Encoding> encodings;
  encodings.reserve(texts.size());
  for (const auto& text : texts) encodings.push_back(tokenizer_.encode(text));
  // `order` maps sorted positions back to text indexes. Token counts 9, 3, 5 give the order 1, 2,
  // 0; with batches of two, texts 1 and 2 run together and text 0 alone.
  std::vector<size_t> order(texts.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return encodings[a].ids.size() < encodings[b].ids.size(); });

  std::vector<std::vector<float>> vectors(texts.size());
  try {
    for (size_t start = 0; start < order.size(); start += batch_size_) {
      const size_t count = std::min(batch_size_, order.size() - start);
      std::vector<Encoding> batch;
      batch.reserve(count);
      // Moving is fine here: each index occurs once in `order`, and the sort that compared the
      // lengths is over.
      for (size_t i = 0; i < count; ++i) batch.push_back(std::move(encodings[order[start + i]]));
      auto batch_vectors = run_batch(batch);
      // Writing through `order` undoes the sort, so callers never see it.
      for (size_t i = 0; i < count; ++i) vectors[order[start + i]] = std::move(batch_vectors[i]);
    }
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return vectors;
}

namespace {

std::expected<std::unique_ptr<EmbeddingModel>, std::string> load_snapshot(const fs::path& snapshot,
                                                                          const ModelInfo& info) {
  auto model = OnnxTextEmbedding::load(snapshot / info.model_file, snapshot / info.tokenizer_file, info);
  if (!model) return std::unexpected(model.error());
  return std::unique_ptr<EmbeddingModel>(std::move(*model));
}

}  // namespace

// The factory keeps its own copies of the model info and the address, so it can outlive the
// arguments it was made from.
EmbeddingModelFactory make_text_embedding_factory(const ModelInfo& info, std::string hub_base_url) {
  return [info, hub_base_url = std::move(hub_base_url)](
             const std::string& cache_dir) -> std::expected<std::unique_ptr<EmbeddingModel>, std::string> {
    std::error_code error;
    // A folder that already exists is not an error.
    fs::create_directories(cache_dir, error);
    if (error) return std::unexpected("cannot use " + cache_dir + " as the model cache: " + error.message());
    auto snapshot = ensure_cached_snapshot(cache_dir, info, hub_base_url);
    if (!snapshot) return std::unexpected(snapshot.error());
    return load_snapshot(*snapshot, info);
  };
}

// Unlike the fetching factory, this one does not create the cache folder either.
EmbeddingModelFactory make_cached_text_embedding_factory(const ModelInfo& info) {
  return [info](const std::string& cache_dir) -> std::expected<std::unique_ptr<EmbeddingModel>, std::string> {
    auto snapshot = find_cached_snapshot(cache_dir, info);
    if (!snapshot) return std::unexpected(snapshot.error());
    return load_snapshot(*snapshot, info);
  };
}

}  // namespace vesk_core::knowledge::embedding
