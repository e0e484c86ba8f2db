#pragma once

#include "import/ImportDialogPresenter.h"
#include "import/ImportSheetModel.h"
#include "import/URLDownloadService.h"
#include "library/LibraryStore.h"

#include "FakeExecutable.h"
#include "ImportTestSupport.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSignalSpy>
#include <QString>

#include <memory>
#include <optional>

namespace vellumark::test {

// Answers the sheet's dialogs the way a user would, and remembers them.
class RecordingPresenter : public ImportDialogPresenter
{
public:
    void present(const ImportDialog& dialog, AnswerHandler answer) override;

    bool isShowing() const { return bool(m_pending); }
    // Presses the button with the key; none closes the dialog without one.
    void press(const std::optional<QString>& buttonKey);

    QList<ImportDialog> shown;

private:
    AnswerHandler m_pending;
};

// A sheet over a private library, downloads folder and tool folders, with
// the presenter's callbacks recorded. The fake yt-dlp and ffmpeg live in the
// sandbox's system folder.
class SheetHarness
{
public:
    SheetHarness();
    ~SheetHarness();

    // A fresh presentation of the sheet (the earlier one is dropped).
    std::shared_ptr<ImportSheetModel> present(ImportTab tab = ImportTab::file,
                                              std::optional<QString> initialURL = std::nullopt);

    // A fake ffmpeg, so that no installation is attempted.
    void installFakeFFmpeg();
    // A fake yt-dlp running the shell lines after a prologue that sets
    // $output (the --output template), $folder (its folder), $report (the
    // file for the final path) and $query (1 for the uploader query).
    FakeExecutable& installFakeYtDlp(const QByteArray& shellLines);
    // Shell lines that answer the uploader query with the name and download
    // "$folder/<fileName>" with the contents.
    static QByteArray succeedingYtDlp(const QByteArray& channel, const QByteArray& fileName, const QByteArray& contents);

    // Lets the flow started by the last action run to its end.
    bool waitForFlow(int flowCount = 1);

    Lecture* addLecture(const QString& title, const std::optional<QString>& localFilePath,
                        const std::optional<QString>& sourceURL);

    ImportSandbox sandbox;
    std::unique_ptr<URLDownloadService> downloader;
    std::unique_ptr<LibraryStore> library;
    std::shared_ptr<ImportSheetModel> model;
    std::unique_ptr<QSignalSpy> flowsEnded;
    std::unique_ptr<QSignalSpy> dismissals;
    RecordingPresenter presenter;
    QList<QPointer<Lecture>> imported;
    QList<QPointer<Lecture>> reprocessed;
    std::optional<FakeExecutable> ytDlp;
};

// The error reports written so far, oldest first.
QList<QJsonObject> writtenErrorReports();
void setErrorReportingConsent(bool enabled);

} // namespace vellumark::test
