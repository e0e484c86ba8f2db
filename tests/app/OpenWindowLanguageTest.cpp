// A change of the interface language while a sheet, a chooser or an alert is
// open over the main window (the language is chosen in the Settings window,
// which such a window does not block): what it shows reads the same as when
// it is opened anew in the new language.

#include "app/MainWindow.h"
#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "detail/PipelinePresentation.h"
#include "import/ImportSheetModel.h"
#include "import/ImportView.h"
#include "library/LibraryStore.h"
#include "library/LocalizationManager.h"
#include "library/TranscriptSegment.h"
#include "platform/ui/SegmentedControl.h"

#include "EnglishAfterwards.h"
#include "FakePipelineServices.h"
#include "ShownMainWindow.h"
#include "WaitUntil.h"
#include "WidgetTexts.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;
using Language = LocalizationManager::Language;

namespace {

// Each kind of sheet, chooser or alert is opened over a main window built on a temporary library,
// fake pipeline services and one lecture, and its texts are read by place. The interface language
// is then switched and the texts are read again. Finally a second setup is built in the new
// language for comparison. OpenWindow's constructor builds everything and then calls show(), which
// opens the requested window and waits until it is visible. texts() first flushes pending events
// and deletions so that it reads only the current widgets. The shared language must be set before
// an OpenWindow is built, because that is the language the fresh window opens in.
enum class Open {
    importSheet,
    importFileChooser,
    duplicateAlert,
    retranscriptionConfirmation,
    notesRemovalAlert,
    saveFailureAlert,
};

// Used only to label the scoped trace of each test case.
const char* nameOf(Open open)
{
    switch (open) {
    case Open::importSheet:
        return "import sheet";
    case Open::importFileChooser:
        return "import sheet's file chooser";
    case Open::duplicateAlert:
        return "duplicate alert";
    case Open::retranscriptionConfirmation:
        return "re-transcription confirmation";
    case Open::notesRemovalAlert:
        return "notes removal alert";
    case Open::saveFailureAlert:
        return "save failure alert";
    }
    // Reached only for a value outside the listed enumerators, all of which the switch covers.
    return "";
}

// The main window over fake pipeline services with one finished lecture,
// transcribed with another model than the one now chosen and with notes,
// and the given window open over it.
class OpenWindow
{
public:
    explicit OpenWindow(Open open)
    {
        QString error;
        // With autosave disabled, changes stay unsaved until save() is called or the window is
        // closed; the save failure case relies on this. The error text is not checked.
        m_store = LibraryStore::open(m_folder.filePath(QStringLiteral("library.sqlite")), &error,
                                     LibraryStore::Autosave::disabled);
        m_pipeline = std::make_unique<PipelineController>(m_services);
        MainWindow::Hooks hooks;
        hooks.pipeline = m_pipeline.get();
        hooks.pipelineServices = &m_services;
        m_window = showMainWindow(*m_store, m_folder.filePath(QStringLiteral("downloads")), hooks, QSize(1400, 900));
        m_lecture = new Lecture(QStringLiteral("Heat"), m_folder.filePath(QStringLiteral("heat.mp4")), std::nullopt);
        m_lecture->setStatusRaw(QStringLiteral("complete"));
        m_lecture->setTranscribedWithModelID(QStringLiteral("openai_whisper-base"));
        m_lecture->setDesiredModelID(QStringLiteral("openai_whisper-small"));
        // encodeList yields a variant, and std::get throws std::bad_variant_access if it holds
        // anything other than the encoded bytes.
        m_lecture->setTranscriptData(std::get<QByteArray>(TranscriptSegment::encodeList(
            {TranscriptSegment{QUuid::createUuid(), QStringLiteral("Heat flows from hot to cold."), 0, 4, {}}})));
        m_lecture->setConsolidatedData(QByteArray("# Heat\n\nHeat flows from hot to cold."));
        m_store->insert(m_lecture);
        // Selecting the lecture puts it in the detail view, where the re-transcription and notes
        // cases look for their controls.
        m_window->setSelectedLecture(m_lecture);
        show(open);
    }

    // The window goes first, then the pipeline it was given through the hooks. Both go before the
    // services, store and folder they refer to, which are destroyed afterwards in reverse
    // declaration order.
    ~OpenWindow()
    {
        m_window.reset();
        m_pipeline.reset();
    }

    // The texts of the open window, by place.
    QMap<QString, QStringList> texts() const
    {
        // Widgets made anew for the new texts replace the old ones, which go later.
        for (int round = 0; round < 5; ++round) {
            // Widgets passed to deleteLater are removed only when their deferred-delete events are
            // delivered, so they are sent explicitly here. Several rounds cover deletions posted
            // while earlier ones run, and findChild then no longer sees the old widgets beside the
            // new ones.
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        if (m_open == Open::importFileChooser) {
            // The chooser's own labels are the toolkit's; the ones asked for:
            const auto* chooser = m_window->importSheet()->findChild<QFileDialog*>();
            // An empty map makes the test's check on the fresh window's texts fail, rather than
            // letting an empty comparison pass.
            if (!chooser)
                return {};
            return {{QStringLiteral("title"), {chooser->windowTitle()}},
                    {QStringLiteral("file types"), chooser->nameFilters()},
                    {QStringLiteral("accept button"), {chooser->labelText(QFileDialog::Accept)}}};
        }
        if (m_open == Open::importSheet)
            return textsUnder(m_window->importSheet());
        // Alerts are looked up as any QMessageBox below the main window, not only below the sheet.
        const auto* alert = m_window->findChild<QMessageBox*>();
        return alert ? textsUnder(alert) : QMap<QString, QStringList>();
    }

private:
    // The ASSERT macros here only return from show(), so callers must check HasFatalFailure
    // themselves. The sheet and chooser cases return early; every case that breaks instead waits
    // at the end for a visible message box.
    void show(Open open)
    {
        m_open = open;
        switch (open) {
        case Open::importSheet:
            m_window->showImportSheet();
            ASSERT_TRUE(waitUntil([&] { return m_window->importSheet() && m_window->importSheet()->isVisible(); }));
            return;
        case Open::importFileChooser:
            m_window->showImportSheet();
            ASSERT_TRUE(waitUntil([&] { return m_window->importSheet() && m_window->importSheet()->isVisible(); }));
            // Clicking this button opens the QFileDialog as a child of the sheet, which is where
            // texts() looks for it.
            m_window->importSheet()->findChild<QPushButton*>(QStringLiteral("importFileChooseButton"))->click();
            ASSERT_TRUE(waitUntil([&] { return m_window->importSheet()->findChild<QFileDialog*>() != nullptr; }));
            return;
        case Open::duplicateAlert:
            m_window->showImportSheet();
            ASSERT_TRUE(waitUntil([&] { return m_window->importSheet() && m_window->importSheet()->isVisible(); }));
            // The lecture's own file chosen again.
            m_window->importSheet()->model().handleFileImport({*m_lecture->localFilePath()});
            break;
        case Open::retranscriptionConfirmation: {
            // The object name is "action" followed by the enumerator's integer value, so
            // reordering PipelinePresentation::Action changes the name searched for.
            const QString name = QStringLiteral("action%1").arg(int(PipelinePresentation::Action::retranscribe));
            QPushButton* button = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                button = m_window->detailView()->findChild<QPushButton*>(name);
                return button && button->isVisible();
            }));
            button->click();
            break;
        }
        case Open::notesRemovalAlert: {
            auto* picker = m_window->detailView()->findChild<ui::SegmentedControl*>(QStringLiteral("consolidationPicker"));
            ASSERT_NE(picker, nullptr);
            // If the picker already shows index 0, it is moved to 1 first so that the final
            // setCurrentIndex(0) is always a change from another index.
            if (picker->currentIndex() == 0)
                picker->setCurrentIndex(1);
            picker->setCurrentIndex(0);
            break;
        }
        case Open::saveFailureAlert: {
            // The data folder is a plain file: the change cannot be saved,
            // and closing the window asks.
            ASSERT_TRUE(m_store->save());
            const QString data = m_store->externalDataFolder();
            // A plain file is created at the folder's path once the folder is removed, since
            // opening for writing creates the file.
            QDir(data).removeRecursively();
            QFile blocker(data);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            // This edit leaves an unsaved change, so closing the window has something it must
            // save.
            m_lecture->setTranscriptData(QByteArray(64 * 1024, 'x'));
            m_window->close();
            break;
        }
        }
        ASSERT_TRUE(waitUntil([&] {
            const auto* alert = m_window->findChild<QMessageBox*>();
            return alert && alert->isVisible();
        }));
    }

    // Declared first, so it is destroyed last, removing the library file and downloads only after
    // everything using them is gone.
    QTemporaryDir m_folder;
    std::unique_ptr<LibraryStore> m_store;
    FakePipelineServices m_services;
    std::unique_ptr<PipelineController> m_pipeline;
    std::unique_ptr<MainWindow> m_window;
    Lecture* m_lecture = nullptr;
    Open m_open = Open::importSheet;
};

} // namespace

TEST(OpenWindowLanguage, EveryOpenSheetChooserAndAlertFollowsALanguageChange)
{
    EnglishAfterwards english;
    // One change starts from English and one does not, so both kinds of switch are covered.
    const std::pair<Language, Language> changes[] = {{Language::german, Language::french},
                                                     {Language::english, Language::italian}};
    for (const Open open : {Open::importSheet, Open::importFileChooser, Open::duplicateAlert,
                            Open::retranscriptionConfirmation, Open::notesRemovalAlert, Open::saveFailureAlert}) {
        for (const auto& [from, to] : changes) {
            SCOPED_TRACE(std::string(nameOf(open)) + ", " + LocalizationManager::code(from).toStdString() + " -> "
                         + LocalizationManager::code(to).toStdString());
            LocalizationManager::shared().setCurrentLanguage(from);
            QMap<QString, QStringList> before;
            QMap<QString, QStringList> switched;
            {
                OpenWindow window(open);
                // A failed ASSERT inside show() does not stop the test, so it is stopped here.
                if (::testing::Test::HasFatalFailure())
                    return;
                before = window.texts();
                // The change happens while the window is still open, and the same object is read
                // again.
                LocalizationManager::shared().setCurrentLanguage(to);
                switched = window.texts();
            }
            OpenWindow fresh(open);
            if (::testing::Test::HasFatalFailure())
                return;
            const QMap<QString, QStringList> expected = fresh.texts();

            // Without this, two empty maps would compare equal and the case would pass with
            // nothing shown.
            ASSERT_FALSE(expected.isEmpty());
            // Taking the union of places means a place found on only one side fails, compared
            // against an empty list.
            QStringList places = switched.keys() + expected.keys();
            places.removeDuplicates();
            for (const QString& place : std::as_const(places))
                EXPECT_EQ(switched.value(place), expected.value(place)) << place.toStdString();
            // The window did change language.
            EXPECT_NE(before, switched);
        }
    }
}
