#pragma once

#include "import/ImportDialogPresenter.h"
#include "import/ImportSheetModel.h"
#include "import/ImportTab.h"

#include "platform/ui/Alert.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace vellumark {

class LibraryStore;
class URLDownloadService;

namespace ui {
class SegmentedControl;
}

// The sheet through which a lecture enters the library: a video file on the
// disk or the address of a web video. It draws an ImportSheetModel and hands
// the user's input to it; the model holds every rule and flow.
//
// The presenter opens it with present() and learns of its end through
// finished(), whatever closed it.
class ImportView : public QDialog, private ImportDialogPresenter
{
    Q_OBJECT

public:
    using ImportTab = vellumark::ImportTab;

    ImportView(LibraryStore& library, URLDownloadService& downloader, ImportSheetModel::Presentation presentation,
               QWidget* parent = nullptr);
    ~ImportView() override;

    // Opens the sheet window-modal over the window, on the shared downloader;
    // it deletes itself when it closes.
    static ImportView* presentSheet(QWidget* parentWindow, LibraryStore& library, ImportSheetModel::Presentation presentation);

    ImportSheetModel& model() const { return *m_model; }

    // The message box text and buttons of one of the sheet's dialogs.
    static ui::Alert alertFor(const ImportDialog& dialog);

    // Escape: stops a running download on the address tab, else closes.
    void reject() override;

Q_SIGNALS:
    // The tab on show changed; the presenter keeps it for the next sheet.
    void selectedTabChanged(vellumark::ImportTab tab);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void present(const ImportDialog& dialog, AnswerHandler answer) override;

    QWidget* makeHeader();
    QWidget* makeFileTab();
    QWidget* makeURLTab();
    QWidget* makeProgressSection();
    QWidget* makeURLForm();
    QWidget* makeDownloaderMissingNotice();
    QWidget* makeSignInSection();
    QWidget* makeExtensionHint();
    QWidget* makeFooter();

    void updateTexts();
    void refresh();
    void refreshFooter();
    void refreshProgress();
    void chooseFile();
    void triggerFooterButton(int index);
    void openExtensionDocumentation();

    std::shared_ptr<ImportSheetModel> m_model;
    bool m_choosingFile = false;

    QLabel* m_headerTitle = nullptr;
    QToolButton* m_closeButton = nullptr;
    ui::SegmentedControl* m_tabPicker = nullptr;
    QStackedWidget* m_tabs = nullptr;

    QLabel* m_fileTitle = nullptr;
    QLabel* m_fileFormats = nullptr;
    QPushButton* m_fileChooseButton = nullptr;

    QStackedWidget* m_urlPages = nullptr;
    QWidget* m_progressSection = nullptr;
    QLabel* m_progressIcon = nullptr;
    QLabel* m_progressStatus = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QWidget* m_statisticsRow = nullptr;
    QLabel* m_speedLabel = nullptr;
    QLabel* m_separatorLabel = nullptr;
    QLabel* m_remainingLabel = nullptr;
    QVariantAnimation* m_barAnimation = nullptr;
    QVariantAnimation* m_pulse = nullptr;

    QWidget* m_urlForm = nullptr;
    QLabel* m_globeIcon = nullptr;
    QLabel* m_urlTitle = nullptr;
    QLabel* m_urlSubtitle = nullptr;
    QWidget* m_missingNotice = nullptr;
    QLabel* m_missingLabel = nullptr;
    QLabel* m_missingMessage = nullptr;
    QPushButton* m_missingRetry = nullptr;
    QWidget* m_addressArea = nullptr;
    QLineEdit* m_addressField = nullptr;
    QWidget* m_failureLine = nullptr;
    QLabel* m_failureText = nullptr;
    QCheckBox* m_signInToggle = nullptr;
    QWidget* m_browserRow = nullptr;
    QLabel* m_cookiesFromLabel = nullptr;
    QComboBox* m_browserMenu = nullptr;

    QLabel* m_hintTitle = nullptr;
    QLabel* m_hintDetail = nullptr;
    QPushButton* m_hintButton = nullptr;

    QHBoxLayout* m_footerLayout = nullptr;
    QList<QPushButton*> m_footerButtons;
    QList<ImportSheetDisplay::FooterButton> m_shownFooter;
};

} // namespace vellumark
