/*
 * Presents a PulseAudio server as numbered devices, taps and aggregates whose input runs through
 * record streams. Queries about the server's devices ask it afresh: `snapshot` sends the requests,
 * the library's thread fills in the answer, and the caller waits with a deadline. `createIOProc`
 * only registers a callback; `start` opens the streams, and `onRead` copies their fragments to the
 * procedure's serial queue. The context, streams and retry timer belong to the main loop's lock;
 * ids, procedures and listeners belong to `mutex`. A timer retries a lost connection.
 */
#include "platform/audio/capture/PulseAudioSystem.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/system/MainLoop.hpp"
#include "platform/system/SerialQueue.hpp"

namespace platform::audio::capture {
namespace {

// Bounds the waits for a request's answers, for the first connection and for a stream to become
// ready.
constexpr auto answerTimeout = std::chrono::seconds(2);
constexpr pa_usec_t retryInterval = PA_USEC_PER_SEC;
// About 10 ms of audio per fragment, as a hardware I/O cycle would bring.
constexpr pa_usec_t fragmentDuration = 10000;

// Holds the threaded main loop's lock for a scope. Callbacks of the client library
// run with this lock held on its own thread.
class MainloopLock {
 public:
  // The lock may not be taken on the client library's own thread, so code run from its callbacks
  // uses the context directly.
  explicit MainloopLock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) { pa_threaded_mainloop_lock(mainloop_); }
  ~MainloopLock() { pa_threaded_mainloop_unlock(mainloop_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* mainloop_;
};

// One source or sink as the server describes it. An empty `name` is how `lookUp` marks a device
// that is gone.
struct DeviceInfo {
  bool isSource = false;
  std::string name;
  std::string description;
  std::uint32_t index = PA_INVALID_INDEX;
  pa_sample_spec spec{};
  pa_channel_map channels{};
  bool isMonitor = false;
  std::string monitorSource;  // a sink's: the source that carries what it plays
};

struct Snapshot {
  std::vector<DeviceInfo> devices;
  std::string defaultSource;
  std::string defaultSink;
};

// One request to the server, answered in callbacks on the client library's thread
// and awaited (with a deadline) by the caller.
struct Answer {
  std::mutex mutex;
  std::condition_variable answered;
  // Set before a callback can run, then counted down once per request.
  int outstanding = 0;
  bool failed = false;

  // Notifies with the mutex held, so the waiter cannot return and destroy this object before the
  // call is over.
  void finish(bool ok) {
    std::lock_guard lock(mutex);
    if (!ok) failed = true;
    --outstanding;
    answered.notify_all();
  }
  // One deadline covers the requests together; a timeout and a failed request both give false.
  bool await() {
    std::unique_lock lock(mutex);
    return answered.wait_for(lock, answerTimeout, [&] { return outstanding == 0; }) && !failed;
  }
};

struct SnapshotAnswer : Answer {
  Snapshot snapshot;
};

// Null strings become empty, so later comparisons and emptiness tests need no null check.
DeviceInfo describe(bool isSource, const char* name, const char* description, std::uint32_t index,
                    const pa_sample_spec& spec, const pa_channel_map& channels, bool isMonitor,
                    const char* monitorSource = nullptr) {
  return {isSource,
          name != nullptr ? name : "",
          description != nullptr ? description : "",
          index,
          spec,
          channels,
          isMonitor,
          monitorSource != nullptr ? monitorSource : ""};
}

// One record stream of a procedure: a source in a format, delivered as one
// buffer of the cycle.
struct StreamPlan {
  std::string source;
  pa_sample_spec spec{};
  pa_channel_map channels{};
};

// A meeting's device: record streams of a microphone and of a sink's monitor,
// run together. Each stream's fragments come as a cycle of their own that holds
// its buffer and leaves the others empty.
struct Aggregate {
  std::string uid;
  std::string name;
  double rate = 0;
  std::vector<StreamPlan> members;
};

// What a running record stream needs on the client library's thread.
struct StreamContext {
  system::SerialQueue* queue = nullptr;
  // Shared with the blocks on the queue, so one still waiting after a stop keeps the callback
  // alive.
  std::shared_ptr<IOCallback> callback;
  // The channels of every buffer of a cycle, and which one this stream fills.
  std::vector<std::uint32_t> bufferChannels;
  std::size_t bufferIndex = 0;
  std::mutex mutex;
  std::condition_variable changed;
  pa_stream_state_t state = PA_STREAM_UNCONNECTED;
};

struct Proc {
  AudioObjectID device = 0;
  system::SerialQueue* queue = nullptr;  // borrowed: the caller's queue outlives its procedure
  std::shared_ptr<IOCallback> callback;
  // Under the main loop's lock; one per buffer of a cycle.
  std::vector<pa_stream*> streams;
  // Closing the streams leaves these in place, because `start` may still hold pointers to them;
  // the next start or the procedure's removal frees them.
  std::vector<std::unique_ptr<StreamContext>> streamContexts;
};

struct Listener {
  // Real ids begin at 1, so 0 cannot match a device.
  AudioObjectID device = 0;  // 0 for the restart listeners
  system::MainLoop* loop = nullptr;
  std::function<void()> callback;
};

}  // namespace

struct PulseAudioSystem::Impl {
  std::string applicationName;
  pa_threaded_mainloop* mainloop = nullptr;

  // Under the main loop's lock.
  pa_context* context = nullptr;
  // Non-null while a retry is due, which keeps it to one timer.
  pa_time_event* retry = nullptr;
  // Tells a reconnection, which restart listeners hear of, from the first connection.
  bool wasReady = false;
  bool shuttingDown = false;

  // Atomic because public methods read it without the main loop's lock.
  std::atomic<bool> connected = false;
  std::mutex connectMutex;
  std::condition_variable connectSettled;
  bool connectAnswered = false;

  // Ids, procedures and listeners. Taken after the main loop's lock where both are
  // needed, never before it.
  mutable std::mutex mutex;
  // Keyed by kind and name. Entries are never removed, so a device that comes back under its name
  // gets its old id.
  std::map<std::string, AudioObjectID> idsByKey;
  std::map<AudioObjectID, std::pair<bool, std::string>> keysById;
  std::map<std::uint32_t, AudioObjectID> sourceIds;  // server index -> id, from the latest reads
  // Also numbers taps and aggregates, so their ids cannot collide with a device's.
  AudioObjectID nextDevice = 1;
  std::map<IOProcID, std::unique_ptr<Proc>> procs;
  std::map<ListenerID, Listener> listeners;
  std::map<AudioObjectID, std::string> taps;  // id -> the tap's UUID
  std::map<AudioObjectID, Aggregate> aggregates;
  std::uint64_t nextId = 1;

  // Connection, on the client library's thread.
  void connect() {
    // Runs with the main loop's lock held: in the constructor before the thread starts, later in
    // the retry callback.
    context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), applicationName.c_str());
    pa_context_set_state_callback(context, &Impl::onContextState, this);
    pa_context_set_subscribe_callback(context, &Impl::onSubscription, this);
    // The flag keeps the library from starting a server itself. A refusal at once is handled like
    // a later failure.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) scheduleRetry();
  }

  void scheduleRetry() {
    // An immediate refusal and a failed state can both ask for the same retry.
    if (retry != nullptr || shuttingDown) return;
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, retryInterval);
    auto* api = pa_threaded_mainloop_get_api(mainloop);
    retry = api->time_new(api, &when, &Impl::onRetry, this);
  }

  static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata) {
    auto& self = *static_cast<Impl*>(userdata);
    // A time event stays allocated after it fires, so it is freed here and the pointer cleared
    // before another can be scheduled.
    api->time_free(event);
    self.retry = nullptr;
    if (self.shuttingDown) return;
    // A failed context cannot be connected again, so a new one replaces it. Doing this from the
    // timer avoids destroying the context inside its own state callback.
    self.dropContext();
    self.connect();
  }

  void dropContext() {
    if (context == nullptr) return;
    // Cleared first, as disconnecting reports a terminated state that would otherwise schedule
    // another retry.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  static void onContextState(pa_context* context, void* userdata) {
    auto& self = *static_cast<Impl*>(userdata);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY: {
        self.connected = true;
        // The subscription belongs to the context, so a new connection has to ask again. Nobody
        // waits for the answer, hence the immediate unref.
        if (auto* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr)) {
          pa_operation_unref(op);
        }
        if (self.wasReady) self.notify(0, true);
        self.wasReady = true;
        self.settleConnect();
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self.connected = false;
        // A refusal also counts as an answer and lets the constructor go on.
        self.settleConnect();
        self.scheduleRetry();
        break;
      default:
        break;
    }
  }

  void settleConnect() {
    std::lock_guard lock(connectMutex);
    connectAnswered = true;
    connectSettled.notify_all();
  }

  static void onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
    auto& self = *static_cast<Impl*>(userdata);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE) return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE) return;
    AudioObjectID device = 0;
    {
      std::lock_guard lock(self.mutex);
      auto found = self.sourceIds.find(index);
      if (found == self.sourceIds.end()) return;  // never read, so nobody listens to it
      device = found->second;
      self.sourceIds.erase(found);
    }
    self.notify(device, false);
  }

  // Hands the matching listeners' callbacks to their main loops.
  void notify(AudioObjectID device, bool restart) {
    // Runs on the library's thread with the main loop's lock already held, so code that held
    // `mutex` and then asked for that lock could deadlock with it.
    std::lock_guard lock(mutex);
    for (auto& [id, listener] : listeners) {
      if (restart ? listener.device == 0 : listener.device == device) listener.loop->runOnMain(listener.callback);
    }
  }

  // Reads.
  AudioObjectID idFor(const DeviceInfo& device) {
    // Callers hold `mutex`. The prefix keeps a source and a sink of the same name apart. With
    // fresh maps the first device gets 1 and the second 2, and reading either again returns the
    // same number.
    std::string key = (device.isSource ? "source:" : "sink:") + device.name;
    auto [found, inserted] = idsByKey.try_emplace(key, nextDevice);
    if (inserted) keysById[nextDevice++] = {device.isSource, device.name};
    // Server indexes can change with a reconnection while the name stays, so the mapping is
    // renewed with each read.
    if (device.isSource) sourceIds[device.index] = found->second;
    return found->second;
  }

  // Asks for sources, sinks and server defaults and waits for the three answers. The caller must
  // hold neither lock: the answers arrive on the library's thread, which needs the main loop's
  // lock, and `mutex` is taken at the end.
  std::optional<Snapshot> snapshot() {
    SnapshotAnswer answer;
    pa_operation* operations[3] = {};
    {
      MainloopLock lock(mainloop);
      if (context == nullptr || pa_context_get_state(context) != PA_CONTEXT_READY) return std::nullopt;
      // Counted before sending; the held lock keeps callbacks out until the loop below has also
      // written off requests that could not be sent.
      answer.outstanding = 3;
      operations[0] = pa_context_get_source_info_list(context, &Impl::onSource, &answer);
      operations[1] = pa_context_get_sink_info_list(context, &Impl::onSink, &answer);
      operations[2] = pa_context_get_server_info(context, &Impl::onServer, &answer);
      for (auto* operation : operations) {
        if (operation == nullptr) {
          answer.failed = true;
          --answer.outstanding;
        }
      }
    }
    bool ok = answer.await();
    {
      // `answer` lives on this stack, so requests that timed out are cancelled before it goes.
      // Taking the lock also waits out a callback still running.
      MainloopLock lock(mainloop);
      for (auto* operation : operations) {
        if (operation == nullptr) continue;
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
        pa_operation_unref(operation);
      }
    }
    if (!ok) return std::nullopt;
    // Inputs first, in the server's order, then outputs.
    std::stable_partition(answer.snapshot.devices.begin(), answer.snapshot.devices.end(),
                          [](const DeviceInfo& device) { return device.isSource; });
    std::lock_guard lock(mutex);
    // Renews the source indexes too, so that a later removal event can be matched. Monitors get no
    // id here and stay hidden from callers.
    for (auto& device : answer.snapshot.devices) {
      if (!device.isMonitor) idFor(device);
    }
    return std::move(answer.snapshot);
  }

  static void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto& answer = *static_cast<SnapshotAnswer*>(userdata);
    // A positive `eol` ends the list, a negative one reports an error; in both cases `info`
    // carries no device. `finish` locks the mutex itself, so it is called before the lock below.
    if (eol != 0) return answer.finish(eol > 0);
    std::lock_guard lock(answer.mutex);
    answer.snapshot.devices.push_back(describe(true, info->name, info->description, info->index, info->sample_spec,
                                               info->channel_map, info->monitor_of_sink != PA_INVALID_INDEX));
  }

  static void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto& answer = *static_cast<SnapshotAnswer*>(userdata);
    if (eol != 0) return answer.finish(eol > 0);
    std::lock_guard lock(answer.mutex);
    answer.snapshot.devices.push_back(describe(false, info->name, info->description, info->index, info->sample_spec,
                                               info->channel_map, false, info->monitor_source_name));
  }

  static void onServer(pa_context*, const pa_server_info* info, void* userdata) {
    auto& answer = *static_cast<SnapshotAnswer*>(userdata);
    {
      std::lock_guard lock(answer.mutex);
      if (info != nullptr && info->default_source_name != nullptr) {
        answer.snapshot.defaultSource = info->default_source_name;
      }
      if (info != nullptr && info->default_sink_name != nullptr) answer.snapshot.defaultSink = info->default_sink_name;
    }
    // Called after the scope above has released the mutex, which `finish` locks again.
    answer.finish(info != nullptr);
  }

  // The device behind an id in a fresh read: nothing when the read fails, an empty
  // record (no name) when the device is gone.
  std::optional<DeviceInfo> lookUp(AudioObjectID id) {
    std::pair<bool, std::string> key;
    {
      std::lock_guard lock(mutex);
      auto found = keysById.find(id);
      if (found == keysById.end()) return DeviceInfo{};
      key = found->second;
    }
    auto current = snapshot();
    if (!current) return std::nullopt;
    for (auto& device : current->devices) {
      // Matched by kind and name rather than by index, which holds for one connection only.
      if (device.isSource == key.first && device.name == key.second && !device.isMonitor) return device;
    }
    return DeviceInfo{};
  }

  // Capture, on the client library's thread.
  static void onStreamState(pa_stream* stream, void* userdata) {
    auto& context = *static_cast<StreamContext*>(userdata);
    std::lock_guard lock(context.mutex);
    context.state = pa_stream_get_state(stream);
    context.changed.notify_all();
  }

  static void onRead(pa_stream* stream, std::size_t, void* userdata) {
    auto& context = *static_cast<StreamContext*>(userdata);
    // On an error the size is a huge value and not 0; the peek then fails and ends the loop.
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // Zero bytes means that nothing was peeked, so there is nothing to drop.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (no data for a stretch) delivers nothing, as a device that skipped a cycle would.
      if (data != nullptr) {
        // The peeked memory is valid only until the drop, and the block runs later on the queue,
        // so the samples are copied. A fragment of 3840 bytes is 960 floats, or 480 stereo frames.
        std::vector<float> samples(bytes / sizeof(float));
        std::memcpy(samples.data(), data, samples.size() * sizeof(float));
        context.queue->async([callback = context.callback, channels = context.bufferChannels,
                              index = context.bufferIndex, samples = std::move(samples)] {
          std::vector<AudioBuffer> cycle;
          // Buffers of the other streams keep their channel count but carry no data. The pointer
          // set for this one refers to the block's own samples and is good only during the call.
          for (std::size_t i = 0; i < channels.size(); ++i) cycle.push_back(AudioBuffer{channels[i], nullptr, 0});
          cycle[index] = AudioBuffer{channels[index], samples.data(), samples.size() * sizeof(float)};
          (*callback)(cycle);
        });
      }
      pa_stream_drop(stream);
    }
  }

  // Under the main loop's lock.
  static void closeStreams(Proc& proc) {
    for (auto* stream : proc.streams) {
      // Callbacks go first, so closing does not report into a `StreamContext`. An empty list is
      // fine, which makes a second stop harmless.
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    proc.streams.clear();
  }

  // The aggregate behind an id, copied; nothing for other ids.
  std::optional<Aggregate> aggregate(AudioObjectID id) const {
    std::lock_guard lock(mutex);
    auto found = aggregates.find(id);
    if (found == aggregates.end()) return std::nullopt;
    return found->second;
  }
};

PulseAudioSystem::PulseAudioSystem(std::string applicationName) : impl_(std::make_unique<Impl>()) {
  impl_->applicationName = std::move(applicationName);
  impl_->mainloop = pa_threaded_mainloop_new();
  pa_threaded_mainloop_set_name(impl_->mainloop, "vesk.pulse");
  {
    MainloopLock lock(impl_->mainloop);
    impl_->connect();
  }
  pa_threaded_mainloop_start(impl_->mainloop);
  // The first answer (connected or refused) comes quickly from a local server; a
  // server that never answers leaves the retries to find it later.
  std::unique_lock settled(impl_->connectMutex);
  impl_->connectSettled.wait_for(settled, answerTimeout, [&] { return impl_->connectAnswered; });
}

PulseAudioSystem::~PulseAudioSystem() {
  {
    MainloopLock lock(impl_->mainloop);
    impl_->shuttingDown = true;
    if (impl_->retry != nullptr) {
      auto* api = pa_threaded_mainloop_get_api(impl_->mainloop);
      api->time_free(impl_->retry);
      impl_->retry = nullptr;
    }
    for (auto& [id, proc] : impl_->procs) Impl::closeStreams(*proc);
    impl_->dropContext();
  }
  // Stopping waits for the library's thread, which needs the lock to finish, so the lock has been
  // released first.
  pa_threaded_mainloop_stop(impl_->mainloop);
  pa_threaded_mainloop_free(impl_->mainloop);
}

bool PulseAudioSystem::isConnected() const { return impl_->connected; }

std::vector<AudioObjectID> PulseAudioSystem::devices() const {
  std::vector<AudioObjectID> ids;
  auto current = impl_->snapshot();
  if (!current) return ids;
  std::lock_guard lock(impl_->mutex);
  for (auto& device : current->devices) {
    if (!device.isMonitor) ids.push_back(impl_->idFor(device));
  }
  return ids;
}

std::optional<std::string> PulseAudioSystem::deviceUID(AudioObjectID device) const {
  // Aggregates exist only here and are unknown to the server, so they are looked up first; the
  // other property reads do the same.
  if (auto aggregate = impl_->aggregate(device)) return aggregate->uid;
  auto info = impl_->lookUp(device);
  // A failed read and a missing device both give nothing here; `isAlive` tells them apart.
  if (!info || info->name.empty()) return std::nullopt;
  return info->name;
}

std::optional<std::string> PulseAudioSystem::deviceName(AudioObjectID device) const {
  if (auto aggregate = impl_->aggregate(device)) return aggregate->name;
  auto info = impl_->lookUp(device);
  if (!info || info->name.empty()) return std::nullopt;
  return info->description;
}

std::optional<std::uint32_t> PulseAudioSystem::inputStreamCount(AudioObjectID device) const {
  if (auto aggregate = impl_->aggregate(device)) return static_cast<std::uint32_t>(aggregate->members.size());
  auto info = impl_->lookUp(device);
  if (!info || info->name.empty()) return std::nullopt;
  return info->isSource ? 1u : 0u;
}

std::optional<std::vector<std::uint32_t>> PulseAudioSystem::inputStreamChannels(AudioObjectID device) const {
  if (auto aggregate = impl_->aggregate(device)) {
    std::vector<std::uint32_t> channels;
    for (const auto& member : aggregate->members) channels.push_back(member.spec.channels);
    return channels;
  }
  auto info = impl_->lookUp(device);
  if (!info || info->name.empty()) return std::nullopt;
  // An output is a successful answer with no input buffers, unlike the failed read above.
  if (!info->isSource) return std::vector<std::uint32_t>{};
  return std::vector<std::uint32_t>{info->spec.channels};
}

std::optional<double> PulseAudioSystem::nominalSampleRate(AudioObjectID device) const {
  if (auto aggregate = impl_->aggregate(device)) return aggregate->rate;
  auto info = impl_->lookUp(device);
  if (!info || info->name.empty()) return std::nullopt;
  return static_cast<double>(info->spec.rate);
}

std::optional<AudioObjectID> PulseAudioSystem::defaultInputDevice() const {
  auto current = impl_->snapshot();
  if (!current) return std::nullopt;
  for (auto& device : current->devices) {
    // A monitor is no microphone: with only monitors there is no default input.
    if (device.isSource && !device.isMonitor && device.name == current->defaultSource) {
      std::lock_guard lock(impl_->mutex);
      return impl_->idFor(device);
    }
  }
  return std::nullopt;
}

std::optional<bool> PulseAudioSystem::isAlive(AudioObjectID device) const {
  // An aggregate counts as alive until it is destroyed; its members are not asked.
  if (impl_->aggregate(device)) return true;
  auto info = impl_->lookUp(device);
  if (!info) return std::nullopt;
  return !info->name.empty();
}

OSStatus PulseAudioSystem::createIOProc(AudioObjectID device, system::SerialQueue& queue, IOCallback callback,
                                        IOProcID& procID) {
  if (!impl_->aggregate(device)) {
    auto info = impl_->lookUp(device);
    if (!info) return notConnected;
    if (info->name.empty() || !info->isSource) return unknownDevice;
  }
  auto proc = std::make_unique<Proc>();
  proc->device = device;
  proc->queue = &queue;
  proc->callback = std::make_shared<IOCallback>(std::move(callback));
  std::lock_guard lock(impl_->mutex);
  procID = impl_->nextId++;
  impl_->procs[procID] = std::move(proc);
  return 0;
}

OSStatus PulseAudioSystem::start(AudioObjectID device, IOProcID procID) {
  Proc* proc = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->procs.find(procID);
    if (found == impl_->procs.end() || found->second->device != device) return unknownDevice;
    // The map owns the procedure by pointer, so other insertions do not move it. It is used after
    // `mutex` is released, so the caller must not destroy it meanwhile.
    proc = found->second.get();
  }
  std::vector<StreamPlan> plans;
  if (auto aggregate = impl_->aggregate(device)) {
    plans = aggregate->members;
  } else {
    auto info = impl_->lookUp(device);
    if (!info) return notConnected;
    if (info->name.empty()) return unknownDevice;
    // The device's own format, so the server converts nothing.
    plans.push_back({info->name, {PA_SAMPLE_FLOAT32LE, info->spec.rate, info->spec.channels}, info->channels});
  }
  std::vector<std::uint32_t> bufferChannels;
  // Every stream gets the whole list, as a cycle describes the buffers of its neighbours too.
  for (const auto& plan : plans) bufferChannels.push_back(plan.spec.channels);

  std::vector<StreamContext*> contexts;
  {
    MainloopLock lock(impl_->mainloop);
    if (!proc->streams.empty()) return 0;  // already running
    if (impl_->context == nullptr || pa_context_get_state(impl_->context) != PA_CONTEXT_READY) return notConnected;
    // Contexts of the previous run; their streams are closed, so no callback refers to them.
    proc->streamContexts.clear();
    for (std::size_t index = 0; index < plans.size(); ++index) {
      const auto& plan = plans[index];
      auto streamContext = std::make_unique<StreamContext>();
      streamContext->queue = proc->queue;
      streamContext->callback = proc->callback;
      streamContext->bufferChannels = bufferChannels;
      streamContext->bufferIndex = index;
      auto* stream =
          pa_stream_new(impl_->context, plans.size() == 1 ? "microphone" : "meeting", &plan.spec, &plan.channels);
      if (stream == nullptr) {
        // Read before closing, which could change the context's last error. Streams opened for
        // earlier plans are closed too.
        OSStatus status = pa_context_errno(impl_->context);
        Impl::closeStreams(*proc);
        return status;
      }
      pa_stream_set_state_callback(stream, &Impl::onStreamState, streamContext.get());
      pa_stream_set_read_callback(stream, &Impl::onRead, streamContext.get());
      pa_buffer_attr attributes{};
      attributes.maxlength = static_cast<std::uint32_t>(-1);
      // At 48 kHz with two float channels, 10 ms is 480 frames of 8 bytes, or 3840 bytes. The
      // largest `maxlength` leaves the buffer limit to the server.
      attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentDuration, &plan.spec));
      // A stream that may not move follows its device: when the device goes, the stream ends.
      auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
      // Recorded before connecting, so a failure below closes this stream as well.
      proc->streams.push_back(stream);
      contexts.push_back(streamContext.get());
      proc->streamContexts.push_back(std::move(streamContext));
      if (pa_stream_connect_record(stream, plan.source.c_str(), &attributes, flags) < 0) {
        OSStatus status = pa_context_errno(impl_->context);
        Impl::closeStreams(*proc);
        return status;
      }
    }
  }
  bool ready = true;
  // Waits without the main loop's lock, which the library needs to deliver state changes. A failed
  // or ended stream stops its wait early. The deadline is per stream, so two can take up to 4
  // seconds.
  for (auto* context : contexts) {
    std::unique_lock lock(context->mutex);
    context->changed.wait_for(lock, answerTimeout, [&] {
      return context->state == PA_STREAM_READY || context->state == PA_STREAM_FAILED ||
             context->state == PA_STREAM_TERMINATED;
    });
    ready = ready && context->state == PA_STREAM_READY;
  }
  if (ready) return 0;
  MainloopLock lock(impl_->mainloop);
  // When the context is gone or reports no error, the result is `timedOut`.
  OSStatus status = impl_->context != nullptr ? pa_context_errno(impl_->context) : 0;
  Impl::closeStreams(*proc);
  return status != 0 ? status : timedOut;
}

OSStatus PulseAudioSystem::stop(AudioObjectID device, IOProcID procID) {
  Proc* proc = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->procs.find(procID);
    if (found == impl_->procs.end() || found->second->device != device) return unknownDevice;
    proc = found->second.get();
  }
  MainloopLock lock(impl_->mainloop);
  Impl::closeStreams(*proc);
  return 0;
}

OSStatus PulseAudioSystem::destroyIOProc(AudioObjectID device, IOProcID procID) {
  // Closing the streams first ends the use of the contexts that erasing the procedure frees.
  // `stop` has also checked the id and the device.
  if (OSStatus status = stop(device, procID); status != 0) return status;
  std::lock_guard lock(impl_->mutex);
  impl_->procs.erase(procID);
  return 0;
}

OSStatus PulseAudioSystem::addServiceRestartListener(system::MainLoop& loop, std::function<void()> callback,
                                                     ListenerID& listener) {
  std::lock_guard lock(impl_->mutex);
  listener = impl_->nextId++;
  impl_->listeners[listener] = Listener{0, &loop, std::move(callback)};
  return 0;
}

void PulseAudioSystem::removeServiceRestartListener(ListenerID listener) {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->listeners.find(listener);
  // The device test keeps a device listener's id from being removed here.
  if (found != impl_->listeners.end() && found->second.device == 0) impl_->listeners.erase(found);
}

OSStatus PulseAudioSystem::defaultOutputDevice(AudioObjectID& device) const {
  // Stays 0 with a success status when no sink bears the default's name.
  device = 0;
  auto current = impl_->snapshot();
  if (!current) return notConnected;
  for (auto& candidate : current->devices) {
    if (!candidate.isSource && candidate.name == current->defaultSink) {
      std::lock_guard lock(impl_->mutex);
      device = impl_->idFor(candidate);
    }
  }
  return 0;
}

OSStatus PulseAudioSystem::createProcessTap(const ProcessTapDescription& description, AudioObjectID& tap) {
  if (!impl_->connected) return notConnected;
  std::lock_guard lock(impl_->mutex);
  // A tap is only a registered UUID and opens nothing on the server; an aggregate that names it
  // does the recording.
  tap = impl_->nextDevice++;
  impl_->taps[tap] = description.uuid;
  return 0;
}

OSStatus PulseAudioSystem::destroyProcessTap(AudioObjectID tap) {
  std::lock_guard lock(impl_->mutex);
  return impl_->taps.erase(tap) == 1 ? 0 : unknownDevice;
}

OSStatus PulseAudioSystem::createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) {
  auto current = impl_->snapshot();
  if (!current) return notConnected;
  auto find = [&](const std::string& name, bool isSource) -> const DeviceInfo* {
    for (const auto& candidate : current->devices) {
      if (candidate.isSource == isSource && !candidate.isMonitor && candidate.name == name) return &candidate;
    }
    return nullptr;
  };
  const DeviceInfo* main = find(description.mainSubDeviceUID, false);
  // The aggregate needs the main output for its rate and for the monitor that carries the system's
  // sound.
  if (main == nullptr || main->monitorSource.empty()) return badDevice;
  Aggregate aggregate{description.uid, description.name, static_cast<double>(main->spec.rate), {}};
  // Members take the main output's rate, so a 44.1 kHz microphone beside a 48 kHz output is
  // delivered at 48 kHz, converted by the server. The channel map is the default one for the
  // count.
  const auto format = [&](std::uint32_t channels) {
    StreamPlan plan{{}, {PA_SAMPLE_FLOAT32LE, main->spec.rate, static_cast<std::uint8_t>(channels)}, {}};
    pa_channel_map_init_extend(&plan.channels, channels, PA_CHANNEL_MAP_DEFAULT);
    return plan;
  };
  for (const auto& member : description.subDevices) {
    if (find(member.uid, false) != nullptr) continue;  // an output brings no input
    const DeviceInfo* source = find(member.uid, true);
    if (source == nullptr) return badDevice;
    StreamPlan plan = format(source->spec.channels);
    plan.source = source->name;
    // Order counts: it becomes the buffer order of a cycle, microphones before taps.
    aggregate.members.push_back(std::move(plan));
  }
  std::lock_guard lock(impl_->mutex);
  for (const auto& member : description.taps) {
    // Only the UUID's presence is tested. The plan keeps the monitor's name, so destroying the tap
    // later does not change the aggregate.
    bool known =
        std::any_of(impl_->taps.begin(), impl_->taps.end(), [&](const auto& tap) { return tap.second == member.uid; });
    if (!known) return badDevice;
    // All system audio: what the main output plays, from its monitor.
    StreamPlan plan = format(2);
    plan.source = main->monitorSource;
    aggregate.members.push_back(std::move(plan));
  }
  device = impl_->nextDevice++;
  impl_->aggregates[device] = std::move(aggregate);
  return 0;
}

OSStatus PulseAudioSystem::destroyAggregateDevice(AudioObjectID device) {
  std::lock_guard lock(impl_->mutex);
  return impl_->aggregates.erase(device) == 1 ? 0 : unknownDevice;
}

OSStatus PulseAudioSystem::addDeviceAliveListener(AudioObjectID device, system::MainLoop& loop,
                                                  std::function<void()> callback, ListenerID& listener) {
  // The read also learns the device's server index, which its removal will name.
  auto info = impl_->lookUp(device);
  if (!info) return notConnected;
  if (info->name.empty()) return unknownDevice;
  std::lock_guard lock(impl_->mutex);
  listener = impl_->nextId++;
  impl_->listeners[listener] = Listener{device, &loop, std::move(callback)};
  return 0;
}

void PulseAudioSystem::removeDeviceAliveListener(AudioObjectID device, ListenerID listener) {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->listeners.find(listener);
  if (found != impl_->listeners.end() && found->second.device == device) impl_->listeners.erase(found);
}

MicrophonePermission PulseAudioSystem::microphonePermission() const {
  // The connection stands for the permission: without a server there is nothing to record.
  return impl_->connected ? MicrophonePermission::authorized : MicrophonePermission::denied;
}

void PulseAudioSystem::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
  // Answers at once on the calling thread, before this method returns.
  completion(impl_->connected);
}

}  // namespace platform::audio::capture
