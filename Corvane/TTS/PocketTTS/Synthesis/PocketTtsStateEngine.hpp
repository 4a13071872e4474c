#pragma once
// Runs the PocketTTS language model of the stateful placement: one model with the functions
// "prefill" and "generate" that share a model state holding the key and value caches of every
// layer ("k_cache<i>", "v_cache<i>": 512 positions × 1024 half-precision values each). The
// engine prefills conditioning into the state, generates one latent frame per call, and saves
// and restores the whole cache as half-precision snapshots, so that a session can go back to
// the voice-conditioned state before every text chunk. One call at a time (a lock).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsStateModels.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"

namespace corvane {

class PocketTtsStateEngine {
 public:
  // Values per state buffer: 512 positions of 1024.
  static constexpr std::int64_t bufferCount = 512 * 1024;

  struct Fp16Snapshot {
    std::vector<std::vector<std::uint16_t>> kBuffers;  // per layer: half-precision bit patterns
    std::vector<std::vector<std::uint16_t>> vBuffers;
    float position = 0;
  };

  // What went wrong with the model state, without a description of its own.
  class StateError : public std::exception {
   public:
    enum class Kind { stateBufferMismatch, unsupportedStateLayout, missingOutput };
    static StateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
    static StateError unsupportedStateLayout(std::string name);
    static StateError missingOutput(std::string name);
    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    std::int64_t expected() const { return expected_; }
    std::int64_t actual() const { return actual_; }
    const char* what() const noexcept override { return what_.c_str(); }

   private:
    StateError(Kind kind, std::string name, std::int64_t expected, std::int64_t actual);
    Kind kind_;
    std::string name_;
    std::int64_t expected_ = 0, actual_ = 0;
    std::string what_;
  };

  struct GeneratedFrame {
    std::vector<float> latent;  // 32 values
    float eosLogit = 0;
  };

  // The model state is made once, by the generate function.
  PocketTtsStateEngine(PocketTtsStateModels models, int layers);

  int layers() const { return layers_; }
  float position() const;

  // Writes the snapshot's buffers layer by layer, then takes its position.
  void reset(const Fp16Snapshot& snapshot);
  // Zero buffers at position 0.
  void resetToZero();
  Fp16Snapshot captureSnapshot();
  // Feeds `tokenCount` vectors of 1024 floats laid end to end (a short input is zero-padded),
  // 256 a call; the position follows the model's "new_position", else grows by the count.
  void prefill(const std::vector<float>& flatConditioning, int tokenCount);
  // One frame from the previous latent and the flow's initial noise (32 values each).
  GeneratedFrame generateFrame(const std::vector<float>& sequence, const std::vector<float>& noise);

  // A preset voice's key-value snapshot in half precision, each layer's keys and values at the
  // start of zeroed buffers; the position is layer 0's offset.
  static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& from, int layers);

 private:
  void writeStateBuffer(const std::vector<std::uint16_t>& values, const std::string& name);
  std::vector<std::uint16_t> readStateBuffer(const std::string& name);

  mutable std::mutex mutex_;
  PocketTtsStateModels models_;
  std::shared_ptr<platform::ml::MLState> mlState_;
  int layers_;
  float position_ = 0;
};

}  // namespace corvane
