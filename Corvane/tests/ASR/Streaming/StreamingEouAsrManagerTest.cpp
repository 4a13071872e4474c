// The end-of-utterance engine on stand-in models: tones are tokens (see
// StreamingStandIns.hpp), and each test's audio is laid out in slots of the chunk
// size's shift, so that slot k is what chunk k decodes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace streaming = corvane::standin::streaming;

namespace {

// The keys are token ids, which are also the tone bands the tests play. 205 and 206 are answers to
// the probe tone: "c5" when the caches have seen five chunks, "c6" when they have seen six.
const std::map<int, std::string> eouPieces{{64, "\u2581hel"},   {68, "lo"},        {72, "\u2581world"},
                                           {76, "\u2581again"}, {205, "\u2581c5"}, {206, "\u2581c6"}};

// What a run reports, for comparing runs.
struct EouRun {
  // The partials and ends of utterance are gathered by callbacks, the three lists are read from
  // the engine before finish(), and finalText is what finish() returned. The defaulted comparison
  // covers each field, so a field added here takes part in the run comparisons too.
  std::vector<std::string> partials;
  std::vector<std::string> endsOfUtterance;
  std::vector<int64_t> tokenTimestampsMs;
  std::vector<std::string> rawTokens;
  std::vector<int64_t> eouTimestampsMs;
  std::string finalText;
  bool operator==(const EouRun&) const = default;
};

class EouEngineTest : public ::testing::Test {
 protected:
  std::unique_ptr<StreamingEouAsrManager> engine(StreamingChunkSize size, const streaming::ModelOptions& options = {},
                                                 int debounceMs = 1280) {
    const auto folder = dir / ("eou" + std::to_string(bundles++));
    // The factor 4 or 8 equals the 160-sample hops in an encoder frame: 1280 / 2 / 160 = 4 for
    // ms160, and 5120 / 4 / 160 = 8 or 20480 / 16 / 160 = 8 for the others. It has to match the
    // size given to the engine below.
    streaming::writeEouBundle(folder, size == StreamingChunkSize::ms160 ? 4 : 8, eouPieces, options);
    auto made = std::make_unique<StreamingEouAsrManager>(platform::ml::MLModelConfiguration{}, size, debounceMs);
    made->loadModelsFrom(folder);
    lastFolder = folder;
    return made;
  }

  // A tone of `band` in slot `slot`'s first encoder frame, where no mel window of a
  // neighbouring frame (200 samples either side of its centre) reaches it.
  static void slotTone(std::vector<float>& audio, StreamingChunkSize size, int band, int slot) {
    // For ms160 a frame is 640 samples and the tone runs from start + 80 to start + 400. The
    // window centred one hop before the slot ends at start + 40, and that of the next frame begins
    // at start + 440, so 40 samples stay clear on both sides.
    const int64_t frame = size.shiftSamples() / size.validOutputLen();
    const int64_t start = int64_t{slot} * size.shiftSamples();
    streaming::addTone(audio, band, start + frame / 8, start + frame - 240);
  }

  // "hel", "lo", "world" in slots 0 to 2, the end-of-utterance token in slot 4, then
  // silence to well past the debounce.
  static std::vector<float> utterance(StreamingChunkSize size) {
    // The end is confirmed once 5 shifts + 20480 samples have been processed. For ms160 that is
    // 26880 samples, or 21 chunks, and this length holds 23, so confirmation comes from process()
    // and not from finish().
    std::vector<float> audio(static_cast<std::size_t>(6 * size.shiftSamples() + 20480 + size.chunkSamples()), 0.0f);
    slotTone(audio, size, 64, 0);
    slotTone(audio, size, 68, 1);
    slotTone(audio, size, 72, 2);
    // Slot 4 holds no word, because a chunk that also yields tokens would not start the debounce.
    slotTone(audio, size, streaming::eouBand, 4);
    return audio;
  }

  // Feeds `audio` in pieces of the given sizes (all of it at once when none), processing
  // after each, then finishes.
  static EouRun run(StreamingEouAsrManager& engine, const std::vector<float>& audio,
                    const std::vector<std::size_t>& pieces = {}) {
    // Both callbacks refer to this local, so a test that goes on feeding audio to the same engine
    // after run() must set its own callbacks first.
    EouRun result;
    engine.setPartialCallback([&result](const std::string& text) { result.partials.push_back(text); });
    engine.setEouCallback([&result](const std::string& text) { result.endsOfUtterance.push_back(text); });
    std::size_t at = 0;
    for (std::size_t piece : pieces.empty() ? std::vector<std::size_t>{audio.size()} : pieces) {
      // The sizes may add up to more than the audio; the last piece is cut to what is left.
      const std::size_t take = std::min(piece, audio.size() - at);
      EXPECT_EQ(engine.process(*streaming::monoBuffer(std::span(audio).subspan(at, take))), "");
      at += take;
    }
    // These lists must be read before finish(), which empties them.
    result.tokenTimestampsMs = engine.getTokenTimestampsMs();
    result.rawTokens = engine.getRawTokenStrings();
    result.eouTimestampsMs = engine.getEouTimestampsMs();
    result.finalText = engine.finish();
    return result;
  }

  // The counter gives each bundle its own folder, so a test can build several engines with
  // different model options side by side.
  vesk::testing::TempDir dir;
  std::filesystem::path lastFolder;
  int bundles = 0;
};

}  // namespace

TEST_F(EouEngineTest, StreamsTextTokenTimesAndOneEndOfUtterance) {
  for (StreamingChunkSize size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280}) {
    SCOPED_TRACE(size.durationMs());
    auto eou = engine(size);
    const EouRun result = run(*eou, utterance(size));
    // Each partial carries the whole transcript so far, not just the new piece.
    EXPECT_EQ(result.partials, (std::vector<std::string>{"hel", "hello", "hello world"}));
    EXPECT_EQ(result.endsOfUtterance, std::vector<std::string>{"hello world"});
    // A slot is validOutputLen frames: chunk k's first token starts at k × shift.
    const int64_t slotMs = size.shiftSamples() / 16;
    // 16 samples make a millisecond, so the times are 0, 80, 160 for ms160 and 0, 320, 640 for
    // ms320.
    EXPECT_EQ(result.tokenTimestampsMs, (std::vector<int64_t>{0, slotMs, 2 * slotMs}));
    EXPECT_EQ(result.rawTokens, (std::vector<std::string>{"\u2581hel", "lo", "\u2581world"}));
    // Pending after chunk 4; confirmed on the first token-free chunk 20480 samples later.
    EXPECT_EQ(result.eouTimestampsMs, std::vector<int64_t>{(5 * size.shiftSamples() + 20480) / 16});
    EXPECT_EQ(result.finalText, "hello world");
    // finish() clears the lists but not the detection, which stays set until reset().
    EXPECT_TRUE(eou->eouDetected());
    // finish() hands the lists over; the next finish has nothing to say.
    EXPECT_TRUE(eou->getTokenTimestampsMs().empty());
    EXPECT_EQ(eou->finish(), "");
  }
}

TEST_F(EouEngineTest, AnyBufferSizesGiveTheResultOfOneBuffer) {
  // The fixed seed makes the same cuts on each run, so a failure can be repeated.
  std::mt19937 random(35);
  for (StreamingChunkSize size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280}) {
    SCOPED_TRACE(size.durationMs());
    const std::vector<float> audio = utterance(size);
    const EouRun whole = run(*engine(size), audio);
    for (int trial = 0; trial < 3; ++trial) {
      // Up to three chunks in one piece: a process() call may complete no chunk, one, or several.
      std::uniform_int_distribution<std::size_t> pieceSize(1, 3 * static_cast<std::size_t>(size.chunkSamples()));
      std::vector<std::size_t> pieces;
      // The step adds the piece just pushed, so the loop ends as soon as the pieces cover the
      // audio.
      for (std::size_t total = 0; total < audio.size(); total += pieces.back()) pieces.push_back(pieceSize(random));
      pieces.insert(pieces.begin(), 1);  // one sample alone, too
      // Each trial gets a new engine, since leftovers of an earlier run would change the result.
      // The comparison includes the partials and times, not only the final text.
      EXPECT_EQ(run(*engine(size), audio, pieces), whole);
    }
  }
}

TEST_F(EouEngineTest, ChunksAdvanceByTheirShift) {
  auto eou = engine(StreamingChunkSize::ms160);
  // Three shifts of 1280, one slot for each tone. Chunks overlap by half, so the number of whole
  // chunks is (3840 - 2560) / 1280 + 1 = 2.
  std::vector<float> audio(3840, 0.0f);
  slotTone(audio, StreamingChunkSize::ms160, 64, 0);
  slotTone(audio, StreamingChunkSize::ms160, 72, 1);
  slotTone(audio, StreamingChunkSize::ms160, 76, 2);
  // 2559 samples make no chunk; 2560 make one and leave 1280; 3840 make two.
  eou->appendAudio(*streaming::monoBuffer(std::span(audio).first(2559)));
  eou->processBufferedAudio();
  EXPECT_EQ(eou->getPartialTranscript(), "");
  eou->appendAudio(*streaming::monoBuffer(std::span(audio).subspan(2559, 1)));
  eou->processBufferedAudio();
  // The first chunk already contains the tone of slot 1, in samples 1280 to 2559, yet gives only
  // "hel": the frames beyond the shift are left to the next chunk, which otherwise would emit them
  // again.
  EXPECT_EQ(eou->getPartialTranscript(), "hel");
  eou->appendAudio(*streaming::monoBuffer(std::span(audio).subspan(2560)));
  eou->processBufferedAudio();
  EXPECT_EQ(eou->getPartialTranscript(), "hel world");
  EXPECT_EQ(eou->getTokenTimestampsMs(), (std::vector<int64_t>{0, 80}));
  // The last 1280 samples are decoded by finish(), padded.
  EXPECT_EQ(eou->finish(), "hel world again");
}

TEST_F(EouEngineTest, FinishDecodesEveryChunkThatWasOnlyAppended) {
  auto eou = engine(StreamingChunkSize::ms1280);
  std::vector<std::string> endsOfUtterance;
  eou->setEouCallback([&](const std::string& text) { endsOfUtterance.push_back(text); });
  const std::vector<float> audio = utterance(StreamingChunkSize::ms1280);
  eou->appendAudio(*streaming::monoBuffer(audio));
  // No process call comes first, so finish() itself has to go through all eight chunks (163840 /
  // 20480), run the debounce and fire the callback.
  EXPECT_EQ(eou->finish(), "hello world");
  EXPECT_EQ(endsOfUtterance, std::vector<std::string>{"hello world"});
}

TEST_F(EouEngineTest, EndOfUtteranceDebounce) {
  const StreamingChunkSize size = StreamingChunkSize::ms1280;
  {
    // Tokens in the chunk that saw the end-of-utterance token: no debounce starts.
    auto eou = engine(size, {}, 0);
    std::vector<float> audio(static_cast<std::size_t>(2 * size.chunkSamples()), 0.0f);
    // Both tones lie within the first 20480 samples, so one chunk yields "hel" and the
    // end-of-utterance token together.
    streaming::addTone(audio, 64, 200, 1000);
    streaming::addTone(audio, streaming::eouBand, 3000, 4000);
    eou->appendAudio(*streaming::monoBuffer(audio));
    eou->processBufferedAudio();
    // The second chunk is silent and the debounce is 0, so a pending end would have been confirmed
    // there. False therefore means that none was started.
    EXPECT_FALSE(eou->eouDetected());
  }
  {
    // Debounce 0 confirms on the detecting chunk itself, at its shift total.
    auto eou = engine(size, {}, 0);
    std::vector<float> audio(static_cast<std::size_t>(size.chunkSamples()), 0.0f);
    slotTone(audio, size, streaming::eouBand, 0);
    eou->appendAudio(*streaming::monoBuffer(audio));
    eou->processBufferedAudio();
    EXPECT_TRUE(eou->eouDetected());
    EXPECT_EQ(eou->getEouTimestampsMs(), std::vector<int64_t>{1280});
  }
  {
    // Once confirmed, later detections say nothing until reset().
    auto eou = engine(size, {}, 0);
    int callbacks = 0;
    eou->setEouCallback([&callbacks](const std::string&) { ++callbacks; });
    std::vector<float> audio(static_cast<std::size_t>(4 * size.chunkSamples()), 0.0f);
    // The word makes slot 0 an ordinary chunk, the end in slot 1 is confirmed at once, and the one
    // in slot 3 must pass unnoticed.
    slotTone(audio, size, 64, 0);
    slotTone(audio, size, streaming::eouBand, 1);
    slotTone(audio, size, streaming::eouBand, 3);
    eou->appendAudio(*streaming::monoBuffer(audio));
    eou->processBufferedAudio();
    EXPECT_EQ(callbacks, 1);
    // The end in slot 1 is reported at two shifts, 2 × 20480 / 16 = 2560 ms. An entry for slot 3
    // would be 5120.
    EXPECT_EQ(eou->getEouTimestampsMs(), std::vector<int64_t>{2560});
    eou->reset();
    EXPECT_FALSE(eou->eouDetected());
    // Starting one chunk later puts the two end tones in slots 0 and 2. The first fires again
    // because reset() cleared the detection and the second is silent, so the count rises by
    // exactly one. It also shows that reset() keeps the callback.
    eou->appendAudio(*streaming::monoBuffer(std::span(audio).subspan(static_cast<std::size_t>(size.chunkSamples()))));
    eou->processBufferedAudio();
    EXPECT_EQ(callbacks, 2);
  }
}

TEST_F(EouEngineTest, CallbacksRunInOrderOnTheProcessingThread) {
  auto eou = engine(StreamingChunkSize::ms320);
  std::vector<std::pair<std::string, std::thread::id>> events;
  eou->setPartialCallback([&](const std::string& text) {
    // A callback may read the engine, not drive it.
    EXPECT_EQ(eou->getPartialTranscript(), text);
    // The refusal is caught here, inside the callback, so processing carries on; the events below
    // show that nothing was lost.
    EXPECT_THROW(eou->reset(), std::logic_error);
    events.emplace_back("partial " + text, std::this_thread::get_id());
  });
  eou->setEouCallback([&](const std::string& text) { events.emplace_back("eou " + text, std::this_thread::get_id()); });
  const std::vector<float> audio = utterance(StreamingChunkSize::ms320);
  // The events need no lock: they are written on this thread and read only after join().
  std::thread worker([&] {
    eou->appendAudio(*streaming::monoBuffer(audio));
    eou->processBufferedAudio();
  });
  // Taken before join(), after which get_id() no longer names the thread.
  const std::thread::id workerId = worker.get_id();
  worker.join();
  // Stops the test on a wrong count, since the lines below index into the vector.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].first, "partial hel");
  EXPECT_EQ(events[2].first, "partial hello world");
  EXPECT_EQ(events[3].first, "eou hello world");
  for (const auto& [what, thread] : events) EXPECT_EQ(thread, workerId) << what;
}

TEST_F(EouEngineTest, AFailedChunkCommitsNothingSoARetryDecodesItOnce) {
  const StreamingChunkSize size = StreamingChunkSize::ms160;
  std::vector<float> audio(static_cast<std::size_t>(8 * size.shiftSamples() + size.chunkSamples()), 0.0f);
  slotTone(audio, size, 64, 0);
  slotTone(audio, size, 68, 1);
  slotTone(audio, size, streaming::flakyBand, 2);
  slotTone(audio, size, 72, 3);
  // The probe reads how many chunks the encoder's caches have seen: 5 when every
  // chunk before it was encoded exactly once.
  slotTone(audio, size, streaming::probeBand, 5);

  const EouRun clean = run(*engine(size), audio);
  // Slots 0 to 4 come before the probe, hence c5. The flaky tone itself adds no text when the
  // joint does not fail.
  EXPECT_EQ(clean.finalText, "hello world c5");

  auto flaky = engine(size, {.flakyFailureRate = 0.9f});
  std::vector<std::string> partials;
  flaky->setPartialCallback([&partials](const std::string& text) { partials.push_back(text); });
  flaky->appendAudio(*streaming::monoBuffer(audio));
  // Each failure happens in chunk 2, after "hel" and "lo" were committed, so the transcript must
  // read "hello" however often it is retried.
  const int failures = streaming::retryUntilDecoded([&] { flaky->processBufferedAudio(); },
                                                    [&] { EXPECT_EQ(flaky->getPartialTranscript(), "hello"); });
  // Without a failure the comparisons below would pass without testing any retry.
  ASSERT_GT(failures, 0) << "the flaky joint never failed";
  EXPECT_EQ(partials, clean.partials);
  EXPECT_EQ(flaky->getTokenTimestampsMs(), clean.tokenTimestampsMs);
  // Had a failed attempt advanced the encoder's caches, the probe would have counted more than
  // five chunks and the text would not end in "c5".
  EXPECT_EQ(flaky->finish(), clean.finalText);
}

// A callback that throws, or that drives the engine, fails the call that called it; the
// chunk it heard of has left the buffer all the same and is decoded once.
TEST_F(EouEngineTest, ACallbackThatThrowsLeavesItsChunkDecodedOnce) {
  const StreamingChunkSize size = StreamingChunkSize::ms1280;
  // "hel" and "lo" in the first chunk, "world" in the second, then the end of utterance.
  std::vector<float> audio = utterance(size);
  // Clears the words of slots 0 to 2 but keeps the end tone in slot 4, so that the words can be
  // laid out anew.
  std::fill(audio.begin(), audio.begin() + 3 * size.shiftSamples(), 0.0f);
  streaming::addTone(audio, 64, 200, 1000);
  // 8 × 1280 is the start of encoder frame 8 of 16, so this tone is still in the first chunk.
  streaming::addTone(audio, 68, 8 * 1280 + 200, 8 * 1280 + 1000);
  slotTone(audio, size, 72, 1);
  const EouRun clean = run(*engine(size), audio);
  ASSERT_EQ(clean.finalText, "hello world");
  ASSERT_EQ(clean.endsOfUtterance, std::vector<std::string>{"hello world"});

  using Misbehaviour = std::function<void(StreamingEouAsrManager&)>;
  const Misbehaviour throws = [](StreamingEouAsrManager&) { throw std::runtime_error("listener failed"); };
  const struct {
    const char* name;
    Misbehaviour partial, endOfUtterance;
  } cases[] = {
      {"partial throws", throws, {}},
      {"partial resets", [](StreamingEouAsrManager& engine) { engine.reset(); }, {}},
      {"partial processes",
       [](StreamingEouAsrManager& engine) { engine.process(*streaming::monoBuffer(std::vector<float>(1))); },
       {}},
      {"end of utterance throws", {}, throws},
  };
  // For each case the failing call plus one more call must report the same as an undisturbed run.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto eou = engine(size);
    EouRun result;
    eou->setPartialCallback([&](const std::string& text) {
      result.partials.push_back(text);
      // Misbehaves on the first partial only, so that the second call can get through. The text is
      // recorded before the throw; otherwise the comparison would lack it, as the callback is not
      // called again for that chunk. An empty function tests false, which skips the cases without
      // one.
      if (result.partials.size() == 1 && test.partial) test.partial(*eou);
    });
    eou->setEouCallback([&](const std::string& text) {
      result.endsOfUtterance.push_back(text);
      if (test.endOfUtterance) test.endOfUtterance(*eou);
    });
    eou->appendAudio(*streaming::monoBuffer(audio));
    EXPECT_ANY_THROW(eou->processBufferedAudio());
    // Goes on with the chunks still in the buffer. If the chunk whose callback failed were among
    // them, its tokens and partials would appear twice.
    eou->processBufferedAudio();
    result.tokenTimestampsMs = eou->getTokenTimestampsMs();
    result.rawTokens = eou->getRawTokenStrings();
    result.eouTimestampsMs = eou->getEouTimestampsMs();
    result.finalText = eou->finish();
    EXPECT_EQ(result, clean);
  }
}

TEST_F(EouEngineTest, EncoderOutputsItMayLackAndOneItMayNot) {
  const StreamingChunkSize size = StreamingChunkSize::ms1280;
  std::vector<float> audio(static_cast<std::size_t>(size.chunkSamples()), 0.0f);
  slotTone(audio, size, 64, 0);

  // A missing time cache is tolerated: the load accepts the encoder and the chunk still decodes.
  auto withoutTimeCache = engine(size, {.withoutTimeCache = true});
  withoutTimeCache->appendAudio(*streaming::monoBuffer(audio));
  EXPECT_EQ(withoutTimeCache->finish(), "hel");

  // An encoder without "encoded_output" does not fit: the load names it and keeps no
  // encoder, so nothing decodes.
  const auto folder = dir / "without-encoded";
  streaming::writeEouBundle(folder, 8, eouPieces, {.withoutEncoded = true});
  StreamingEouAsrManager withoutEncoded(platform::ml::MLModelConfiguration{}, size);
  try {
    withoutEncoded.loadModelsFrom(folder);
    // Reached only if the load did not throw.
    FAIL() << "an encoder without encoded_output must be refused at load";
  } catch (const DownloadError& error) {
    EXPECT_STREQ(error.what(),
                 "The model streaming_encoder.mlmodelc does not fit what this build feeds it and reads from it: it "
                 "has no output \"encoded_output\" (Float32 [1, features, frames]) (each model's tensors: "
                 "docs/model-bundles.md).");
  }
  withoutEncoded.appendAudio(*streaming::monoBuffer(audio));
  // The refused load leaves the engine as if no models had been loaded, so one full chunk in the
  // buffer is enough to make it throw.
  EXPECT_THROW(withoutEncoded.processBufferedAudio(), ASRError);
}

TEST_F(EouEngineTest, WithoutModels) {
  StreamingEouAsrManager eou(platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms320);
  // The name shows the chunk's duration, 10080 / 16 = 630 ms, not the 320 ms of the shift.
  EXPECT_EQ(eou.displayName(), "Parakeet EOU 120M (630ms)");
  EXPECT_EQ(eou.getPartialTranscript(), "");
  // Buffering needs no model; decoding does.
  eou.appendAudio(*streaming::monoBuffer(std::vector<float>(10080, 0.0f)));
  // 10080 samples are exactly one chunk; with fewer there would be nothing to decode yet.
  EXPECT_THROW(eou.processBufferedAudio(), ASRError);
  StreamingEouAsrManager empty;
  // With an empty buffer finish() has nothing to decode, so it needs no models.
  EXPECT_EQ(empty.finish(), "");
  eou.injectSilence(0.5);
  // The failed call above kept its samples and the silence was added behind them, so finish()
  // finds audio and needs a model.
  EXPECT_THROW(eou.finish(), ASRError);
  EXPECT_THROW(eou.injectSilence(-1), ASRError);
  EXPECT_THROW(eou.injectSilence(std::numeric_limits<double>::infinity()), ASRError);
}

TEST_F(EouEngineTest, RawTokensSilenceAndDebugFeatures) {
  const StreamingChunkSize size = StreamingChunkSize::ms1280;
  const auto folder = dir / "debug";
  streaming::writeEouBundle(folder, 8, eouPieces);
  // The last argument turns on the collecting of mel features that saveDebugFeatures() writes out.
  StreamingEouAsrManager eou(platform::ml::MLModelConfiguration{}, size, 1280, true);
  eou.loadModelsFrom(folder);
  std::vector<float> audio(static_cast<std::size_t>(size.chunkSamples()), 0.0f);
  slotTone(audio, size, 80, 0);  // a token without a piece
  eou.appendAudio(*streaming::monoBuffer(audio));
  eou.processBufferedAudio();
  // A token without a piece stays visible in the raw list, but adds nothing to the transcript.
  EXPECT_EQ(eou.getRawTokenStrings(), std::vector<std::string>{"<id:80>"});
  EXPECT_EQ(eou.getPartialTranscript(), "");

  // Half a second of silence is 8000 samples; a hundredth of a millisecond none.
  eou.injectSilence(0.00001);
  eou.injectSilence(0.5);
  // The first chunk used up its 20480 samples, so 8000 + 12480 = 20480 is exactly the second. A
  // sample lost to rounding would leave that chunk incomplete and the counts below would be
  // halved.
  eou.injectSilence(0.78);  // 8000 + 12480 = one more chunk
  eou.processBufferedAudio();
  eou.saveDebugFeatures(dir / "features.json");
  const auto saved = nlohmann::json::parse(std::ifstream(dir / "features.json"));
  // Two chunks of 128 bands by 129 mel frames are 33024 values, stored as one flat list.
  EXPECT_EQ(saved["count"], 2 * 128 * 129);
  EXPECT_EQ(saved["mel_features"].size(), 2u * 128 * 129);
}

TEST_F(EouEngineTest, TheFusedSwitch) {
  const StreamingChunkSize size = StreamingChunkSize::ms1280;
  const std::vector<float> audio = utterance(size);
  const std::string reference = run(*engine(size), audio).finalText;
  for (const char* value : {"1", "true", "01"}) {
    // The variable and the log capture must both be in place before engine(), since the switch is
    // read and logged while the engine is made and loaded.
    vesk::testing::ScopedEnv fused("CORV_EOU_FUSED", value);
    vesk::testing::LogCapture log("StreamingEOU");
    auto eou = engine(size);
    // Only the exact text "1" turns the switch on; "true" and "01" leave the reference path in
    // use. The transcript has to be the same either way.
    const bool on = std::string_view(value) == "1";
    EXPECT_EQ(log.contains("CORV_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)"), on);
    EXPECT_EQ(run(*eou, audio).finalText, reference);
  }
  vesk::testing::ScopedEnv fused("CORV_EOU_FUSED", "1");
  vesk::testing::LogCapture log("StreamingEOU");
  const auto folder = dir / "unfused";
  streaming::writeEouBundle(folder, 8, eouPieces);
  // Takes away only the fused model, so the load must fall back to the separate decoder and joint
  // instead of failing.
  std::filesystem::remove_all(folder / "decoder_joint_decision_fused.mlmodelc");
  StreamingEouAsrManager eou(platform::ml::MLModelConfiguration{}, size);
  eou.loadModelsFrom(folder);
  EXPECT_TRUE(log.contains("CORV_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " +
                           folder.string() + "; using reference decoder+joint path"));
}

TEST_F(EouEngineTest, ResetReportsCachesThatCannotBeMadeAgain) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  // In this style the child process runs the test binary anew instead of going on from a fork,
  // which matters where other threads may exist. The engine below is therefore built in the child
  // too, before its memory is limited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto eou = engine(StreamingChunkSize::ms160);
  // The limit and the hoarded memory affect only the child. Its exit code tells the outcome: 0 for
  // the expected error, 1 if reset() succeeded, 2 for some other exception.
  EXPECT_EXIT(
      {
        // No address space beyond the process's own, and every free megabyte in it
        // taken: small arrays can still be made, the 2.4 MB channel cache cannot.
        std::ifstream status("/proc/self/status");
        std::string line;
        rlim_t vmSize = 0;
        while (std::getline(status, line))
          if (line.starts_with("VmSize:")) vmSize = std::stoull(line.substr(7)) * 1024;
        std::vector<void*> held;
        held.reserve(100000);
        rlimit limit{};
        limit.rlim_cur = vmSize + (rlim_t{1} << 20);
        limit.rlim_max = limit.rlim_cur;
        setrlimit(RLIMIT_AS, &limit);
        while (void* block = std::malloc(std::size_t{1} << 20)) {
          // Growing the vector would need memory that is no longer there, so the loop stops at the
          // capacity reserved beforehand.
          if (held.size() == held.capacity()) break;
          held.push_back(block);
        }
        try {
          eou->reset();
        } catch (const platform::ml::MLModelError&) {
          // _exit() ends the child at once, without destructors or exit handlers, which might
          // themselves need memory.
          _exit(0);
        } catch (...) {
          _exit(2);
        }
        _exit(1);
      },
      ::testing::ExitedWithCode(0), ".*");
}
