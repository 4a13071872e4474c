// The dictionary pane's model over a real database (the store's C interface) and a
// running pipeline: every write reaches the pipeline's dictionary and vocabulary.
#include "apps/Vesk/settings/DictionaryPaneModel.hpp"
#include "apps/Vesk/tests/PipelineFixture.hpp"
#include "apps/Vesk/tests/StoreLock.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"

using vesk::DictionaryEntry;
using vesk::DictionaryPaneModel;

namespace {

class DictionaryPaneTest : public vesk::testing::PipelineTest {
 protected:
  vesk::testing::OwnHome home{dir.path() / "home"};
  std::unique_ptr<DictionaryPaneModel> pane;

  // The pipeline on a real database, started, with the pane over it.
  void start() {
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    auto env = environment();
    env.openStore = [](const std::filesystem::path& path) -> std::shared_ptr<vesk::VeskStoreProtocol> {
      return vesk::VeskStore::open(path.string());
    };
    pipeline = std::make_unique<vesk::DictationPipeline>(env);
    pipeline->start();
    ASSERT_TRUE(loop.runUntil([&] { return pipeline->modelsReady() && !pipeline->history().opening(); }));
    pane = std::make_unique<DictionaryPaneModel>(loop, *pipeline);
    pane->reloadEntries();
    answered();
  }
  // Runs the loop until the pane's reads and writes have answered.
  void answered() {
    ASSERT_TRUE(loop.runUntil([&] { return !pane->waiting(); }));
  }
  // How many times the pipeline has handed the dictionary to the recognizer, once
  // `expected` have (or a moment has passed without).
  std::size_t vocabularyRebuilds(std::size_t expected = 0) {
    auto count = [&] {
      std::lock_guard lock(transcriber->mutex);
      return transcriber->vocabularyCalls.size();
    };
    if (expected > 0) {
      loop.runUntil([&] { return count() >= expected; });
    } else {
      loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    return count();
  }
  const DictionaryEntry& entry(const std::string& term) {
    for (const auto& e : pane->entries()) {
      if (e.term == term) return e;
    }
    throw std::runtime_error("no entry " + term);
  }
};

TEST(DictionaryPaneSplit, WrongSpellingsAreSplitAtCommasAndTrimmed) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  for (const auto& c : std::vector<Case>{
           {"Jon, John", {"Jon", "John"}},
           {"  a ,, b ,c, ", {"a", "b", "c"}},
           {" , ,,\t, ", {}},
           {"Kubernetes,kubernetes, kube, kube", {"Kubernetes", "kubernetes", "kube", "kube"}},
           {"\u2028x\u00a0,\r\ny\u3000", {"x", "y"}},
           {"", {}},
       }) {
    EXPECT_EQ(DictionaryPaneModel::splitAliases(c.text), c.pieces) << c.text;
  }
}

TEST_F(DictionaryPaneTest, EditsReachTheStoreAndThePipeline) {
  start();
  EXPECT_TRUE(pane->available());
  EXPECT_TRUE(pane->entries().empty());
  auto rebuilds = vocabularyRebuilds();

  pane->setNewTerm("   ");
  EXPECT_FALSE(pane->canAdd());
  pane->add();
  EXPECT_TRUE(pane->entries().empty());

  pane->setNewTerm("  Kubernetes ");
  pane->setNewAliases("cooper netties, ,kubernetes, kube, kube");
  ASSERT_TRUE(pane->canAdd());
  pane->add();
  // Shown once the store has taken it, not before.
  EXPECT_TRUE(pane->entries().empty());
  EXPECT_EQ(pane->newTerm(), "  Kubernetes ");
  answered();
  EXPECT_FALSE(pane->errorMessage());
  EXPECT_EQ(pane->newTerm(), "");
  EXPECT_EQ(pane->newAliases(), "");
  ASSERT_EQ(pane->entries().size(), 1u);
  // The store kept the term trimmed and dropped the term-equal and repeated spellings.
  EXPECT_EQ(entry("Kubernetes").aliases, (std::vector<std::string>{"cooper netties", "kube"}));
  EXPECT_EQ(DictionaryPaneModel::aliasesLine(entry("Kubernetes")), "cooper netties, kube");
  EXPECT_EQ(pipeline->dictionaryEntries(), pane->entries());
  EXPECT_EQ(vocabularyRebuilds(rebuilds + 1), rebuilds + 1);

  // Switched off: the pipeline's rules and boosting stop using it.
  pane->setEnabled(entry("Kubernetes"), false);
  answered();
  EXPECT_FALSE(entry("Kubernetes").enabled);
  EXPECT_FALSE(pipeline->dictionaryEntries().at(0).enabled);
  EXPECT_EQ(vocabularyRebuilds(rebuilds + 2), rebuilds + 2);

  // The sheet: cancel changes nothing; save with the spellings cleared stores none.
  pane->beginEdit(entry("Kubernetes"));
  ASSERT_TRUE(pane->editing());
  EXPECT_EQ(pane->editing()->aliases, "cooper netties, kube");
  pane->setEditTerm("K8s");
  pane->cancelEdit();
  EXPECT_FALSE(pane->editing());
  EXPECT_EQ(vocabularyRebuilds(), rebuilds + 2);
  pane->beginEdit(entry("Kubernetes"));
  pane->setEditTerm(" ");
  EXPECT_FALSE(pane->canSave());
  pane->setEditTerm("Kubernetes");
  pane->setEditAliases("");
  pane->saveEdit();
  EXPECT_FALSE(pane->editing());
  answered();
  EXPECT_TRUE(entry("Kubernetes").aliases.empty());
  EXPECT_FALSE(entry("Kubernetes").enabled);  // the sheet keeps the switch as it was
  EXPECT_EQ(DictionaryPaneModel::aliasesLine(entry("Kubernetes")), "no wrong spellings listed");
  EXPECT_EQ(vocabularyRebuilds(rebuilds + 3), rebuilds + 3);

  pane->remove(entry("Kubernetes"));
  answered();
  EXPECT_TRUE(pane->entries().empty());
  EXPECT_TRUE(pipeline->dictionaryEntries().empty());
  EXPECT_EQ(vocabularyRebuilds(rebuilds + 4), rebuilds + 4);
}

TEST_F(DictionaryPaneTest, AFailedWriteShowsTheStoreErrorKeepsTheTypingAndDoesNotReload) {
  start();
  pane->setNewTerm("Zorbanet");
  pane->add();
  answered();
  // The add's own rebuild reaches the pipeline later: count from after it.
  auto rebuilds = vocabularyRebuilds(1);

  pane->setNewTerm("Zorbanet");
  pane->setNewAliases("zorb");
  pane->add();
  answered();
  ASSERT_TRUE(pane->errorMessage());
  EXPECT_EQ(pane->errorMessage()->rfind("Failure(message: \"", 0), 0) << *pane->errorMessage();
  EXPECT_NE(pane->errorMessage()->find("UNIQUE"), std::string::npos) << *pane->errorMessage();
  EXPECT_EQ(pane->newTerm(), "Zorbanet");
  EXPECT_EQ(pane->newAliases(), "zorb");
  EXPECT_EQ(pane->entries().size(), 1u);
  EXPECT_EQ(vocabularyRebuilds(), rebuilds);

  // A save that fails closes the sheet too; the next successful action clears the message.
  pane->setNewTerm("Quorbit");
  pane->add();
  answered();
  EXPECT_FALSE(pane->errorMessage());
  pane->beginEdit(entry("Quorbit"));
  pane->setEditTerm("Zorbanet");
  pane->saveEdit();
  EXPECT_FALSE(pane->editing());
  answered();
  EXPECT_TRUE(pane->errorMessage());
  EXPECT_NO_THROW(entry("Quorbit"));
  pane->setEnabled(entry("Quorbit"), false);
  answered();
  EXPECT_FALSE(pane->errorMessage());
}

// While another program holds the store's lock (the sqlite3 shell inside BEGIN EXCLUSIVE),
// the pane's writes wait for it on the dictionary's worker, in the order made: the list
// shows them, and the pipeline takes them, only once the store has; meanwhile the pane
// says that they wait.
TEST_F(DictionaryPaneTest, WritesDuringAnotherProgramsLockWaitForItInOrderAndShowOnceTaken) {
  start();
  std::optional<vesk::testing::StoreLock> lock;
  lock.emplace(vesk::VeskPaths::standard().store, dir.path() / "lock");
  ASSERT_TRUE(lock->held()) << lock->logText();
  pane->setNewTerm("Zorbanet");
  pane->add();
  pane->setNewTerm("Quorbit");
  pane->add();
  EXPECT_TRUE(pane->waiting());
  EXPECT_TRUE(pane->entries().empty());
  EXPECT_EQ(pane->savingNotice(), std::nullopt);
  loop.advance(DictionaryPaneModel::savingNoticeDelay);
  EXPECT_EQ(pane->savingNotice(), "Saving: the history database has not taken the change yet.");
  EXPECT_TRUE(pane->entries().empty());
  EXPECT_TRUE(pipeline->dictionaryEntries().empty());

  lock.reset();  // let go within SQLite's wait
  answered();
  EXPECT_EQ(pane->errorMessage(), std::nullopt);
  EXPECT_EQ(pane->savingNotice(), std::nullopt);
  ASSERT_EQ(pane->entries().size(), 2u);
  EXPECT_LT(entry("Zorbanet").id, entry("Quorbit").id);
  EXPECT_EQ(pane->newTerm(), "");
  EXPECT_EQ(pipeline->dictionaryEntries(), pane->entries());
}

TEST_F(DictionaryPaneTest, UnavailableWithoutAStore) {
  storeOpens = false;
  startPipeline();
  DictionaryPaneModel unavailable(loop, *pipeline);
  EXPECT_FALSE(unavailable.available());
  unavailable.reloadEntries();
  EXPECT_FALSE(unavailable.waiting());
  EXPECT_TRUE(unavailable.entries().empty());
}

}  // namespace
