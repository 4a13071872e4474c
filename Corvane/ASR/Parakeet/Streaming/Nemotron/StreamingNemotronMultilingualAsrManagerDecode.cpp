// Decoding of one chunk's encoder frames: the greedy frame loop over the decode
// arrangements, speculative blank decoding with its drain, and the frame functions.
#include <limits>

#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerInternals.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/dsp/Float16.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;
using namespace multilingual_detail;

// ---- Frame functions ----

namespace {

// Only builds the error; the caller throws it. The text carries the source's full shape and the
// requested frame, so a wrong layout can be told from a wrong index.
ASRError frameDoesNotFit(const char* what, const MLMultiArray& source, int64_t timeIndex) {
  return ASRError::processingFailed(std::string(what) + " frame " + std::to_string(timeIndex) + " of " +
                                    StringUtils::shapeDescription(source.shape()) + " does not fit");
}

// Row `timeIndex` of a [1, T, P] array as a [1, 1, P] view over its storage.
MLMultiArray projectionRow(const MLMultiArray& encoderProj, int64_t timeIndex) {
  const auto& shape = encoderProj.shape();
  // The rank is tested first because shape[1] and strides()[1] are read next. A negative index is
  // refused as well, since the pointer arithmetic below has no bounds check of its own.
  if (shape.size() != 3 || timeIndex < 0 || timeIndex >= shape[1]) {
    throw frameDoesNotFit("Projected encoder", encoderProj, timeIndex);
  }
  // Strides count elements while the pointer is in bytes, hence the factor elementSize. For a
  // float32 array whose frame stride is 640, frame 2 starts 2 * 640 * 4 = 5120 bytes in.
  auto* first = static_cast<char*>(encoderProj.dataPointer()) +
                timeIndex * encoderProj.strides()[1] * static_cast<int64_t>(elementSize(encoderProj.dataType()));
  // The view keeps the source's strides, so a padded or widely spaced last axis is still read
  // correctly; the first two strides don't matter because those axes have length 1. It owns
  // nothing and must not outlive encoderProj.
  return MLMultiArray(first, {1, 1, shape[2]}, encoderProj.dataType(), encoderProj.strides());
}

// A null buffer counts as not fitting, so callers can test a reusable buffer that was never
// allocated and fall back to a fresh array.
bool hasShape(const std::shared_ptr<MLMultiArray>& buffer, const std::vector<int64_t>& shape) {
  return buffer && buffer->shape() == shape;
}

}  // namespace

void StreamingNemotronMultilingualAsrManager::fillEncoderStep(MLMultiArray& buffer, const MLMultiArray& encoded,
                                                              int64_t timeIndex) {
  try {
    StreamingAsrUtils::copyTimeStep(encoded, timeIndex, buffer);
  } catch (const std::out_of_range&) {
    // Translates the range error of the copy helper, so that callers see the same ASRError for a
    // bad frame whichever frame function they used.
    throw frameDoesNotFit("Encoder", encoded, timeIndex);
  }
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractEncoderStep(const MLMultiArray& encoded,
                                                                                          int64_t timeIndex) {
  // Must come before the allocation, which reads shape()[1] to size the step.
  if (encoded.shape().size() != 3) throw frameDoesNotFit("Encoder", encoded, timeIndex);
  auto step =
      std::make_shared<MLMultiArray>(std::vector<int64_t>{1, encoded.shape()[1], 1}, MLMultiArrayDataType::float32);
  fillEncoderStep(*step, encoded, timeIndex);
  return step;
}

void StreamingNemotronMultilingualAsrManager::fillEncoderProjStep(MLMultiArray& buffer, const MLMultiArray& encoderProj,
                                                                  int64_t timeIndex) {
  const MLMultiArray row = projectionRow(encoderProj, timeIndex);
  // The whole shape is compared, so a buffer of another projection width is refused rather than
  // partly filled.
  if (buffer.shape() != row.shape()) throw frameDoesNotFit("Projected encoder", encoderProj, timeIndex);
  buffer.copyFrom(row);
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractEncoderProjStep(
    const MLMultiArray& encoderProj, int64_t timeIndex) {
  const MLMultiArray row = projectionRow(encoderProj, timeIndex);
  auto step = std::make_shared<MLMultiArray>(row.shape(), MLMultiArrayDataType::float32);
  step->copyFrom(row);
  return step;
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::sliceDecoderOutput(
    const MLMultiArray& decoderOut) {
  if (decoderOut.shape().size() != 3) throw frameDoesNotFit("Decoder output", decoderOut, 0);
  auto slice =
      std::make_shared<MLMultiArray>(std::vector<int64_t>{1, decoderOut.shape()[1], 1}, MLMultiArrayDataType::float32);
  // A decoder output [1, H, U] has the same axis order as an encoder output [1, D, T], so the
  // encoder copy serves here with U in the place of time and position 0 as the frame.
  fillEncoderStep(*slice, decoderOut, 0);
  return slice;
}

int64_t StreamingNemotronMultilingualAsrManager::findMaxIndex(const MLMultiArray& scores) {
  // The fast path scans the storage directly, which is right only when elements are float32 and
  // lie without gaps. Other types and padded layouts are first copied out to a flat float vector,
  // so the index counts logical elements and not storage positions.
  if (scores.dataType() == MLMultiArrayDataType::float32 && scores.isContiguous()) {
    return static_cast<int64_t>(
        platform::dsp::maximumWithIndex(scores.data<float>(), static_cast<std::size_t>(scores.count())).second);
  }
  const std::vector<float> values = ANEMemoryUtils::floatValues(scores);
  return static_cast<int64_t>(platform::dsp::maximumWithIndex(values.data(), values.size()).second);
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPiece(
    int64_t id, const NemotronMultilingualTokenizer& tokenizer) {
  NemotronMultilingualDecoded decoded = tokenizer.decode({id});
  // Decoding a tag reports a language instead of text, so the tag is put back together from the
  // code. Testing this before the empty-text case matters, because a lone tag would otherwise come
  // back as nothing.
  if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
  if (decoded.text.empty()) return std::nullopt;
  return std::move(decoded.text);
}

// ---- Emitting a token ----

void StreamingNemotronMultilingualAsrManager::appendTokenTiming(int64_t token, int64_t frameInChunk,
                                                                const NemotronMultilingualTokenizer& tokenizer,
                                                                DecoderCursor& cursor) const {
  // Tags get no timing although emit has already added them to newTokens, so the two lists may
  // differ in length and must not be paired by index.
  if (config_.langTagTokenIds.contains(token)) return;
  TokenTiming timing;
  timing.token = tokenizer.rawToken(token).value_or("");
  timing.tokenId = static_cast<int>(token);
  // Times count from the start of the stream: with absoluteFrameBase_ at 56 and frame 3 of this
  // chunk, the token starts at 59 * frameSeconds and ends at 60 * frameSeconds. Several symbols of
  // one frame therefore share the same times.
  timing.startTime = static_cast<double>(absoluteFrameBase_ + frameInChunk) * frameSeconds;
  timing.endTime = timing.startTime + frameSeconds;
  // A fixed value; no score from the model reaches this method.
  timing.confidence = 1.0f;
  cursor.timings.push_back(std::move(timing));
}

// Commits one non-blank symbol to the cursor. The states h and c are those the decoder returned
// after reading the previous token, and they have to be stored together with the new token: the
// next prediction feeds all three back in. Callers must not pass the blank, which leaves token and
// state as they were.
void StreamingNemotronMultilingualAsrManager::emit(int64_t token, std::shared_ptr<MLMultiArray> h,
                                                   std::shared_ptr<MLMultiArray> c, int64_t frameInChunk,
                                                   DecoderCursor& cursor) {
  // Checked before the cursor is touched, because the id is narrowed to int32_t below and a
  // refused token must leave neither a list entry nor a changed state behind.
  if (token < 0 || token > std::numeric_limits<int32_t>::max()) {
    throw ASRError::processingFailed("Token id " + std::to_string(token) + " does not fit in 32 bits");
  }
  cursor.newTokens.push_back(token);
  appendTokenTiming(token, frameInChunk, *tokenizer_, cursor);
  cursor.token = static_cast<int32_t>(token);
  cursor.h = std::move(h);
  cursor.c = std::move(c);
  // Only the first tag that yields a language is kept; later tags still enter newTokens and
  // advance the decoder, but don't change the language.
  if (config_.langTagTokenIds.contains(token) && !cursor.language) {
    if (auto piece = tokenizerPiece(token, *tokenizer_)) {
      cursor.language = NemotronMultilingualTokenizer::languageOfTag(*piece);
    }
  }
}

// ---- One symbol through the loaded arrangement ----

std::pair<std::shared_ptr<MLMultiArray>, std::shared_ptr<MLMultiArray>>
StreamingNemotronMultilingualAsrManager::tokenInputs(int32_t token, bool bypassBuffers) const {
  std::shared_ptr<MLMultiArray> tokenArray;
  // The reusable array is overwritten in place and handed out by shared pointer, so the returned
  // input is good only until the next call. A caller that bypasses the buffers gets arrays of its
  // own.
  if (!bypassBuffers && tokenInputBuf_) {
    tokenArray = tokenInputBuf_;
    tokenArray->setValue(0, token);
  } else {
    tokenArray = int32Input({1, 1}, token);
  }
  // The reusable length array is passed on without being written, so it has to keep its contents
  // from the time it was prepared; only the fallback creates a length of 1 here.
  std::shared_ptr<MLMultiArray> length = !bypassBuffers && tokenLenBuf_ ? tokenLenBuf_ : int32Input({1}, 1);
  return {std::move(tokenArray), std::move(length)};
}

// Gathers what one frame's predictions need, once per frame, so all symbols of the frame reuse it.
// The result may point into the manager's step buffers, which the next call overwrites: finish one
// frame before asking for the next.
StreamingNemotronMultilingualAsrManager::FrameInputs StreamingNemotronMultilingualAsrManager::frameInputs(
    const MLMultiArray& encoded, const MLMultiArray* encoderProj, int64_t frame) {
  FrameInputs inputs;
  // The buffer is used only if it fits this output exactly; otherwise a new array is allocated, so
  // an unexpected encoder width costs an allocation rather than an error.
  if (encoded.shape().size() == 3 && hasShape(encoderStepBuf_, {1, encoded.shape()[1], 1})) {
    fillEncoderStep(*encoderStepBuf_, encoded, frame);
    inputs.encoderStep = encoderStepBuf_;
  } else {
    inputs.encoderStep = extractEncoderStep(encoded, frame);
  }
  // The projected step is filled only when the model that reads it is loaded. Its presence is what
  // later lets chooseArrangement pick that model.
  if (encoderProj && models_.decoderJointNoEncProj) {
    if (encoderProj->shape().size() == 3 && hasShape(encoderProjStepBuf_, {1, 1, encoderProj->shape()[2]})) {
      fillEncoderProjStep(*encoderProjStepBuf_, *encoderProj, frame);
      inputs.projectionStep = encoderProjStepBuf_;
    } else {
      inputs.projectionStep = extractEncoderProjStep(*encoderProj, frame);
    }
  }
  return inputs;
}

std::optional<StreamingNemotronMultilingualAsrManager::Arrangement>
StreamingNemotronMultilingualAsrManager::chooseArrangement(bool hasProjectionStep, CallSite site) const {
  // Being loaded is not enough for this arrangement: without a projected frame the choice falls
  // through to the next one, for example to argmax when that model is there too.
  if (models_.decoderJointNoEncProj && hasProjectionStep) return Arrangement::noEncProj;
  if (models_.decoderJointArgmax) return Arrangement::argmax;
  if (models_.decoderJoint) return Arrangement::fused;
  // The drain's bare decoder is the speculation's own, always there.
  if (models_.joint && (models_.decoder || site == CallSite::drain)) return Arrangement::bare;
  return std::nullopt;
}

// Predicts one symbol and commits nothing: the cursor is const, and the new state travels back in
// the result. The caller compares the token with the blank and either calls emit or drops the
// result, which keeps the old token and state for the next frame.
StreamingNemotronMultilingualAsrManager::Symbol StreamingNemotronMultilingualAsrManager::decodeSymbol(
    const FrameInputs& frame, const DecoderCursor& cursor, CallSite site) {
  const bool drain = site == CallSite::drain;
  const std::optional<Arrangement> arrangement = chooseArrangement(frame.projectionStep != nullptr, site);
  if (!arrangement) throw ASRError::processingFailed(noDecodePath);
  // The drain uses the reusable token buffers whatever the frame's bypass flag says; only the
  // greedy loop honours it.
  auto [token, tokenLength] = tokenInputs(cursor.token, !drain && frame.bypassTokenBuffers);
  MLDictionaryFeatureProvider inputs{
      {"token", token}, {"token_length", tokenLength}, {"h_in", cursor.h}, {"c_in", cursor.c}};
  const PredictionOptionsSet& stored = *predictionOptions_;
  switch (*arrangement) {
    case Arrangement::noEncProj: {
      const char* failure = drain ? "Drain B3+B1 failed" : "B3+B1 fused decoder_joint_noencproj failed";
      inputs.set("encoder_proj", frame.projectionStep);
      const auto output =
          models_.decoderJointNoEncProj->prediction(inputs, optionsOrDefault(stored.decoderJointNoEncProj));
      const int64_t best = findMaxIndex(*requiredOutput(output, "logits", failure));
      return {best, requiredOutput(output, "h_out", failure), requiredOutput(output, "c_out", failure)};
    }
    case Arrangement::argmax: {
      const char* failure = drain ? "Drain B2 failed" : "Triple-fused decoder_joint_argmax failed";
      inputs.set("encoder", frame.encoderStep);
      const auto output = models_.decoderJointArgmax->prediction(inputs, optionsOrDefault(stored.decoderJointArgmax));
      // This model picks the token itself, so there are no logits to search. The count is tested
      // before element 0 is read, and a negative id that is not the blank is refused later by
      // emit.
      const auto tokenId = requiredOutput(output, "token_id", failure);
      if (tokenId->count() < 1) throw ASRError::processingFailed(failure);
      return {static_cast<int64_t>(static_cast<int32_t>(tokenId->value(0))), requiredOutput(output, "h_out", failure),
              requiredOutput(output, "c_out", failure)};
    }
    case Arrangement::fused: {
      const char* failure = drain ? "Drain B1 failed" : "Fused decoder_joint failed";
      inputs.set("encoder", frame.encoderStep);
      const auto output = models_.decoderJoint->prediction(inputs, optionsOrDefault(stored.decoderJoint));
      const int64_t best = findMaxIndex(*requiredOutput(output, "logits", failure));
      return {best, requiredOutput(output, "h_out", failure), requiredOutput(output, "c_out", failure)};
    }
    case Arrangement::bare: {
      const char* decoderFailure = drain ? "Drain decoder failed" : "Decoder failed";
      const char* jointFailure = drain ? "Drain joint failed" : "Joint failed";
      // The drain runs both with fresh options.
      static const std::optional<MLPredictionOptions> none;
      const auto predicted = models_.decoder->prediction(inputs, optionsOrDefault(drain ? none : stored.decoder));
      const auto decoderOut = requiredOutput(predicted, "decoder_out", decoderFailure);
      // The recurrent state comes from the decoder alone. The joint call below only scores the
      // pair of encoder frame and decoder output, so it has no state to return.
      auto h = requiredOutput(predicted, "h_out", decoderFailure);
      auto c = requiredOutput(predicted, "c_out", decoderFailure);
      const auto joined = models_.joint->prediction(
          MLDictionaryFeatureProvider{{"encoder", frame.encoderStep}, {"decoder", sliceDecoderOutput(*decoderOut)}},
          optionsOrDefault(drain ? none : stored.joint));
      return {findMaxIndex(*requiredOutput(joined, "logits", jointFailure)), std::move(h), std::move(c)};
    }
  }
  throw ASRError::processingFailed(noDecodePath);
}

// ---- The greedy frame loop ----

void StreamingNemotronMultilingualAsrManager::runGreedyLoop(const MLMultiArray& encoded,
                                                            const MLMultiArray* encoderProj, int64_t numEncoderFrames,
                                                            DecoderCursor& cursor) {
  // Frames are taken strictly in order, since each symbol depends on the state left by the ones
  // before. If frame t gives 5, 9 and then the blank, three predictions run, tokens 5 and 9 are
  // both emitted at t, and frame t + 1 starts from the state stored with 9.
  for (int64_t t = 0; t < numEncoderFrames; ++t) {
    FrameInputs frame = frameInputs(encoded, encoderProj, t);
    frame.bypassTokenBuffers = tokenPreallocDisabled();
    // The cap guarantees that the loop leaves a frame even when the model keeps predicting
    // non-blank tokens. On reaching it, decoding moves on with the state of the last emitted
    // token.
    for (int symbols = 0; symbols < symbolCapPerFrame; ++symbols) {
      Symbol symbol = decodeSymbol(frame, cursor, CallSite::greedy);
      // Leaving before emit discards the h and c that came with the blank. That is the transducer
      // rule: a blank advances time but not the prediction network.
      if (symbol.token == config_.blankIdx) break;
      emit(symbol.token, std::move(symbol.h), std::move(symbol.c), t, cursor);
    }
  }
}

// ---- Speculative blank decoding ----

namespace {

// The greedy token of row `row` of "logits" [1, K, 1, V]: the lowest id among the
// largest scores, the blank when nothing beats the lowest finite float.
int64_t windowRowToken(const MLMultiArray& logits, int64_t row, int64_t blank) {
  const int64_t vocabulary = logits.shape()[3];
  // Rows and scores are reached through strides rather than computed from V, because a model's
  // output may have padding between rows or between elements.
  const int64_t rowStride = logits.strides()[1];
  const int64_t scoreStride = logits.strides()[3];
  if (logits.dataType() == MLMultiArrayDataType::float16) {
    const platform::dsp::Float16* scores = logits.data<platform::dsp::Float16>() + row * rowStride;
    int64_t best = blank;
    float bestValue = std::numeric_limits<float>::lowest();
    for (int64_t v = 0; v < vocabulary; ++v) {
      const float value = static_cast<float>(scores[v * scoreStride]);
      // The strict comparison keeps the lowest id among equal scores and lets NaN never win. Minus
      // infinity can't win either, as it is below the starting value.
      if (value > bestValue) {
        bestValue = value;
        best = v;
      }
    }
    return best;
  }
  // The vector search reads consecutive floats, so it needs a score stride of 1; the row stride
  // may be anything, as it only moves the starting point.
  if (logits.dataType() == MLMultiArrayDataType::float32 && scoreStride == 1) {
    return static_cast<int64_t>(
        platform::dsp::maximumWithIndex(logits.data<float>() + row * rowStride, static_cast<std::size_t>(vocabulary))
            .second);
  }
  int64_t best = blank;
  float bestValue = std::numeric_limits<float>::lowest();
  for (int64_t v = 0; v < vocabulary; ++v) {
    const float value = static_cast<float>(logits.value({0, row, 0, v}));
    if (value > bestValue) {
      bestValue = value;
      best = v;
    }
  }
  return best;
}

// Rows [s, s + L) of "encoder_proj" into the window buffer, zeros after them.
void fillWindow(MLMultiArray& window, const MLMultiArray& encoderProj, int64_t start, int64_t length) {
  // The window must be a gapless float32 array with rows of projectionWidth, because rows are
  // addressed by plain pointer arithmetic. The view over each row then lets copyFrom deal with the
  // source's own type and strides.
  const int64_t capacity = window.shape()[1];
  float* rows = window.data<float>();
  for (int64_t j = 0; j < capacity; ++j) {
    float* row = rows + j * projectionWidth;
    if (j >= length) {
      // The buffer is reused, so without the zeros a short window would still hold frames of the
      // one before. With K = 8 and 20 frames of blanks, the last window starts at 16 with length
      // 4, and rows 4 to 7 are cleared.
      std::fill_n(row, projectionWidth, 0.0f);
      continue;
    }
    MLMultiArray destination(row, {1, 1, projectionWidth}, MLMultiArrayDataType::float32,
                             {projectionWidth, projectionWidth, 1});
    destination.copyFrom(projectionRow(encoderProj, start + j));
  }
}

}  // namespace

// Works because a blank leaves the decoder state unchanged: one decoder output is valid for all
// frames up to and including the first non-blank one, so they can be scored in one joint call.
// Scores after that frame rest on an outdated state and are thrown away. With K = 8 and T = 20, a
// hit at row 3 of window 0 to 7 drains frame 3 and restarts at 4; if the rest is blank, windows 4
// to 11 and 12 to 19 follow, three in all with one hit.
void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecodeV2(const MLMultiArray& encoded,
                                                                          const MLMultiArray& encoderProj,
                                                                          int64_t numEncoderFrames,
                                                                          DecoderCursor& cursor) {
  const int64_t windowLength = jointNoEncProjBatchedK_;
  const int64_t blank = config_.blankIdx;
  // The window length belongs to the loaded model, so a buffer made for another K is replaced.
  if (!encProjBatchReusable_ || encProjBatchReusable_->shape()[1] != windowLength) {
    encProjBatchReusable_ = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, windowLength, projectionWidth},
                                                           MLMultiArrayDataType::float32);
  }
  if (numEncoderFrames < 1) return;
  // Every frame read below must be there: the projection holds T frames of 640.
  const auto& projShape = encoderProj.shape();
  // More frames than needed are accepted, fewer are not. The width has to match exactly because
  // fillWindow lays out its rows with that constant.
  if (projShape.size() != 3 || projShape[1] < numEncoderFrames || projShape[2] != projectionWidth) {
    throw ASRError::processingFailed("Speculative decoding needs encoder_proj [1, " + std::to_string(numEncoderFrames) +
                                     ", 640], not " + StringUtils::shapeDescription(projShape));
  }
  for (int64_t start = 0; start < numEncoderFrames;) {
    const int64_t length = std::min(windowLength, numEncoderFrames - start);
    auto [token, tokenLength] = tokenInputs(cursor.token, false);
    const auto predicted = models_.decoder->prediction(
        MLDictionaryFeatureProvider{
            {"token", token}, {"token_length", tokenLength}, {"h_in", cursor.h}, {"c_in", cursor.c}},
        optionsOrDefault(predictionOptions_->decoder));
    const auto decoderOut = requiredOutput(predicted, "decoder_out", "Speculative decoder failed");
    auto h = requiredOutput(predicted, "h_out", "Speculative decoder failed");
    auto c = requiredOutput(predicted, "c_out", "Speculative decoder failed");
    const auto decoderStep = sliceDecoderOutput(*decoderOut);
    fillWindow(*encProjBatchReusable_, encoderProj, start, length);
    const auto joined = models_.jointNoEncProjBatched->prediction(
        MLDictionaryFeatureProvider{{"encoder_proj", encProjBatchReusable_}, {"decoder", decoderStep}},
        optionsOrDefault(predictionOptions_->jointNoEncProjBatched));
    const auto logits = requiredOutput(joined, "logits", "Speculative joint_noencproj_batched failed");
    // windowRowToken walks raw storage for some element types, so the rows it will read must be
    // confirmed first. Rows beyond length are allowed: they belong to the zero padding and are
    // never looked at.
    if (logits->shape().size() != 4 || logits->shape()[1] < length || logits->shape()[2] < 1) {
      throw ASRError::processingFailed("Speculative joint_noencproj_batched logits must be [1, " +
                                       std::to_string(length) + ", 1, V], not " +
                                       StringUtils::shapeDescription(logits->shape()));
    }
    std::optional<std::pair<int64_t, int64_t>> hit;
    for (int64_t j = 0; j < length && !hit; ++j) {
      const int64_t best = windowRowToken(*logits, j, blank);
      if (best != blank) hit.emplace(j, best);
    }
    // Counted only after both predictions and the search succeeded, so the total grows by one
    // together with exactly one of the other two counters.
    ++specWindowsTotal_;
    if (!hit) {
      ++specWindowsAllBlank_;
      // The window's h and c are dropped here, and the next window starts again from the cursor's
      // unchanged token and state.
      start += length;
      continue;
    }
    ++specWindowsHitNonBlank_;
    const int64_t frame = start + hit->first;
    // The hit's token is committed with the state the window was scored from. Only then can
    // drainFrame ask for further symbols of the same frame, as it reads token, h and c from the
    // cursor.
    emit(hit->second, std::move(h), std::move(c), frame, cursor);
    drainFrame(encoded, encoderProj, frame, cursor);
    // Restarts right after the hit and not at the window's end, so the discarded rows are scored
    // again with the new state. It also moves at least one frame forward, which makes the loop
    // end.
    start = frame + 1;
  }
}

void StreamingNemotronMultilingualAsrManager::drainFrame(const MLMultiArray& encoded, const MLMultiArray& encoderProj,
                                                         int64_t frame, DecoderCursor& cursor) {
  // The speculative token was the frame's first symbol: nine more at most.
  const FrameInputs inputs = frameInputs(encoded, &encoderProj, frame);
  for (int symbols = 1; symbols < symbolCapPerFrame; ++symbols) {
    Symbol symbol = decodeSymbol(inputs, cursor, CallSite::drain);
    // The cursor stays at the last emitted symbol, which is the state the next window's decoder
    // call has to start from.
    if (symbol.token == config_.blankIdx) return;
    emit(symbol.token, std::move(symbol.h), std::move(symbol.c), frame, cursor);
  }
}

}  // namespace corvane
