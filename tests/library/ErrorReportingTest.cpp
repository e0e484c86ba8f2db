/*
 * Tests the error-reporting layer. Consent, read from user defaults when startErrorReporting runs,
 * decides whether the reporter starts at all. While it runs, breadcrumbs, captures and
 * transactions check consent again each time. Events go as one JSON object per line to
 * events.jsonl in the reporting folder, and writtenEvents reads back those of a given type.
 * Release naming and replacing the home folder with "~" are checked too.
 */
#include "library/ErrorReporting.h"

#include "library/LibraryLocations.h"
#include "platform/settings/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "TestPrinters.h"

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

// Global because a Qt message handler is a plain function pointer and cannot capture state.
QStringList loggedLines;

void collectMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    loggedLines.append(message);
}

void setConsent(bool enabled)
{
    UserDefaults::standard()->setValue(errorReportingEnabledKey(), enabled);
}

// A missing file gives an empty list. A line that does not parse, including the empty piece after
// the last newline, yields an empty object whose type never matches.
QList<QJsonObject> writtenEvents(const QString& type)
{
    QList<QJsonObject> result;
    QFile file(QDir(errorReportingFolder()).filePath(QStringLiteral("events.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("type")).toString() == type)
            result.append(event);
    }
    return result;
}

} // namespace

TEST(ErrorReporting, ConsentOffAtLaunchLogsOneLineAndNeverStarts)
{
    setConsent(false);
    loggedLines.clear();
    // The collector is installed only around the start call and the previous handler is restored
    // at once.
    const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
    startErrorReporting();
    qInstallMessageHandler(previous);

    ASSERT_EQ(loggedLines.size(), 1);
    EXPECT_TRUE(loggedLines[0].startsWith(QStringLiteral("[Vellumark] "))) << loggedLines[0].toStdString();
    EXPECT_FALSE(ErrorReporter::isStarted());

    // Consent given later starts nothing before the next launch.
    setConsent(true);
    addErrorBreadcrumb(QStringLiteral("Pipeline started"), QStringLiteral("pipeline"), BreadcrumbLevel::info);
    captureErrorWithTags(QStringLiteral("TranscriptionService"), QStringLiteral("failed"), {{QStringLiteral("stage"), QStringLiteral("x")}});
    EXPECT_FALSE(ErrorReporter::startTransaction(QStringLiteral("lecture-pipeline"), QStringLiteral("processing")).isRecording());
    // With the reporter never started, nothing is written, not even the folder.
    EXPECT_FALSE(QDir(errorReportingFolder()).exists());
}

// Consent counts as given while the key is unset; assumes this test starts with no stored value.
TEST(ErrorReporting, ConsentIsOnWhileNothingIsStored)
{
    EXPECT_TRUE(isErrorReportingEnabled());
    setConsent(false);
    EXPECT_FALSE(isErrorReportingEnabled());
}

TEST(ErrorReporting, StartsWithTheApplicationOptions)
{
    startErrorReporting();
    ASSERT_TRUE(ErrorReporter::isStarted());
    const ErrorReporterOptions options = ErrorReporter::options();
    EXPECT_EQ(options.projectAddress, QUrl::fromLocalFile(errorReportingFolder()));
    EXPECT_TRUE(errorReportingFolder().startsWith(LibraryLocations::applicationDataFolder()));
    EXPECT_EQ(options.release, errorReportingRelease());
    EXPECT_TRUE(options.release.startsWith(QStringLiteral("io.tessolin.Vellumark@")));
    EXPECT_EQ(options.environment, QStringLiteral("production"));
    EXPECT_FALSE(options.sendDefaultPersonalData);
    EXPECT_FALSE(options.traceDatabaseOperations);
    EXPECT_TRUE(options.attachStacktrace);
    EXPECT_EQ(options.tracesSampleRate, 1.0);
    EXPECT_EQ(options.profileLifecycle, ProfileLifecycle::trace);
    EXPECT_EQ(options.profileSessionSampleRate, 1.0);
    // Starting writes exactly one session event.
    EXPECT_EQ(writtenEvents(QStringLiteral("session")).size(), 1);
}

// Each empty component becomes "?", independently of the other.
TEST(ErrorReporting, ReleaseNameMarksMissingVersionsWithAQuestionMark)
{
    const struct {
        const char* shortVersion;
        const char* build;
        const char* expected;
    } cases[] = {
        {"2.1", "57", "io.tessolin.Vellumark@2.1+57"},
        {"2.1", "", "io.tessolin.Vellumark@2.1+?"},
        {"", "57", "io.tessolin.Vellumark@?+57"},
        {"", "", "io.tessolin.Vellumark@?+?"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(errorReportingRelease(QString::fromLatin1(testCase.shortVersion), QString::fromLatin1(testCase.build)),
                  QString::fromLatin1(testCase.expected));
    }
}

// If the build set an explicit version, the release must carry it. Outside a repository the build
// part is "?". Otherwise it must be at least 7 characters naming a commit that exists in the
// repository.
TEST(ErrorReporting, TheBuiltInReleaseNamesTheProjectVersionAndTheCommit)
{
    const QString prefix = QStringLiteral("io.tessolin.Vellumark@" VELLUMARK_PROJECT_VERSION "+");
    const QString release = errorReportingRelease();
    ASSERT_TRUE(release.startsWith(prefix)) << release.toStdString();
    const QString build = release.mid(prefix.size());
    if (!QStringLiteral(VELLUMARK_BUILD_VERSION_SETTING).isEmpty()) {
        EXPECT_EQ(build, QStringLiteral(VELLUMARK_BUILD_VERSION_SETTING));
        return;
    }
    // True only for a normal exit with code 0 within 30 seconds.
    const auto git = [](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("git"), QStringList{"-C", VELLUMARK_SOURCE_DIR} + arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    if (!git({"rev-parse", "--git-dir"})) {
        EXPECT_EQ(build, QStringLiteral("?")) << "built outside a repository";
        return;
    }
    // A commit of the repository (HEAD may have moved on since the build).
    EXPECT_GE(build.size(), 7);
    // With -e, git checks silently that the name resolves to an object; "^{commit}" requires that
    // object to be a commit.
    EXPECT_TRUE(git({"cat-file", "-e", build + "^{commit}"})) << build.toStdString();
}

// In tag values, a leading home-folder path becomes "~". Keys are not changed, and a home path
// inside a longer value stays. Breadcrumb messages are rewritten the same way.
TEST(ErrorReporting, TagValuesAndBreadcrumbsHaveTheHomeFolderReplaced)
{
    const QString home = QDir::homePath();
    ErrorReportScope scope;
    applyErrorTags({{QStringLiteral("file"), home + QStringLiteral("/Movies/a.mp4")},
                    {home, QStringLiteral("plain")},
                    {QStringLiteral("mount"), QStringLiteral("/data") + home + QStringLiteral("/x")},
                    {QStringLiteral("stage"), QStringLiteral("url-download")}},
                   scope);
    const QList<QPair<QString, QString>> expected{
        {QStringLiteral("file"), QStringLiteral("~/Movies/a.mp4")},
        {home, QStringLiteral("plain")},
        // Another folder that merely ends in the home folder's path stays.
        {QStringLiteral("mount"), QStringLiteral("/data") + home + QStringLiteral("/x")},
        {QStringLiteral("stage"), QStringLiteral("url-download")},
    };
    EXPECT_EQ(scope.tags(), expected);

    startErrorReporting();
    addErrorBreadcrumb(QStringLiteral("Pipeline started"), QStringLiteral("pipeline"), BreadcrumbLevel::info);
    addErrorBreadcrumb(QStringLiteral("Opened %1/Movies/a.mp4").arg(home), QStringLiteral("media"), BreadcrumbLevel::debug);
    captureErrorWithTags(QStringLiteral("URLDownloadService"), QStringLiteral("download failed"),
                         {{QStringLiteral("stage"), QStringLiteral("url-download-cookie-retry")},
                          {QStringLiteral("browser"), QStringLiteral("firefox")}});

    const auto errors = writtenEvents(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    const QJsonObject tags = errors[0].value(QStringLiteral("tags")).toObject();
    EXPECT_EQ(tags.value(QStringLiteral("stage")).toString(), QStringLiteral("url-download-cookie-retry"));
    EXPECT_EQ(tags.value(QStringLiteral("browser")).toString(), QStringLiteral("firefox"));
    // attachStacktrace is on, so each error carries a stack.
    EXPECT_FALSE(errors[0].value(QStringLiteral("stacktrace")).toArray().isEmpty());
    const QJsonArray breadcrumbs = errors[0].value(QStringLiteral("breadcrumbs")).toArray();
    ASSERT_EQ(breadcrumbs.size(), 2);
    EXPECT_EQ(breadcrumbs[0].toObject().value(QStringLiteral("message")).toString(), QStringLiteral("Pipeline started"));
    EXPECT_EQ(breadcrumbs[0].toObject().value(QStringLiteral("category")).toString(), QStringLiteral("pipeline"));
    EXPECT_EQ(breadcrumbs[0].toObject().value(QStringLiteral("level")).toString(), QStringLiteral("info"));
    EXPECT_EQ(breadcrumbs[1].toObject().value(QStringLiteral("message")).toString(), QStringLiteral("Opened ~/Movies/a.mp4"));
}

// After consent is withdrawn, breadcrumbs, captures and transactions do nothing until consent
// returns. The error captured afterwards has no breadcrumbs, because the one added while off was
// dropped.
TEST(ErrorReporting, ConsentWithdrawnWhileRunningStopsBreadcrumbsAndCaptures)
{
    startErrorReporting();
    ASSERT_TRUE(ErrorReporter::isStarted());
    setConsent(false);
    addErrorBreadcrumb(QStringLiteral("while off"), QStringLiteral("pipeline"), BreadcrumbLevel::info);
    captureErrorWithTags(QStringLiteral("ExportManager"), QStringLiteral("while off"), {});
    EXPECT_FALSE(ErrorReporter::startTransaction(QStringLiteral("lecture-pipeline"), QStringLiteral("processing")).isRecording());

    setConsent(true);
    captureErrorWithTags(QStringLiteral("ExportManager"), QStringLiteral("while on"), {});
    const auto errors = writtenEvents(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].value(QStringLiteral("exception")).toObject().value(QStringLiteral("value")).toString(), QStringLiteral("while on"));
    EXPECT_TRUE(errors[0].value(QStringLiteral("breadcrumbs")).toArray().isEmpty());
}
