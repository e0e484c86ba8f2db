#include "platform/reporting/ErrorReporter.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "TestPrinters.h"

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

class ErrorReporterTest : public ::testing::Test
{
protected:
    void startReporter(double tracesSampleRate = 1.0)
    {
        ASSERT_TRUE(ErrorReporter::start([&](ErrorReporterOptions& options) {
            options.projectAddress = QUrl::fromLocalFile(m_folder.path());
            options.release = QStringLiteral("test@1+2");
            options.environment = QStringLiteral("testing");
            options.tracesSampleRate = tracesSampleRate;
            options.consent = [this] { return m_consent; };
        }));
    }

    QList<QJsonObject> events(const QString& type) const
    {
        QList<QJsonObject> result;
        QFile file(QDir(m_folder.path()).filePath(QStringLiteral("events.jsonl")));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            EXPECT_FALSE(event.isEmpty()) << line.constData();
            if (event.value(QStringLiteral("type")).toString() == type)
                result.append(event);
        }
        return result;
    }

    QTemporaryDir m_folder;
    bool m_consent = true;
};

Breadcrumb breadcrumb(const QString& message, const QString& category, BreadcrumbLevel level = BreadcrumbLevel::info)
{
    Breadcrumb result;
    result.message = message;
    result.category = category;
    result.level = level;
    return result;
}

QStringList tagValues(const QJsonObject& tags)
{
    QStringList result;
    for (auto entry = tags.begin(); entry != tags.end(); ++entry)
        result.append(entry.key() + QLatin1Char('=') + entry.value().toString());
    return result;
}

} // namespace

TEST_F(ErrorReporterTest, RecordsNothingBeforeItIsStarted)
{
    ErrorReporter::addBreadcrumb(breadcrumb(QStringLiteral("note"), QStringLiteral("test")));
    ErrorReporter::captureError(QStringLiteral("Failure"), QStringLiteral("broken"));
    ReportSpan transaction = ErrorReporter::startTransaction(QStringLiteral("run"), QStringLiteral("work"));
    ReportSpan child = transaction.startChild(QStringLiteral("step"));
    child.setTag(QStringLiteral("a"), QStringLiteral("b"));
    child.finish();
    transaction.finish();

    EXPECT_FALSE(ErrorReporter::isStarted());
    EXPECT_FALSE(transaction.isRecording());
    EXPECT_TRUE(ErrorReporter::eventsFilePath().isEmpty());
    EXPECT_TRUE(QDir(m_folder.path()).isEmpty());
}

TEST_F(ErrorReporterTest, RefusesAnAddressOffThisMachine)
{
    EXPECT_FALSE(ErrorReporter::start([](ErrorReporterOptions& options) {
        options.projectAddress = QUrl(QStringLiteral("https://0123456789abcdef@reports.example/1234"));
    }));
    EXPECT_FALSE(ErrorReporter::isStarted());
    ErrorReporter::captureError(QStringLiteral("Failure"), QStringLiteral("broken"));
    EXPECT_TRUE(ErrorReporter::eventsFilePath().isEmpty());
}

TEST_F(ErrorReporterTest, StartsOnceAndWritesTheSessionWithItsOptions)
{
    startReporter();
    EXPECT_TRUE(ErrorReporter::start([](ErrorReporterOptions& options) {
        options.projectAddress = QUrl::fromLocalFile(QStringLiteral("/elsewhere"));
    }));
    EXPECT_EQ(ErrorReporter::options().projectAddress, QUrl::fromLocalFile(m_folder.path()));

    const auto sessions = events(QStringLiteral("session"));
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0].value(QStringLiteral("release")).toString(), QStringLiteral("test@1+2"));
    EXPECT_EQ(sessions[0].value(QStringLiteral("environment")).toString(), QStringLiteral("testing"));
    EXPECT_EQ(sessions[0].value(QStringLiteral("options")).toObject().value(QStringLiteral("tracesSampleRate")).toDouble(), 1.0);
    const QFileDevice::Permissions permissions = QFile(ErrorReporter::eventsFilePath()).permissions();
    EXPECT_FALSE(permissions & (QFileDevice::ReadOther | QFileDevice::ReadGroup));
}

TEST_F(ErrorReporterTest, CapturedErrorCarriesTagsAndTheLatestBreadcrumbs)
{
    startReporter();
    for (int index = 0; index < ErrorReporter::maximumBreadcrumbs + 5; ++index)
        ErrorReporter::addBreadcrumb(breadcrumb(QStringLiteral("step %1").arg(index), QStringLiteral("pipeline"), BreadcrumbLevel::warning));
    ErrorReporter::captureError(QStringLiteral("ExportManager"), QStringLiteral("disk full"), [](ErrorReportScope& scope) {
        scope.setTag(QStringLiteral("stage"), QStringLiteral("first"));
        scope.setTag(QStringLiteral("browser"), QStringLiteral("firefox"));
        scope.setTag(QStringLiteral("stage"), QStringLiteral("url-download"));
    });

    const auto errors = events(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    const QJsonObject exception = errors[0].value(QStringLiteral("exception")).toObject();
    EXPECT_EQ(exception.value(QStringLiteral("type")).toString(), QStringLiteral("ExportManager"));
    EXPECT_EQ(exception.value(QStringLiteral("value")).toString(), QStringLiteral("disk full"));
    EXPECT_EQ(tagValues(errors[0].value(QStringLiteral("tags")).toObject()),
              (QStringList{QStringLiteral("browser=firefox"), QStringLiteral("stage=url-download")}));
    const QJsonArray breadcrumbs = errors[0].value(QStringLiteral("breadcrumbs")).toArray();
    ASSERT_EQ(breadcrumbs.size(), ErrorReporter::maximumBreadcrumbs);
    EXPECT_EQ(breadcrumbs.first().toObject().value(QStringLiteral("message")).toString(), QStringLiteral("step 5"));
    EXPECT_EQ(breadcrumbs.last().toObject().value(QStringLiteral("message")).toString(), QStringLiteral("step 104"));
    EXPECT_EQ(breadcrumbs.last().toObject().value(QStringLiteral("level")).toString(), QStringLiteral("warning"));
}

TEST_F(ErrorReporterTest, NothingIsRecordedWhileConsentIsWithdrawn)
{
    startReporter();
    m_consent = false;
    ErrorReporter::addBreadcrumb(breadcrumb(QStringLiteral("while off"), QStringLiteral("test")));
    ErrorReporter::captureError(QStringLiteral("Failure"), QStringLiteral("while off"));
    EXPECT_FALSE(ErrorReporter::startTransaction(QStringLiteral("run"), QStringLiteral("work")).isRecording());
    m_consent = true;
    ErrorReporter::captureError(QStringLiteral("Failure"), QStringLiteral("while on"));

    const auto errors = events(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].value(QStringLiteral("exception")).toObject().value(QStringLiteral("value")).toString(),
              QStringLiteral("while on"));
    EXPECT_TRUE(errors[0].value(QStringLiteral("breadcrumbs")).toArray().isEmpty());
}

TEST_F(ErrorReporterTest, TransactionIsWrittenOnceWithItsSpans)
{
    startReporter();
    ReportSpan run = ErrorReporter::startTransaction(QStringLiteral("lecture-pipeline"), QStringLiteral("processing"));
    ASSERT_TRUE(run.isRecording());
    run.setTag(QStringLiteral("source"), QStringLiteral("url"));
    ReportSpan transcription = run.startChild(QStringLiteral("transcription"), QStringLiteral("base"));
    ReportSpan capture = run.startChild(QStringLiteral("screenshot-capture"));
    ReportSpan nested = capture.startChild(QStringLiteral("transcode"));
    transcription.finish();
    capture.finish(SpanStatus::cancelled);
    run.finish(SpanStatus::internalError);
    run.finish(SpanStatus::ok);
    EXPECT_FALSE(run.startChild(QStringLiteral("late")).isRecording());
    nested.finish();

    const auto transactions = events(QStringLiteral("transaction"));
    ASSERT_EQ(transactions.size(), 1);
    const QJsonObject event = transactions[0];
    EXPECT_EQ(event.value(QStringLiteral("transaction")).toString(), QStringLiteral("lecture-pipeline"));
    EXPECT_EQ(event.value(QStringLiteral("op")).toString(), QStringLiteral("processing"));
    EXPECT_EQ(event.value(QStringLiteral("status")).toString(), QStringLiteral("internal_error"));
    EXPECT_EQ(event.value(QStringLiteral("tags")).toObject().value(QStringLiteral("source")).toString(), QStringLiteral("url"));

    const QJsonArray spans = event.value(QStringLiteral("spans")).toArray();
    ASSERT_EQ(spans.size(), 3);
    const QString rootIdentifier = event.value(QStringLiteral("spanId")).toString();
    EXPECT_EQ(spans[0].toObject().value(QStringLiteral("description")).toString(), QStringLiteral("base"));
    EXPECT_EQ(spans[0].toObject().value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(spans[0].toObject().value(QStringLiteral("parentSpanId")).toString(), rootIdentifier);
    EXPECT_EQ(spans[1].toObject().value(QStringLiteral("status")).toString(), QStringLiteral("cancelled"));
    // Still open when the transaction ended: written without an end.
    EXPECT_EQ(spans[2].toObject().value(QStringLiteral("parentSpanId")).toString(),
              spans[1].toObject().value(QStringLiteral("spanId")).toString());
    EXPECT_FALSE(spans[2].toObject().contains(QStringLiteral("status")));
    EXPECT_FALSE(spans[2].toObject().contains(QStringLiteral("timestamp")));
}

TEST_F(ErrorReporterTest, UnsampledTransactionIsNotWritten)
{
    startReporter(0.0);
    ReportSpan unsampled = ErrorReporter::startTransaction(QStringLiteral("run"), QStringLiteral("work"));
    EXPECT_FALSE(unsampled.isRecording());
    unsampled.finish();
    EXPECT_TRUE(events(QStringLiteral("transaction")).isEmpty());
}

TEST_F(ErrorReporterTest, TransactionFinishedAfterConsentWasWithdrawnIsDropped)
{
    startReporter();
    ReportSpan run = ErrorReporter::startTransaction(QStringLiteral("run"), QStringLiteral("work"));
    m_consent = false;
    run.finish();
    m_consent = true;
    EXPECT_TRUE(events(QStringLiteral("transaction")).isEmpty());
}

TEST_F(ErrorReporterTest, SecretsAndTheHomeFolderNeverReachTheFile)
{
    startReporter();
    const QString secret = QStringLiteral("my-private-token-42");
    ErrorReporter::redactValue(secret);
    ErrorReporter::redactValue(QStringLiteral("short"));
    const QString home = QDir::homePath();
    ErrorReporter::captureError(
        QStringLiteral("Failure"),
        QStringLiteral("401 for key sk-ant-api03-AbC_9-x with %1, short stays, file %2/Movies/a.mp4").arg(secret, home),
        [&](ErrorReportScope& scope) { scope.setTag(QStringLiteral("file"), home + QStringLiteral("/a.mp4")); });

    QFile file(ErrorReporter::eventsFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_FALSE(written.contains(secret.toUtf8()));
    EXPECT_FALSE(written.contains("sk-ant-"));
    EXPECT_FALSE(written.contains(home.toUtf8()));

    const auto errors = events(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].value(QStringLiteral("exception")).toObject().value(QStringLiteral("value")).toString(),
              QStringLiteral("401 for key [redacted] with [redacted], short stays, file ~/Movies/a.mp4"));
    EXPECT_EQ(errors[0].value(QStringLiteral("tags")).toObject().value(QStringLiteral("file")).toString(),
              QStringLiteral("~/a.mp4"));
}

TEST_F(ErrorReporterTest, FullEventsFileIsSetAsideBeforeTheNextEvent)
{
    startReporter();
    {
        QFile file(ErrorReporter::eventsFilePath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(QByteArray(ErrorReporter::maximumFileBytes + 1, ' '));
    }
    ErrorReporter::captureError(QStringLiteral("Failure"), QStringLiteral("after"));
    EXPECT_EQ(events(QStringLiteral("error")).size(), 1);
    EXPECT_GT(QFileInfo(QDir(m_folder.path()).filePath(QStringLiteral("events.1.jsonl"))).size(),
              ErrorReporter::maximumFileBytes);
}

TEST(ErrorReporterHomeFolder, ReplacesTheHomeFolderOnlyWhereItIsAWholePath)
{
    const struct {
        const char* home;
        const char* value;
        const char* expected;
    } cases[] = {
        {"/Users/user1", "/Users/user1/Movies/a.mp4", "~/Movies/a.mp4"},
        {"/Users/user1", "/Users/user1", "~"},
        {"/Users/user1", "cp /Users/user1/a /Users/user1/b", "cp ~/a ~/b"},
        {"/Users/user1", "file:///Users/user1/x.mp4", "file:///Users/user1/x.mp4"},
        {"/Users/user1", "'/Users/user1' missing", "'~' missing"},
        {"/Users/user1", "/Users/user10/a.mp4", "/Users/user10/a.mp4"},
        {"/Users/user1", "/Users/user1.old/a", "/Users/user1.old/a"},
        {"/Users/user1", "/users/user1/a", "/users/user1/a"},
        {"/home/user", "/data/home/user/x", "/data/home/user/x"},
        {"/home/user", "/home/user/x", "~/x"},
        {"/home/user", "/mnt//home/user/x", "/mnt//home/user/x"},
        {"/home/user", "my_/home/user", "my_/home/user"},
        {"/home/user", "in /home/user/x and (/home/user)", "in ~/x and (~)"},
        {"/home/user", "a:/home/user/x", "a:~/x"},
        {"/Users/user1/", "/Users/user1/a", "~/a"},
        {"", "/Users/user1/a", "/Users/user1/a"},
        {"/", "/etc/hosts", "/etc/hosts"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(ErrorReporter::replacingHomeFolder(QString::fromUtf8(testCase.value), QString::fromUtf8(testCase.home)),
                  QString::fromUtf8(testCase.expected))
            << testCase.home << " in " << testCase.value;
    }
}
