/*
 * Builds a sandboxed import sheet for the tests: a download service over the sandbox
 * configuration, a library store with autosave off, and a recording presenter that answers
 * dialogs. Each present() makes a new sheet model, sends its import and reprocess callbacks to the
 * imported and reprocessed lists, and attaches new spies, so flow and dismissal counts refer to
 * the latest sheet only. yt-dlp scripts join a shared argument-reading prologue to each test's own
 * shell lines. Error reports are read back from the events file in the error reporting folder.
 */
#include "ImportSheetHarness.h"

#include "library/ErrorReporting.h"
#include "platform/settings/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vellumark::test {

// Records the dialog and holds its answer until press(); a second dialog before an answer fails
// the test and replaces the waiting handler.
void RecordingPresenter::present(const ImportDialog& dialog, AnswerHandler answer)
{
    EXPECT_FALSE(m_pending) << "a dialog was shown over another one";
    shown.append(dialog);
    m_pending = std::move(answer);
}

// Answers with the index of the key among the last dialog's buttons (the last match wins);
// std::nullopt answers with no index, as closing the dialog would. The handler is taken out and
// cleared before it runs, so a dialog it opens in turn does not count as shown over this one.
void RecordingPresenter::press(const std::optional<QString>& buttonKey)
{
    ASSERT_TRUE(m_pending) << "no dialog is showing";
    std::optional<int> index;
    if (buttonKey) {
        const QList<ImportDialog::Button>& buttons = shown.last().buttons;
        for (int position = 0; position < buttons.size(); ++position) {
            if (buttons[position].key == *buttonKey)
                index = position;
        }
        ASSERT_TRUE(index.has_value()) << "no button " << buttonKey->toStdString();
    }
    AnswerHandler answer = std::move(m_pending);
    m_pending = nullptr;
    answer(index);
}

SheetHarness::SheetHarness()
{
    downloader = std::make_unique<URLDownloadService>(sandbox.configuration());
    QString error;
    library = LibraryStore::open(QDir(sandbox.root()).filePath(QStringLiteral("library/Library.sqlite")), &error,
                                 LibraryStore::Autosave::disabled);
    EXPECT_TRUE(library) << error.toStdString();
}

// Cancels a download that is still running, such as a sleeping yt-dlp script, so it does not
// outlive the test.
SheetHarness::~SheetHarness()
{
    if (downloader->hasRunningProcess())
        downloader->cancel();
}

std::shared_ptr<ImportSheetModel> SheetHarness::present(ImportTab tab, std::optional<QString> initialURL)
{
    ImportSheetModel::Presentation presentation;
    presentation.selectedTab = tab;
    presentation.initialURL = std::move(initialURL);
    presentation.onImport = [this](Lecture* lecture) { imported.append(lecture); };
    presentation.onReprocess = [this](Lecture* lecture) { reprocessed.append(lecture); };
    model = ImportSheetModel::create(*library, *downloader, presentation);
    model->setDialogPresenter(&presenter);
    flowsEnded = std::make_unique<QSignalSpy>(model.get(), &ImportSheetModel::flowEnded);
    dismissals = std::make_unique<QSignalSpy>(model.get(), &ImportSheetModel::dismissRequested);
    return model;
}

void SheetHarness::installFakeFFmpeg()
{
    FakeExecutable(sandbox.systemFolder(), QStringLiteral("ffmpeg")).write();
}

FakeExecutable& SheetHarness::installFakeYtDlp(const QByteArray& shellLines)
{
    // Each argument is read along with the one before it, so --output and after_move:filepath
    // capture the argument that follows them. $folder drops the last path part: an output of
    // /d/x.mp4 gives /d.
    const QByteArray prologue = "output=''; report=''; previous=''; query=0\n"
                                "for argument in \"$@\"; do\n"
                                "  case \"$previous\" in\n"
                                "    --output) output=\"$argument\" ;;\n"
                                "    after_move:filepath) report=\"$argument\" ;;\n"
                                "  esac\n"
                                "  if [ \"$argument\" = --skip-download ]; then query=1; fi\n"
                                "  previous=\"$argument\"\n"
                                "done\n"
                                "folder=\"${output%/*}\"\n";
    ytDlp.emplace(sandbox.systemFolder(), QStringLiteral("yt-dlp"));
    QFile::remove(ytDlp->path() + QStringLiteral(".calls"));
    ytDlp->script(prologue + shellLines).write();
    return *ytDlp;
}

QByteArray SheetHarness::succeedingYtDlp(const QByteArray& channel, const QByteArray& fileName, const QByteArray& contents)
{
    // The channel and contents go inside single quotes and the file name inside double quotes, so
    // none of them may contain its enclosing quote.
    return "if [ $query = 1 ]; then printf '%s\\n' '" + channel + "'; exit 0; fi\n"
           "echo '[download]  45.3% of 1.00MiB at    2.31MiB/s ETA 00:41'\n"
           "printf '" + contents + "' > \"$folder/" + fileName + "\"\n"
           "printf '%s\\n' \"$folder/" + fileName + "\" > \"$report\"\n"
           "exit 0\n";
}

// flowCount counts every flow ended on the current sheet since present(), so a test's second flow
// waits for 2.
bool SheetHarness::waitForFlow(int flowCount)
{
    // A flow ends by the downloader's own limits (the watchdog, the
    // uploader query's limit), which a flow of the system's yt-dlp on a busy
    // machine may come close to: the wait outlasts them.
    while (flowsEnded->count() < flowCount) {
        if (!flowsEnded->wait(300'000))
            return false;
    }
    return true;
}

Lecture* SheetHarness::addLecture(const QString& title, const std::optional<QString>& localFilePath,
                                  const std::optional<QString>& sourceURL)
{
    auto* lecture = new Lecture(title, localFilePath, sourceURL);
    library->insert(lecture);
    return lecture;
}

// A missing file gives no reports. Lines that are blank or not JSON parse to an empty object and
// are skipped, as are events of other types.
QList<QJsonObject> writtenErrorReports()
{
    QList<QJsonObject> reports;
    QFile file(QDir(errorReportingFolder()).filePath(QStringLiteral("events.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return reports;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("type")).toString() == QStringLiteral("error"))
            reports.append(event);
    }
    return reports;
}

void setErrorReportingConsent(bool enabled)
{
    UserDefaults::standard()->setValue(errorReportingEnabledKey(), enabled);
}

} // namespace vellumark::test
