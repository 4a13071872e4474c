/*
 * Tests the migration that replaces cached model bundles whose program lacks flexible-shape
 * metadata. The coordinator moves such a bundle to a backup beside it, downloads a fresh copy from
 * the local hub, checks it, and then deletes the backup or puts it back. The fixture starts with
 * one old bundle among current ones and a hub that serves current ones. The tests follow the
 * backup through success, failed downloads, interrupted runs and competing callers, reading the
 * program file to tell which bundle is in place.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/TTS/VaroreDez/Assets/VaroreDezModelCacheMigration.hpp"
#include "Corvane/TTS/VaroreDez/Assets/VaroreDezResourceDownloader.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezModelNames.hpp"
#include "Corvane/tests/TTS/VaroreDez/VaroreDezTestSupport.hpp"
#include "tests/support/FifoRelease.hpp"
#include "tests/support/Patience.hpp"

namespace {

using namespace corvane;
using namespace corvane::varoredeztest;
using vesk::testing::LocalHub;
namespace fs = std::filesystem;
using Coordinator = VaroreDezModelCacheMigrationCoordinator;

// The one bundle that SetUp gives the old program.
const std::string stale = "KokoroProsody.mlmodelc";
const std::string oldProgram = "program without the shape metadata";

class VaroreDezMigrationTest : public HubTestBase {
 protected:
  void SetUp() override {
    publishVariant(hub, dir.path() / "published", VaroreDezVariant::english, std::string(flexibleProgram));
    writeVariantFolder(models(), VaroreDezVariant::english);
    // Writes the program of each required bundle explicitly, so that the stale one is the only one
    // to need replacing.
    for (const std::string& bundle : ModelNames::VaroreDez::requiredCoreMLModels())
      std::ofstream(folder() / bundle / "model.mil") << (bundle == stale ? oldProgram : std::string(flexibleProgram));
  }
  fs::path models() const { return dir.path() / "models"; }
  fs::path folder() const { return models() / "kokoro-82m-coreml" / "ANE"; }
  // The backup lies in the same folder under a longer name, so a rename is enough to move a bundle
  // there or back.
  fs::path backup(const std::string& bundle = stale) const { return folder() / (bundle + Coordinator::backupSuffix); }
  std::string program(const std::string& bundle = stale) const { return fileText(folder() / bundle / "model.mil"); }
  // Calls the coordinator directly, without the general model download that ensureModels also
  // performs.
  void repair() { Coordinator::shared().repairIfNeeded(Repo::varoreDez, models(), folder()); }
  // Each download of the stale bundle asks for its program file, so these requests count the
  // downloads.
  std::size_t programDownloads() const { return hub.requestsFor(stale + "/model.mil").size(); }
};

TEST_F(VaroreDezMigrationTest, ReplacesALegacyBundleOnceAndKeepsNoBackup) {
  EXPECT_EQ(VaroreDezModelCompatibility::existingBundlesRequiringMigration(
                folder(), ModelNames::VaroreDez::requiredCoreMLModels()),
            std::vector<std::string>{stale});
  // Goes through the normal entry point, which shows that the migration is part of getting the
  // models ready.
  VaroreDezResourceDownloader::ensureModels(VaroreDezVariant::english, models());
  EXPECT_TRUE(log.contains("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + stale));
  EXPECT_TRUE(log.contains("Kokoro ANE flexible-shape cache migration completed"));
  EXPECT_EQ(program(), flexibleProgram);
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_EQ(programDownloads(), 1u);

  // A second run finds nothing to do: no message, no request.
  hub.clearRequests();
  log.clear();
  repair();
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_FALSE(log.anyContains("Replacing legacy"));
}

TEST_F(VaroreDezMigrationTest, PutsTheOldBundleBackWhenTheDownloadFailsOrIsOldToo) {
  hub.script(hubRepository, "ANE/" + stale + "/model.mil", {LocalHub::Action::statusCode(404)});
  // The hub's 404 reaches the caller as a DownloadError, but only after the old bundle is back in
  // place.
  EXPECT_THROW(repair(), DownloadError);
  EXPECT_EQ(program(), oldProgram);
  EXPECT_FALSE(fs::exists(backup()));

  publishVariant(hub, dir.path() / "old", VaroreDezVariant::english, oldProgram);
  // Here the download itself succeeds. The check of the fresh bundle fails, because the hub now
  // serves the old program, and the old bundle has to return in this case too.
  EXPECT_EQ(failure([&] { repair(); }),
            "VaroreDez download failed: Replacement bundles still lack FlexibleShapeInformation: " + stale);
  EXPECT_EQ(program(), oldProgram);
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(VaroreDezMigrationTest, FinishesOrUndoesAnInterruptedMigration) {
  // Interrupted after the fresh download: the backup goes, silently.
  fs::copy(folder() / "KokoroTail.mlmodelc", backup("KokoroTail.mlmodelc"), fs::copy_options::recursive);
  // Interrupted between the move and the download: the backup comes back and is migrated.
  fs::rename(folder() / stale, backup());
  // One run settles both leftovers. The tail bundle has a usable copy and a backup, so the backup
  // is deleted; the stale bundle has a backup alone, which is restored and then replaced from the
  // hub.
  repair();
  EXPECT_FALSE(fs::exists(backup("KokoroTail.mlmodelc")));
  EXPECT_FALSE(log.anyContains("Recovered interrupted Kokoro ANE cache migration for KokoroTail"));
  EXPECT_TRUE(log.contains("Recovered interrupted Kokoro ANE cache migration for " + stale));
  // The restored bundle was still the old one, so the same run went on to download its
  // replacement.
  EXPECT_EQ(program(), flexibleProgram);
  EXPECT_FALSE(fs::exists(backup()));

  // Interrupted during the download (a partial new bundle): the old one is restored first.
  publishVariant(hub, dir.path() / "old", VaroreDezVariant::english, oldProgram);
  // The hub now serves old programs, so a fresh download of this bundle would fail the check.
  // Success has to come from the backup.
  fs::rename(folder() / "KokoroAlbert.mlmodelc", backup("KokoroAlbert.mlmodelc"));
  fs::create_directories(folder() / "KokoroAlbert.mlmodelc");
  std::ofstream(folder() / "KokoroAlbert.mlmodelc" / "model.mil") << "half";
  // The backup already has the flexible program, so nothing is left to migrate once it is
  // restored.
  std::ofstream(backup("KokoroAlbert.mlmodelc") / "model.mil") << flexibleProgram;
  repair();
  EXPECT_EQ(program("KokoroAlbert.mlmodelc"), flexibleProgram);
  // The half bundle had no coremldata.bin, so finding one shows that the whole backup returned,
  // not just its program.
  EXPECT_TRUE(fs::exists(folder() / "KokoroAlbert.mlmodelc" / "coremldata.bin"));
}

TEST_F(VaroreDezMigrationTest, LeavesMissingAndCompatibleBundlesAlone) {
  fs::remove_all(folder() / stale);
  hub.clearRequests();
  // A missing bundle is not the migration's business: it neither downloads it nor creates its
  // folder.
  repair();
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_FALSE(fs::exists(folder() / stale));
  EXPECT_FALSE(log.anyContains("Replacing legacy"));
  // This platform's own bundles carry no program file and have nothing to migrate.
  fs::remove(folder() / "KokoroTail.mlmodelc" / "model.mil");
  // A bundle without a model.mil counts as compatible, unlike one whose program lacks the
  // metadata.
  EXPECT_TRUE(VaroreDezModelCompatibility::isCompatible(folder() / "KokoroTail.mlmodelc"));
}

// A FIFO where the program belongs is never opened (it would block the check until
// something wrote to it): the bundle counts as one to replace.
TEST_F(VaroreDezMigrationTest, AProgramThatIsNoRegularFileIsNotReadAndIsReplaced) {
  const fs::path program = folder() / stale / "model.mil";
  fs::remove(program);
  // ASSERT ends the test here if the FIFO cannot be made, since the checks below would mean
  // nothing without it.
  ASSERT_EQ(::mkfifo(program.c_str(), 0600), 0);
  const vesk::testing::FifoRelease release(program, vesk::testing::patience);
  EXPECT_FALSE(VaroreDezModelCompatibility::isCompatible(folder() / stale));
  // Stays false when the check returned without the FIFO having to be released, that is, without
  // blocking on it.
  EXPECT_FALSE(release.released());
}

TEST_F(VaroreDezMigrationTest, ConcurrentMigrationsOfOneFolderRunOneAfterTheOther) {
  // The fresh program arrives slowly, so the two calls would overlap.
  hub.addFile(hubRepository, "ANE/" + stale + "/model.mil", std::string(flexibleProgram) + std::string(400, ' '));
  hub.script(hubRepository, "ANE/" + stale + "/model.mil", {LocalHub::Action::trickle(100)});
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int i = 0; i < 2; ++i)
    callers.emplace_back([&] {
      // An exception that leaves a thread's function ends the whole process, so failures are
      // caught and counted instead.
      try {
        repair();
      } catch (...) {
        ++failures;
      }
    });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(failures, 0);
  // The second caller waits for the first and then finds the bundle already replaced, so the
  // program is fetched once. Without the lock both could move and download the same bundle.
  EXPECT_EQ(programDownloads(), 1u);
  // The published program has 400 spaces of padding after it, so the beginning is compared.
  EXPECT_TRUE(program().starts_with(flexibleProgram));
  EXPECT_FALSE(fs::exists(backup()));

  // Another program holding the folder's lock keeps a migration out until it lets go.
  std::ofstream(folder() / stale / "model.mil", std::ios::trunc) << oldProgram;
  // Opens the same lock file that the coordinator uses, creating it if it is not there.
  const int lock = ::open((folder() / Coordinator::lockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // flock belongs to the open file, not to the process, so this separate descriptor shuts out the
  // coordinator as another program would. The assertion comes before the thread starts: returning
  // early with an unjoined std::thread would end the process.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  std::atomic<bool> finished{false};
  std::thread waiting([&] {
    repair();
    finished = true;
  });
  // Gives the thread time to reach the lock. A migration that ignored it could change the bundle
  // in this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(finished);
  EXPECT_EQ(program(), oldProgram);  // untouched while the other holds the lock
  ::close(lock);
  // Closing the only descriptor released the lock, so the waiting migration can finish. Joining
  // first makes sure the program is read after the replacement.
  waiting.join();
  EXPECT_TRUE(program().starts_with(flexibleProgram));
}

}  // namespace
