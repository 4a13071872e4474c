// The side-by-side reference of the voice-activity benchmark: the Silero detector of
// the peer toolkit sherpa-onnx (installed from npm into third_party/sherpa-onnx by
// scripts/setup --bench), run on the same model file and the same WAV file in windows of
// the given size. Prints one line of JSON with the wall and CPU seconds (user and system,
// the whole process) each repetition took to push the whole recording through the
// detector (loading excluded).
//
// usage: node vad_sherpa_reference.js PREFIX MODEL WAV WINDOW THREADS REPETITIONS
const path = require('path');

const [prefix, model, wav, window, threads, repetitions] = process.argv.slice(2);
const sherpa = require(path.join(prefix, 'node_modules', 'sherpa-onnx-node'));
const windowSize = parseInt(window, 10);
const wave = sherpa.readWave(wav);

const seconds = [];
const cpuSeconds = [];
let segments = 0;
for (let r = 0; r < parseInt(repetitions, 10); ++r) {
  const vad = new sherpa.Vad({
    sileroVad: {model, threshold: 0.85, minSpeechDuration: 0.15, minSilenceDuration: 0.75, maxSpeechDuration: 14,
                windowSize},
    sampleRate: 16000,
    debug: false,
    numThreads: parseInt(threads, 10),
  }, 60);
  segments = 0;
  const cpuStart = process.cpuUsage();
  const start = process.hrtime.bigint();
  for (let i = 0; i < wave.samples.length; i += windowSize) {
    vad.acceptWaveform(wave.samples.subarray(i, i + windowSize));
    while (!vad.isEmpty()) {
      vad.pop();
      ++segments;
    }
  }
  vad.flush();
  while (!vad.isEmpty()) {
    vad.pop();
    ++segments;
  }
  seconds.push(Number(process.hrtime.bigint() - start) / 1e9);
  const cpu = process.cpuUsage(cpuStart);
  cpuSeconds.push((cpu.user + cpu.system) / 1e6);
}
console.log(JSON.stringify({seconds, cpuSeconds, segments, samples: wave.samples.length}));
