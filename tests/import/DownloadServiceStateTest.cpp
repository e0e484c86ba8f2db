/*
 * Checks the state URLDownloadService keeps in memory and in UserDefaults. It verifies that a
 * fresh sandbox starts with nothing known, and that dates and versions set on one service are read
 * back by a new service built from the same configuration. It also checks that a stored value of
 * the wrong type reads as absent, and that setters skip change signals for equal values while
 * persisting setters still write. The last test covers how DownloadError describes itself and how
 * UpdateStatus values compare.
 */
#include "import/URLDownloadService.h"
#include "platform/settings/UserDefaults.h"

#include "ImportTestSupport.h"
#include "TestPrinters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

TEST(DownloadServiceState, AFirstLaunchKnowsNothingAndAStartReadsWhatWasStored)
{
    // Both services are built from this one sandbox, so the second can read what the first stored.
    ImportSandbox sandbox;
    {
        URLDownloadService service(sandbox.configuration());
        EXPECT_FALSE(service.lastUpdateCheck().isValid());
        EXPECT_EQ(service.lastKnownVersion(), std::nullopt);
        EXPECT_FALSE(service.ffmpegLastUpdateCheck().isValid());
        EXPECT_EQ(service.ffmpegLastKnownVersion(), std::nullopt);
        EXPECT_EQ(service.ffmpegInstalledVersion(), std::nullopt);
        EXPECT_EQ(service.updateStatus(), UpdateStatus::unknown());
        EXPECT_EQ(service.ffmpegUpdateStatus(), UpdateStatus::unknown());
        EXPECT_EQ(service.phase(), DownloadPhase::idle);

        service.setLastUpdateCheck(QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
        service.setLastKnownVersion(QStringLiteral("2024.03.10"));
        service.setFFmpegInstalledVersion(QStringLiteral("7.1"));
    }
    // The inner scope destroys the first service before this one is built, so these values can
    // only come from storage.
    URLDownloadService restarted(sandbox.configuration());
    EXPECT_EQ(restarted.lastUpdateCheck(), QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    EXPECT_EQ(restarted.lastKnownVersion(), QStringLiteral("2024.03.10"));
    EXPECT_EQ(restarted.ffmpegInstalledVersion(), QStringLiteral("7.1"));

    // Passing nullopt removes the key from UserDefaults instead of storing an empty value.
    restarted.setFFmpegInstalledVersion(std::nullopt);
    EXPECT_FALSE(UserDefaults::standard()->contains(QStringLiteral("ffmpegInstalledVersion")));
}

TEST(DownloadServiceState, AStoredDateOfAnotherTypeReadsAsAbsent)
{
    // The string is written before the service is built, so its constructor finds a non-date under
    // the date key and must treat it as no check at all.
    UserDefaults::standard()->setValue(QStringLiteral("ytDlpLastUpdateCheck"), QStringLiteral("yesterday"));
    ImportSandbox sandbox;
    URLDownloadService service(sandbox.configuration());
    EXPECT_FALSE(service.lastUpdateCheck().isValid());
}

TEST(DownloadServiceState, EqualValuesNotifyNobodyButPersistingSettersStillWrite)
{
    ImportSandbox sandbox;
    URLDownloadService service(sandbox.configuration());
    QSignalSpy statusSpy(&service, &URLDownloadService::statusTextChanged);
    service.setStatusText(QStringLiteral("a"));
    service.setStatusText(QStringLiteral("a"));
    // The second, identical call emits nothing, so the spy counts only the first.
    EXPECT_EQ(statusSpy.count(), 1);

    const QDateTime moment = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    service.setLastUpdateCheck(moment);
    // Deleting the key behind the service's back shows that the equal second call below still
    // writes it, even though no signal fires.
    UserDefaults::standard()->remove(QStringLiteral("ytDlpLastUpdateCheck"));
    QSignalSpy dateSpy(&service, &URLDownloadService::lastUpdateCheckChanged);
    service.setLastUpdateCheck(moment);
    EXPECT_EQ(dateSpy.count(), 0);
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("ytDlpLastUpdateCheck")).toDateTime(), moment);
}

TEST(DownloadServiceState, ErrorDescriptionsAndUpdateStatusEquality)
{
    EXPECT_EQ(DownloadError::processFailed(QStringLiteral("ERROR: boom")).errorDescription(), QStringLiteral("ERROR: boom"));
    // An empty process message falls back to a fixed sentence.
    EXPECT_EQ(DownloadError::processFailed(QString()).errorDescription(), QStringLiteral("Download failed."));
    EXPECT_EQ(DownloadError(DownloadError::Kind::notInstalled).errorDescription(), QStringLiteral("yt-dlp binary not found."));
    EXPECT_EQ(DownloadError(DownloadError::Kind::invalidURL).errorDescription(), QStringLiteral("The URL doesn't look valid."));
    EXPECT_EQ(DownloadError(DownloadError::Kind::loginRequired).errorDescription(),
              QStringLiteral("This video requires a login."));

    // Both versions take part in equality, so a different second version makes the statuses
    // unequal.
    EXPECT_NE(UpdateStatus::available(QStringLiteral("1"), QStringLiteral("2")),
              UpdateStatus::available(QStringLiteral("1"), QStringLiteral("3")));
    EXPECT_NE(UpdateStatus::available(QStringLiteral("1"), QStringLiteral("2")), UpdateStatus::upToDate(QStringLiteral("1")));
    EXPECT_EQ(UpdateStatus::checking(), UpdateStatus::checking());
}
