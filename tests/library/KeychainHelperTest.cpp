/*
 * Tests KeychainHelper against the session bus's real Secret Service. Each case uses its own key
 * built from the test's name, and TearDown deletes that key from both the current and the legacy
 * service whatever the outcome. Items are often planted straight through SecretStore, so the
 * helper's reading, saving, legacy moving and refusals can be checked against what is really
 * stored. The last case runs again in a child process whose bus address leads nowhere, and checks
 * that every call fails and that no file under the home folder holds the secret.
 */
#include "library/KeychainHelper.h"

#include "platform/keychain/SecretStore.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include "TaskRunner.h"
#include "TestPrinters.h"

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

// These cases talk to the real Secret Service of the session bus.
class KeychainHelperTest : public ::testing::Test
{
protected:
    // Without a session bus there is nothing to talk to, so the case is skipped and its body does
    // not run.
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus: run the tests through scripts/run-tests.sh";
    }
    // Both services are cleared because cases plant items in either one; removing a key that is
    // absent succeeds, as the first case shows.
    void TearDown() override
    {
        KeychainHelper::remove(key);
        KeychainHelper::removeLegacy(key);
    }

    // A key of its own per test, so that runs never see each other's items.
    const QString key = QStringLiteral("testKey-") + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

} // namespace

// Removing an absent key must report success, which is what lets TearDown call both removals
// unconditionally.
TEST_F(KeychainHelperTest, RemovingAKeyThatWasNeverStoredSucceeds)
{
    EXPECT_TRUE(KeychainHelper::remove(key));
    EXPECT_TRUE(KeychainHelper::removeLegacy(key));
    EXPECT_EQ(KeychainHelper::read(key), std::nullopt);
    EXPECT_EQ(KeychainHelper::readLegacy(key), std::nullopt);
}

TEST_F(KeychainHelperTest, SaveStoresUtf8UnderTheApplicationServiceAndClearsTheLegacyItem)
{
    // The legacy item is planted through SecretStore directly so that only save's own clean-up can
    // remove it.
    ASSERT_TRUE(SecretStore::write(QStringLiteral("io.tessolin.Vellumark.legacy"), key, "old-legacy-key"));
    ASSERT_EQ(KeychainHelper::readLegacy(key), QStringLiteral("old-legacy-key"));

    // Non-ASCII characters take several bytes in UTF-8, so comparing the raw item with
    // value.toUtf8() checks the stored encoding and not just the round trip.
    const QString value = QStringLiteral("sk-clé-🔑-0123");
    ASSERT_TRUE(KeychainHelper::save(value, key));

    EXPECT_EQ(KeychainHelper::read(key), value);
    EXPECT_EQ(KeychainHelper::readLegacy(key), std::nullopt);
    // Reading through SecretStore bypasses the helper, showing the service name and bytes the item
    // really carries.
    const SecretStore::ReadResult stored = SecretStore::read(QStringLiteral("io.tessolin.Vellumark"), key);
    EXPECT_EQ(stored.outcome, SecretStore::Outcome::found);
    EXPECT_EQ(stored.data, value.toUtf8());
}

// With neither item present the moving read gives nullopt; once a legacy item exists it is
// returned, copied to the current service and deleted from the legacy one.
TEST_F(KeychainHelperTest, ReadingMovesALegacyKeyIntoTheCurrentStore)
{
    EXPECT_EQ(KeychainHelper::readMovingLegacy(key), std::nullopt);
    ASSERT_TRUE(SecretStore::write(KeychainHelper::legacyService(), key, "legacy-value"));

    EXPECT_EQ(KeychainHelper::readMovingLegacy(key), QStringLiteral("legacy-value"));
    EXPECT_EQ(KeychainHelper::read(key), QStringLiteral("legacy-value"));
    EXPECT_EQ(KeychainHelper::readLegacy(key), std::nullopt);

    // A current value wins over a legacy one, which is then left alone.
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("current"), key));
    // The stale legacy item is written after the current one, so only the preference order, not
    // timing, decides the result.
    ASSERT_TRUE(SecretStore::write(KeychainHelper::legacyService(), key, "stale"));
    EXPECT_EQ(KeychainHelper::readMovingLegacy(key), QStringLiteral("current"));
    EXPECT_EQ(KeychainHelper::read(key), QStringLiteral("current"));
}

// Each awaited form is run to its end with runOrThrow and must match its synchronous counterpart,
// including the legacy move.
TEST_F(KeychainHelperTest, TheAwaitedFormsAgreeWithTheStoreAndMoveALegacyKey)
{
    using test::runOrThrow;
    EXPECT_EQ(runOrThrow(KeychainHelper::readMovingLegacyAsync(key)), std::nullopt);
    ASSERT_TRUE(SecretStore::write(KeychainHelper::legacyService(), key, "legacy-value"));
    EXPECT_EQ(runOrThrow(KeychainHelper::readLegacyAsync(key)), QStringLiteral("legacy-value"));
    EXPECT_EQ(runOrThrow(KeychainHelper::readMovingLegacyAsync(key)), QStringLiteral("legacy-value"));
    EXPECT_EQ(KeychainHelper::read(key), QStringLiteral("legacy-value"));
    EXPECT_EQ(KeychainHelper::readLegacy(key), std::nullopt);

    EXPECT_TRUE(runOrThrow(KeychainHelper::saveAsync(QStringLiteral("sk-\u00e9t\u00e9 new"), key)));
    EXPECT_EQ(runOrThrow(KeychainHelper::readAsync(key)), QStringLiteral("sk-\u00e9t\u00e9 new"));
    // A lone high surrogate has no UTF-8 form, so the save fails and the next line shows the
    // earlier value was not touched.
    EXPECT_FALSE(runOrThrow(KeychainHelper::saveAsync(QString(QChar(0xD800)), key)));
    EXPECT_EQ(KeychainHelper::read(key), QStringLiteral("sk-\u00e9t\u00e9 new"));

    EXPECT_TRUE(runOrThrow(KeychainHelper::removeAsync(key)));
    EXPECT_TRUE(runOrThrow(KeychainHelper::removeLegacyAsync(key)));
    EXPECT_EQ(runOrThrow(KeychainHelper::readAsync(key)), std::nullopt);
}

// The second save must replace the first item, not add another beside it; the single removal below
// proves only one existed.
TEST_F(KeychainHelperTest, SavingTwiceLeavesOneItemWithTheSecondValue)
{
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("first"), key));
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("second"), key));
    EXPECT_EQ(KeychainHelper::read(key), QStringLiteral("second"));

    // One removal leaves nothing behind: there was a single item.
    ASSERT_TRUE(KeychainHelper::remove(key));
    EXPECT_EQ(KeychainHelper::read(key), std::nullopt);
}

TEST_F(KeychainHelperTest, SaveReplacesAnItemStoredAsBinaryData)
{
    // The item is planted with binary encoding under the current service, and save must still
    // replace it with text.
    ASSERT_TRUE(SecretStore::write(KeychainHelper::service(), key, "binary", SecretStore::Encoding::binary));
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("text"), key));
    EXPECT_EQ(KeychainHelper::read(key), QStringLiteral("text"));
}

TEST_F(KeychainHelperTest, BytesThatAreNotUtf8ReadAsAbsent)
{
    // Both services hold bytes that are not valid UTF-8, and both reads must give nullopt instead
    // of a lossy string.
    ASSERT_TRUE(SecretStore::write(KeychainHelper::service(), key, QByteArray("\xff\xfe\x41", 3), SecretStore::Encoding::binary));
    ASSERT_TRUE(SecretStore::write(KeychainHelper::legacyService(), key, QByteArray("\xc3\x28", 2), SecretStore::Encoding::binary));
    EXPECT_EQ(KeychainHelper::read(key), std::nullopt);
    EXPECT_EQ(KeychainHelper::readLegacy(key), std::nullopt);
}

TEST_F(KeychainHelperTest, TextThatCannotBeEncodedIsRefusedAndTheOldValueKept)
{
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("kept"), key));
    QString broken = QStringLiteral("abc");
    // Appending an unpaired surrogate makes the string unencodable, so save must check the
    // encoding before it disturbs the kept item.
    broken.append(QChar(0xD800));
    EXPECT_FALSE(KeychainHelper::save(broken, key));
    EXPECT_EQ(KeychainHelper::read(key), QStringLiteral("kept"));
}

// Without a reachable bus each call must fail, and the secret must not be written to disk as a
// fallback.
TEST(KeychainHelperWithoutSecretService, FailsWithoutWritingTheSecretAnywhere)
{
    // The bus is chosen at the first keychain call of a process, so the
    // checks run in a child process of this test binary that has no bus.
    if (!qEnvironmentVariableIsSet("VELLUMARK_KEYCHAIN_CHILD")) {
        // The child keeps this environment, is marked as the child, and gets a bus address whose
        // socket path does not exist.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELLUMARK_KEYCHAIN_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/vellumark-test-bus"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The same test binary is started again, filtered to this one case, so the child runs only
        // the checks below.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name()))});
        ASSERT_TRUE(child.waitForFinished(120000));
        // The child's exit code carries its gtest failures back to this process.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        return;
    }

    // A distinctive value, so finding its bytes in any file can only mean it was written out.
    const QString secret = QStringLiteral("never-in-the-clear-7d1f");
    EXPECT_FALSE(KeychainHelper::save(secret, QStringLiteral("claudeAPIKey")));
    EXPECT_EQ(KeychainHelper::read(QStringLiteral("claudeAPIKey")), std::nullopt);
    EXPECT_FALSE(KeychainHelper::remove(QStringLiteral("claudeAPIKey")));

    // Every file under the home folder, hidden ones and those in subfolders included, is searched
    // for the secret's UTF-8 bytes.
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(file.readAll().contains(secret.toUtf8())) << file.fileName().toStdString();
        }
    }
}
