// The library window's two waits on a knowledge base of 10,000 sessions and 100,000
// chunks (5,000 dictations of one chunk, 5,000 meetings of 19 speaker turns of one
// chunk each), written once through the store's C interface into the build folder:
// - a keystroke in the search field to the hits in the view model: the model's
//   search after its debounce (the 0.3 s timer fires at once on a manual clock, so
//   the figure is the time after the debounce: the hop to a worker, the store's
//   search and the hop back), and to the hits drawn in the window's list, against
//   the same store search called directly;
// - selecting a session to its transcript: in the view model, and drawn in the
//   window's transcript pane (the library view on Qt's offscreen platform,
//   rendered and painted), against the store's transcript call alone.
// Median and 95th percentile in wall milliseconds over 200 samples, with the ratios
// of the medians and of the 95th percentiles (the targets are at the 95th). Search
// ranks by keywords: no embedding model can be fetched here.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "apps/Vesk/library/KnowledgeModel.hpp"
#include "apps/Vesk/library/RealKnowledgeService.hpp"
#include "apps/Vesk/library/views/BrowseList.hpp"
#include "apps/Vesk/library/views/LibraryView.hpp"
#include "apps/Vesk/library/views/SearchHitList.hpp"
#include "apps/Vesk/library/views/SessionListPane.hpp"
#include "apps/Vesk/library/views/TranscriptPane.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"
#include "bench/Fixtures.hpp"
#include "platform/app/headless/HeadlessPlatform.hpp"
#include "platform/system/MainLoop.hpp"
#include "platform/system/Preferences.hpp"
#include "platform/system/SecretStore.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kSamples = 200;
constexpr int kDictations = 5000;
constexpr int kMeetings = 5000;
constexpr int kTurnsPerMeeting = 19;

// Made-up words, a few of them much more frequent than the rest, as in speech.
class Words {
 public:
  explicit Words(unsigned seed) : rng_(seed) {
    static const char* const parts[] = {"ka", "lor", "mi", "sen", "tu", "dra", "vel", "po", "rin", "za", "bex", "nol"};
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      for (int n = i + 12; n > 0; n /= 12) word += parts[n % 12];
      vocabulary_.push_back(word);
    }
  }
  std::string text(std::size_t words) {
    static const char* const glue[] = {"the", "and", "to", "of", "we", "it", "is", "that", "on", "for"};
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
      if (!out.empty()) out += ' ';
      const bool common = rng_() % 2 == 0;
      out += common ? glue[rng_() % 10] : vocabulary_[skewed()];
    }
    return out;
  }
  // Two words of middle frequency, as people search.
  std::string query() { return vocabulary_[20 + rng_() % 400] + " " + vocabulary_[20 + rng_() % 400]; }
  std::mt19937& rng() { return rng_; }

 private:
  std::size_t skewed() {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    return std::min<std::size_t>(vocabulary_.size() - 1, static_cast<std::size_t>(std::pow(u, 3.0) * 3000));
  }
  std::mt19937 rng_;
  std::vector<std::string> vocabulary_;
};

std::string stamp(int minutes) {
  const int day = 1 + (minutes / 1440) % 28, month = 1 + (minutes / (1440 * 28)) % 12;
  char text[32];
  std::snprintf(text, sizeof text, "2026-%02d-%02dT%02d:%02d:00Z", month, day, (minutes / 60) % 24, minutes % 60);
  return text;
}

const fs::path& dataDir() {
  static const fs::path dir = fs::path(VESK_BENCH_DATA_DIR);
  return dir;
}

// The database, written once and reused by later runs.
std::string database() {
  return vesk::bench::keptFixture(
             dataDir() / "library_view_10k.sqlite",
             [](const fs::path& building) {
               auto store = vesk::VeskStore::open(building.string());
               Words words(42);
               std::vector<std::int64_t> ids;
               for (int i = 0; i < kDictations + kMeetings; ++i) {
                 if (i % 2 == 0) {
                   ids.push_back(store->recordDictation(words.text(20 + words.rng()() % 60), std::nullopt, std::nullopt,
                                                        stamp(i * 37), stamp(i * 37 + 1), 30000));
                   continue;
                 }
                 std::vector<vesk::MeetingSegmentInput> turns;
                 for (int t = 0; t < kTurnsPerMeeting; ++t) {
                   // Over 400 bytes each, so that every change of speaker ends a chunk.
                   turns.push_back({t % 2 == 0 ? "Ann" : "Bo", t * 30000, t * 30000 + 29000, words.text(90), 0.9});
                 }
                 ids.push_back(store->recordMeeting("Meeting " + std::to_string(i), stamp(i * 37), stamp(i * 37 + 30),
                                                    std::nullopt, turns));
               }
               for (int p = 0; p < 10; ++p) {
                 const auto project = store->createProject("Project " + std::to_string(p), std::nullopt);
                 for (int k = 0; k < 100; ++k)
                   store->assignSession(ids[static_cast<std::size_t>(p * 100 + k)], project);
               }
               try {
                 store->indexPending((dataDir() / "models").string());
               } catch (const std::exception&) {
                 // The chunks are written; only their embedding fails without a model.
               }
             })
      .string();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = std::min(values.size() - 1, static_cast<std::size_t>(std::ceil(p * values.size())) - 1);
  return values[index];
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Rows of a table of the benchmark database, read apart from the store.
double rowCount(const char* table) {
  sqlite3* db = nullptr;
  double count = 0;
  if (sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = static_cast<double>(sqlite3_column_int64(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

void report(benchmark::State& state, const std::vector<double>& path, const std::vector<double>& reference,
            const std::string& referenceName) {
  state.counters["median_ms"] = percentile(path, 0.5);
  state.counters["p95_ms"] = percentile(path, 0.95);
  state.counters[referenceName + "_median_ms"] = percentile(reference, 0.5);
  state.counters[referenceName + "_p95_ms"] = percentile(reference, 0.95);
  state.counters["ratio_of_medians"] = percentile(path, 0.5) / percentile(reference, 0.5);
  state.counters["ratio_of_p95"] = percentile(path, 0.95) / percentile(reference, 0.95);
  state.counters["sessions"] = rowCount("sessions");
  state.counters["chunks"] = rowCount("chunks");
}

// The model hub at a closed local port: every attempt to fetch the embedding model
// (background indexing, a search that would use it) fails at once, as it does
// offline, instead of after the resolver's timeout on a machine without a name
// server (a few keystrokes in 200 took 5 s to their hits).
struct OfflineHub {
  OfflineHub() { setenv("REGISTRY_URL", "http://127.0.0.1:9", 1); }
};

// The application's objects over the benchmark database, on a manual clock.
struct Library : OfflineHub {
  Library()
      : store(vesk::VeskStore::open(database())),
        loop(clock),
        service(loop, [this] { return store; }),
        model(loop, service, preferences, secrets) {
    model.refreshAll();
  }
  std::shared_ptr<vesk::VeskStoreProtocol> store;
  platform::system::ManualClock clock;
  platform::system::MainLoop loop;
  vesk::RealKnowledgeService service;
  platform::system::Preferences preferences{"com.vesk.bench", dataDir() / "preferences"};
  platform::system::InMemorySecretStore secrets;
  vesk::KnowledgeModel model;
};

struct OffscreenPlatform {
  OffscreenPlatform() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

// The library window on Qt's offscreen platform over the benchmark's objects, shown.
struct Window : OffscreenPlatform {
  Window() {
    view.resize(1100, 720);
    view.show();
    QCoreApplication::processEvents();
  }
  int argc = 1;
  char name[6] = "bench";
  char* argv[2] = {name, nullptr};
  QApplication application{argc, argv};
  Library library;
  platform::app::HeadlessPasteboard pasteboard;
  vesk::LibraryView view{library.model, pasteboard};
};

// A keystroke to its hits, in the model alone or (with `window`) drawn in the list.
void keystrokeToHits(benchmark::State& state, Library& library, Window* window) {
  auto& model = library.model;
  Words words(7);
  std::vector<std::string> queries;
  for (int i = 0; i < kSamples; ++i) queries.push_back(words.query());
  std::vector<double> path, reference;
  std::size_t hits = 0;
  const auto draw = [window] {
    if (window == nullptr) return;
    window->view.render();
    window->view.sessionList()->browseList()->hitList()->viewport()->repaint();
  };
  // What the window's event loop does between keystrokes: rows taken out of the list
  // are deleted there.
  const auto idle = [window] {
    if (window == nullptr) return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  };
  for (auto _ : state) {
    for (const auto& query : queries) {
      model.setSearchText("");
      draw();
      idle();
      const auto start = Clock::now();
      model.setSearchText(query);
      library.loop.advance(std::chrono::milliseconds(300));
      library.loop.runUntil([&] { return !model.isSearching(); }, std::chrono::seconds(30));
      draw();
      path.push_back(millisecondsSince(start));
      hits += model.searchHits().size();
      const auto storeStart = Clock::now();
      benchmark::DoNotOptimize(library.store->search(
          query, std::nullopt, std::nullopt, vesk::KnowledgeModel::searchLimit, library.service.modelCacheDir()));
      reference.push_back(millisecondsSince(storeStart));
    }
  }
  report(state, path, reference, "store_search");
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(path.size());
  state.counters["debounce_ms"] = 300;
}

void BM_KeystrokeToHits(benchmark::State& state) {
  Library library;
  keystrokeToHits(state, library, nullptr);
}

void BM_KeystrokeToHitsDrawn(benchmark::State& state) {
  Window window;
  keystrokeToHits(state, window.library, &window);
}

// Sessions to select: listed ones (their header comes from the list), both kinds.
std::vector<std::int64_t> sessionsToSelect(const vesk::KnowledgeModel& model) {
  std::vector<std::int64_t> ids;
  for (const auto& session : model.sessions()) ids.push_back(session.id);
  for (std::int64_t id = 1; static_cast<int>(ids.size()) < kSamples; id += 97) ids.push_back(id);
  ids.resize(kSamples);
  return ids;
}

void BM_SelectToTranscriptInModel(benchmark::State& state) {
  Library library;
  auto& model = library.model;
  const auto ids = sessionsToSelect(model);
  std::vector<double> path, reference;
  for (auto _ : state) {
    for (const auto id : ids) {
      model.setSelectedSessionId(std::nullopt);
      const auto start = Clock::now();
      model.setSelectedSessionId(id);
      benchmark::DoNotOptimize(model.transcriptText());
      path.push_back(millisecondsSince(start));
      const auto storeStart = Clock::now();
      benchmark::DoNotOptimize(library.store->sessionTranscript(id));
      reference.push_back(millisecondsSince(storeStart));
    }
  }
  report(state, path, reference, "store_transcript");
}

void BM_SelectToTranscriptDrawn(benchmark::State& state) {
  Window window;
  auto& library = window.library;
  auto& view = window.view;
  auto& model = library.model;
  auto* text = view.transcript()->text();
  const auto ids = sessionsToSelect(model);
  std::vector<double> path, reference;
  std::size_t characters = 0;
  for (auto _ : state) {
    for (const auto id : ids) {
      model.setSelectedSessionId(std::nullopt);
      view.render();
      QCoreApplication::processEvents();
      const auto start = Clock::now();
      model.setSelectedSessionId(id);
      view.render();
      text->viewport()->repaint();
      path.push_back(millisecondsSince(start));
      characters += static_cast<std::size_t>(text->toPlainText().size());
      const auto storeStart = Clock::now();
      benchmark::DoNotOptimize(library.store->sessionTranscript(id));
      reference.push_back(millisecondsSince(storeStart));
    }
  }
  report(state, path, reference, "store_transcript");
  state.counters["characters_per_transcript"] = static_cast<double>(characters) / static_cast<double>(path.size());
}

}  // namespace

BENCHMARK(BM_KeystrokeToHits)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeToHitsDrawn)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectToTranscriptInModel)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectToTranscriptDrawn)->Iterations(1)->Unit(benchmark::kMillisecond);
