/*
 * Tests the process-wide library store accessor. When the cloud container is unavailable, the
 * accessor falls back once to a local store and prints one line. Later calls return that same
 * store. If the local store cannot be opened, each call returns null with error text, and when the
 * database is already open elsewhere it reports a locked failure kind.
 */
#include "app/SharedModelContainer.h"
#include "library/LibraryLocations.h"
#include "library/LibraryStore.h"

#include "TestPrinters.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vellumark;

TEST(SharedModelContainer, FallsBackToTheLocalStoreOnceForTheWholeProcess)
{
    // Standard output is captured to check the single fallback line.
    testing::internal::CaptureStdout();
    LibraryStore* first = SharedModelContainer::shared();
    LibraryStore* second = SharedModelContainer::shared();
    const std::string output = testing::internal::GetCapturedStdout();

    ASSERT_NE(first, nullptr);
    // Both calls must return the same store.
    EXPECT_EQ(first, second);
    EXPECT_EQ(output, "[Vellumark] CloudKit container unavailable (the private cloud database "
                      "\"iCloud.io.tessolin.Vellumark\" is not available on this platform). "
                      "Falling back to local store.\n");
    EXPECT_EQ(first->databasePath(), LibraryLocations::localDatabasePath());
    EXPECT_TRUE(QFileInfo::exists(LibraryLocations::localDatabasePath()));
    EXPECT_EQ(LibraryStore::schemaVersion(), QStringLiteral("1.0.0"));

    // A save after inserting shows the fallback store can be written.
    first->insert(new Lecture(QStringLiteral("Kept"), QStringLiteral("/a.mp4"), std::nullopt));
    EXPECT_TRUE(first->save());
}

TEST(SharedModelContainer, ALocalStoreThatCannotBeOpenedIsReportedEveryTime)
{
    // A plain file where the data folder should be.
    const QString folder = LibraryLocations::applicationDataFolder();
    // Creating a plain file at that path keeps the store's folder from being made.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    testing::internal::CaptureStdout();
    QString first;
    QString second;
    EXPECT_EQ(SharedModelContainer::shared(&first), nullptr);
    EXPECT_EQ(SharedModelContainer::shared(&second), nullptr);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(first.isEmpty());
    // The error is returned on each call with the same text, rather than remembered as a success.
    EXPECT_EQ(first, second);
    // The fallback line still comes once.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
}

TEST(SharedModelContainer, ALibraryHeldByAnotherStoreIsReportedAsSuch)
{
    QString error;
    // Keeps the local database open so that the shared accessor finds it held.
    std::unique_ptr<LibraryStore> holder = LibraryStore::open(LibraryLocations::localDatabasePath(), &error);
    ASSERT_TRUE(holder) << error.toStdString();

    testing::internal::CaptureStdout();
    LibraryStore::OpenFailure failure = LibraryStore::OpenFailure::none;
    EXPECT_EQ(SharedModelContainer::shared(&error, &failure), nullptr);
    // The output is only drained here and not checked.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(failure, LibraryStore::OpenFailure::lockedByAnotherStore);
    EXPECT_FALSE(error.isEmpty());
}
