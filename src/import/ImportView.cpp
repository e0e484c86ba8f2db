/*
 * Builds the import sheet's dialog window and keeps it in step with an ImportSheetModel that it
 * creates and shares. Widgets pass user actions to the model, and every change signal of the model
 * leads to refresh(), which reads the model's state and the values ImportSheetDisplay derives to
 * choose pages, visibility and texts. updateTexts() sets every localized text and then refreshes;
 * it runs again when the language bundle changes. The view also presents the model's dialogs as
 * alerts and hands the chosen button index back.
 */
#include "import/ImportView.h"

#include "import/SignInBrowser.h"
#include "import/URLDownloadService.h"
#include "library/LocalizationManager.h"

#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Animations.h"
#include "platform/ui/CardFrame.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/ProminentButton.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vellumark {

using namespace ui;

namespace {

constexpr int sheetWidth = 500;
constexpr int formWidth = 360;
// Resolution of the progress bar: a fraction of 0.25 becomes a value of 250 out of 1000.
constexpr int progressSteps = 1000;

QLabel* makeLabel(TextStyle style, ColorToken color, std::optional<QFont::Weight> weight = std::nullopt)
{
    auto* label = new QLabel;
    TextStyles::apply(label, style, weight);
    KitColors::applyTextColor(label, color);
    return label;
}

QLabel* makeSymbol(const QString& symbol, int pixelSize, ColorToken color)
{
    auto* label = new QLabel;
    label->setPixmap(Symbols::pixmap(symbol, pixelSize, KitColors::color(color), 2.0));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QWidget* makeDivider()
{
    // A one-pixel frame painted with the separator colour: autoFillBackground fills it with its
    // palette's Window role, set just below.
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, KitColors::color(ColorToken::separator));
    line->setPalette(palette);
    return line;
}

// A button shows "&" as the mark of its keyboard mnemonic unless doubled.
QString buttonText(const QString& text)
{
    QString escaped = text;
    // Example: "Save & Close" becomes "Save && Close", which the button draws with a single
    // ampersand and no mnemonic.
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Brings the widget in from transparent over the duration, ease-in-out.
void fadeIn(QWidget* widget, int milliseconds)
{
    // With animations off, no effect is installed and the widget appears fully opaque at once.
    if (!Animations::enabled())
        return;
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0);
    widget->setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(widget);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
    // Once the fade ends the effect is removed, and setGraphicsEffect deletes it, so the widget
    // goes back to plain painting.
    QObject::connect(animation, &QAbstractAnimation::finished, widget, [widget] { widget->setGraphicsEffect(nullptr); });
    Animations::run(animation, milliseconds, true);
}

void setTextIfChanged(QLabel* label, const QString& text)
{
    // The label is touched only when its text really changes, so repeated refreshes with the same
    // text leave it as it is.
    if (label->text() != text)
        label->setText(text);
}

// A wrapping label as tall as its text at its fixed width, at most the lines given.
void fitHeight(QLabel* label, int maximumLines)
{
    // Example: with a line spacing of 16 and maximumLines 3, a text needing 80 pixels is cut to
    // 48; the qMax below keeps even an empty label one line, 16 pixels, tall.
    const int height = qMin(label->heightForWidth(label->width()), label->fontMetrics().lineSpacing() * maximumLines);
    label->setFixedHeight(qMax(height, label->fontMetrics().lineSpacing()));
}

// A column centred in its page, with the given spacing and padding.
QVBoxLayout* centredColumn(QWidget* page, int spacing, int vertical, int horizontal)
{
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(spacing);
    layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return layout;
}

} // namespace

ImportView::ImportView(LibraryStore& library, URLDownloadService& downloader,
                       ImportSheetModel::Presentation presentation, QWidget* parent)
    : QDialog(parent)
    , m_model(ImportSheetModel::create(library, downloader, std::move(presentation)))
{
    setObjectName(QStringLiteral("ImportView"));
    setFixedWidth(sheetWidth);
    // The model's confirmation dialogs arrive through present() on this view until the destructor
    // detaches it.
    m_model->setDialogPresenter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(makeDivider());

    m_tabPicker = new SegmentedControl;
    m_tabPicker->setObjectName(QStringLiteral("importTabPicker"));
    // One segment per tab, in allCases() order; updateTexts() fills in their texts later, and the
    // same order maps segment indices to tabs in both directions.
    for (ImportTab tab : ImportTabText::allCases()) {
        Q_UNUSED(tab)
        m_tabPicker->addSegment(QString());
    }
    auto* pickerRow = new QWidget;
    auto* pickerLayout = new QHBoxLayout(pickerRow);
    pickerLayout->setContentsMargins(20, 14, 20, 14);
    pickerLayout->addWidget(m_tabPicker);
    layout->addWidget(pickerRow);
    layout->addWidget(makeDivider());

    m_tabs = new QStackedWidget;
    m_tabs->addWidget(makeFileTab());
    m_tabs->addWidget(makeURLTab());
    layout->addWidget(m_tabs);
    layout->addWidget(makeDivider());
    layout->addWidget(makeExtensionHint());
    layout->addWidget(makeDivider());
    layout->addWidget(makeFooter());

    connect(m_tabPicker, &SegmentedControl::currentIndexChanged, this, [this](int index) {
        // An index outside the tab list falls back to the file tab.
        m_model->setSelectedTab(ImportTabText::allCases().value(index, ImportTab::file));
    });
    // The close button does not close the dialog itself: it asks the model, and the dialog closes
    // on the model's dismissRequested.
    connect(m_closeButton, &QToolButton::clicked, m_model.get(), &ImportSheetModel::dismiss);
    // Every close that the model asks for ends the dialog as accepted, whichever button or
    // shortcut started it.
    connect(m_model.get(), &ImportSheetModel::dismissRequested, this, [this] { done(QDialog::Accepted); });
    // Passes tab changes on, so that the presenter can keep the choice after the sheet is gone.
    connect(m_model.get(), &ImportSheetModel::selectedTabChanged, this, &ImportView::selectedTabChanged);

    connect(m_model.get(), &ImportSheetModel::selectedTabChanged, this, &ImportView::refresh);
    // Each of these state signals leads to a full refresh(); refresh() and its helpers compare
    // before they set, so refreshes that change nothing leave the widgets alone.
    for (auto signal : {&ImportSheetModel::requiresSignInChanged,
                        &ImportSheetModel::proactiveBrowserChanged, &ImportSheetModel::urlTextChanged,
                        &ImportSheetModel::isValidURLChanged, &ImportSheetModel::ytDlpInstalledChanged,
                        &ImportSheetModel::downloaderChanged})
        connect(m_model.get(), signal, this, &ImportView::refresh);
    // The file chooser opens in answer to the model's flag, so a chooser asked for by the choose
    // button or by the model itself opens through the same path.
    connect(m_model.get(), &ImportSheetModel::showingFilePickerChanged, this, &ImportView::chooseFile);
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, &ImportView::updateTexts);

    // Sets all texts and runs the first refresh, which also builds the footer's buttons.
    updateTexts();
}

ImportView::~ImportView()
{
    // A flow still running after the sheet closed shows no dialog of its own.
    m_model->setDialogPresenter(nullptr);
}

ImportView* ImportView::presentSheet(QWidget* parentWindow, LibraryStore& library, ImportSheetModel::Presentation presentation)
{
    // The sheet uses the shared downloader and has the window as its Qt parent.
    auto* view = new ImportView(library, URLDownloadService::shared(), std::move(presentation), parentWindow);
    Sheet::present(view, parentWindow);
    return view;
}

// --- pieces ----------------------------------------------------------------

QWidget* ImportView::makeHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 20);
    m_headerTitle = makeLabel(TextStyle::headline, ColorToken::primary);
    row->addWidget(m_headerTitle);
    row->addStretch();
    m_closeButton = new QToolButton;
    m_closeButton->setObjectName(QStringLiteral("importCloseButton"));
    m_closeButton->setAutoRaise(true);
    // The close icon is drawn at the pixel size of the title2 text style.
    const int size = TextStyles::pixelSize(TextStyle::title2);
    m_closeButton->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"), KitColors::color(ColorToken::secondary), size));
    m_closeButton->setIconSize(QSize(size, size));
    // The button is reached with Tab but takes no focus from a click.
    m_closeButton->setFocusPolicy(Qt::TabFocus);
    row->addWidget(m_closeButton);
    return header;
}

QWidget* ImportView::makeFileTab()
{
    auto* page = new QWidget;
    auto* column = centredColumn(page, 16, 44, 20);
    column->addWidget(makeSymbol(QStringLiteral("doc.badge.plus"), 44, ColorToken::accent), 0, Qt::AlignHCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    m_fileTitle = makeLabel(TextStyle::headline, ColorToken::primary);
    m_fileFormats = makeLabel(TextStyle::caption, ColorToken::secondary);
    titles->addWidget(m_fileTitle, 0, Qt::AlignHCenter);
    titles->addWidget(m_fileFormats, 0, Qt::AlignHCenter);
    column->addLayout(titles);
    m_fileChooseButton = new ProminentButton;
    m_fileChooseButton->setObjectName(QStringLiteral("importFileChooseButton"));
    // Not auto-default, so it never becomes the target of the Return key when it has focus; Return
    // belongs to the footer's default button.
    m_fileChooseButton->setAutoDefault(false);
    // The button only sets the flag; chooseFile() reacts to the flag's change signal and opens the
    // chooser.
    connect(m_fileChooseButton, &QPushButton::clicked, this, [this] { m_model->setShowingFilePicker(true); });
    column->addWidget(m_fileChooseButton, 0, Qt::AlignHCenter);
    return page;
}

QWidget* ImportView::makeURLTab()
{
    // The progress page and the form share one stack; refresh() chooses between them by widget,
    // not by index.
    m_urlPages = new QStackedWidget;
    m_urlPages->addWidget(makeProgressSection());
    m_urlPages->addWidget(makeURLForm());
    return m_urlPages;
}

QWidget* ImportView::makeProgressSection()
{
    m_progressSection = new QWidget;
    auto* column = centredColumn(m_progressSection, 20, 44, 20);
    m_progressIcon = makeSymbol(QStringLiteral("arrow.down.circle"), 44, ColorToken::accent);
    column->addWidget(m_progressIcon, 0, Qt::AlignHCenter);
    // The symbol pulses for as long as the progress is on show.
    auto* opacity = new QGraphicsOpacityEffect(m_progressIcon);
    m_progressIcon->setGraphicsEffect(opacity);
    if (Animations::enabled()) {
        m_pulse = new QVariantAnimation(this);
        // Opacity runs 1.0, 0.45, 1.0 over 1.6 seconds and loops without end (loop count -1) until
        // refresh() stops it.
        m_pulse->setKeyValueAt(0, 1.0);
        m_pulse->setKeyValueAt(0.5, 0.45);
        m_pulse->setKeyValueAt(1, 1.0);
        m_pulse->setDuration(1600);
        m_pulse->setLoopCount(-1);
        connect(m_pulse, &QVariantAnimation::valueChanged, opacity,
                [opacity](const QVariant& value) { opacity->setOpacity(value.toDouble()); });
    }

    auto* stack = new QVBoxLayout;
    stack->setSpacing(6);
    m_progressStatus = makeLabel(TextStyle::headline, ColorToken::primary);
    m_progressStatus->setObjectName(QStringLiteral("importProgressStatus"));
    m_progressStatus->setAlignment(Qt::AlignCenter);
    m_progressStatus->setWordWrap(true);
    m_progressStatus->setFixedWidth(formWidth);
    stack->addWidget(m_progressStatus, 0, Qt::AlignHCenter);
    m_progressBar = new QProgressBar;
    m_progressBar->setObjectName(QStringLiteral("importProgressBar"));
    m_progressBar->setRange(0, progressSteps);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedWidth(300);
    m_progressBar->setFixedHeight(6);
    stack->addWidget(m_progressBar, 0, Qt::AlignHCenter);
    m_barAnimation = new QVariantAnimation(this);
    m_barAnimation->setEasingCurve(QEasingCurve::Linear);
    // Each step of the slide writes its value into the bar; with the range 0..progressSteps these
    // values are thousandths of the download.
    connect(m_barAnimation, &QVariantAnimation::valueChanged, m_progressBar,
            [this](const QVariant& value) { m_progressBar->setValue(value.toInt()); });

    m_statisticsRow = new QWidget;
    m_statisticsRow->setObjectName(QStringLiteral("importStatisticsRow"));
    auto* statistics = new QHBoxLayout(m_statisticsRow);
    statistics->setContentsMargins(0, 0, 0, 0);
    statistics->setSpacing(6);
    m_speedLabel = makeLabel(TextStyle::caption, ColorToken::secondary);
    m_separatorLabel = makeLabel(TextStyle::caption, ColorToken::tertiary);
    m_separatorLabel->setText(QString::fromUtf8("\u00b7"));
    m_remainingLabel = makeLabel(TextStyle::caption, ColorToken::secondary);
    TextStyles::applyMonospaced(m_speedLabel, TextStyle::caption);
    TextStyles::applyMonospaced(m_remainingLabel, TextStyle::caption);
    statistics->addWidget(m_speedLabel);
    statistics->addWidget(m_separatorLabel);
    statistics->addWidget(m_remainingLabel);
    stack->addWidget(m_statisticsRow, 0, Qt::AlignHCenter);
    column->addLayout(stack);
    return m_progressSection;
}

QWidget* ImportView::makeURLForm()
{
    m_urlForm = new QWidget;
    auto* column = centredColumn(m_urlForm, 20, 36, 20);
    m_globeIcon = new QLabel;
    m_globeIcon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_globeIcon, 0, Qt::AlignHCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    m_urlTitle = makeLabel(TextStyle::headline, ColorToken::primary);
    m_urlSubtitle = makeLabel(TextStyle::caption, ColorToken::secondary);
    titles->addWidget(m_urlTitle, 0, Qt::AlignHCenter);
    titles->addWidget(m_urlSubtitle, 0, Qt::AlignHCenter);
    column->addLayout(titles);
    column->addWidget(makeDownloaderMissingNotice(), 0, Qt::AlignHCenter);

    m_addressArea = new QWidget;
    m_addressArea->setFixedWidth(formWidth);
    auto* area = new QVBoxLayout(m_addressArea);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(12);
    m_addressField = new QLineEdit;
    m_addressField->setObjectName(QStringLiteral("importAddressField"));
    m_addressField->setClearButtonEnabled(false);
    // textEdited fires only for the user's edits, not for setText, so refresh() writing the
    // model's text back does not echo into setUrlText.
    connect(m_addressField, &QLineEdit::textEdited, m_model.get(), &ImportSheetModel::setUrlText);
    area->addWidget(m_addressField);

    m_failureLine = new QWidget;
    m_failureLine->setObjectName(QStringLiteral("importFailureLine"));
    auto* failure = new QHBoxLayout(m_failureLine);
    failure->setContentsMargins(0, 0, 0, 0);
    failure->setSpacing(6);
    auto* failureIcon = makeSymbol(QStringLiteral("exclamationmark.triangle.fill"), TextStyles::pixelSize(TextStyle::caption) + 2,
                                   ColorToken::red);
    failure->addWidget(failureIcon, 0, Qt::AlignTop);
    m_failureText = makeLabel(TextStyle::caption, ColorToken::red);
    m_failureText->setWordWrap(true);
    // Room is left for the icon (caption size plus 2) and the row's 6-pixel spacing, caption size
    // plus 8 in all, so the line fits within formWidth.
    m_failureText->setFixedWidth(formWidth - TextStyles::pixelSize(TextStyle::caption) - 8);
    // The message can be selected with the mouse, for example to copy it.
    m_failureText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failure->addWidget(m_failureText, 1);
    area->addWidget(m_failureLine);
    area->addWidget(makeSignInSection());
    column->addWidget(m_addressArea, 0, Qt::AlignHCenter);
    return m_urlForm;
}

QWidget* ImportView::makeDownloaderMissingNotice()
{
    CardStyle style;
    style.cornerRadius = 10;
    style.fill = ColorToken::orange;
    style.fillOpacity = 0.08;
    auto* card = new CardFrame(style);
    card->setObjectName(QStringLiteral("importDownloaderMissing"));
    card->setFixedWidth(formWidth);
    m_missingNotice = card;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    auto* labelRow = new QHBoxLayout;
    labelRow->setSpacing(6);
    labelRow->addStretch();
    labelRow->addWidget(makeSymbol(QStringLiteral("exclamationmark.triangle.fill"), TextStyles::pixelSize(TextStyle::callout) + 2,
                                   ColorToken::orange));
    m_missingLabel = makeLabel(TextStyle::callout, ColorToken::orange, QFont::Medium);
    labelRow->addWidget(m_missingLabel);
    labelRow->addStretch();
    column->addLayout(labelRow);
    m_missingMessage = makeLabel(TextStyle::caption, ColorToken::secondary);
    m_missingMessage->setWordWrap(true);
    m_missingMessage->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_missingMessage);
    m_missingRetry = new QPushButton;
    m_missingRetry->setObjectName(QStringLiteral("importDownloaderRetry"));
    m_missingRetry->setFlat(true);
    m_missingRetry->setAutoDefault(false);
    m_missingRetry->setCursor(Qt::PointingHandCursor);
    TextStyles::apply(m_missingRetry, TextStyle::caption);
    KitColors::applyTextColor(m_missingRetry, ColorToken::accent);
    QPalette palette = m_missingRetry->palette();
    palette.setColor(QPalette::ButtonText, KitColors::color(ColorToken::accent));
    m_missingRetry->setPalette(palette);
    // The retry button makes the model look for a yt-dlp again; the notice disappears once
    // ytDlpInstalledChanged brings a refresh with the downloader found.
    connect(m_missingRetry, &QPushButton::clicked, m_model.get(), &ImportSheetModel::recheckDownloader);
    column->addWidget(m_missingRetry, 0, Qt::AlignHCenter);
    return card;
}

QWidget* ImportView::makeSignInSection()
{
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_signInToggle = new QCheckBox;
    m_signInToggle->setObjectName(QStringLiteral("importSignInToggle"));
    const int iconSize = TextStyles::pixelSize(TextStyle::caption) + 2;
    m_signInToggle->setIcon(Symbols::icon(QStringLiteral("lock.fill"), KitColors::color(ColorToken::secondary), iconSize));
    m_signInToggle->setIconSize(QSize(iconSize, iconSize));
    TextStyles::apply(m_signInToggle, TextStyle::caption, QFont::Medium);
    KitColors::applyTextColor(m_signInToggle, ColorToken::secondary);
    // toggled also fires when refresh() calls setChecked, but refresh() does that only when the
    // box differs from the model, so the value sent back is the one the model already holds.
    connect(m_signInToggle, &QCheckBox::toggled, m_model.get(), &ImportSheetModel::setRequiresSignIn);
    column->addWidget(m_signInToggle);

    m_browserRow = new QWidget;
    auto* row = new QHBoxLayout(m_browserRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_cookiesFromLabel = makeLabel(TextStyle::caption, ColorToken::secondary);
    row->addWidget(m_cookiesFromLabel);
    m_browserMenu = new QComboBox;
    m_browserMenu->setObjectName(QStringLiteral("importBrowserMenu"));
    m_browserMenu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Item 0 stands for no chosen browser; its text is set by updateTexts(), and each further item
    // carries a browser's identifier as its data.
    m_browserMenu->addItem(QString(), QString());
    for (const SignInBrowser& browser : SignInBrowser::all())
        m_browserMenu->addItem(browser.menuName, browser.identifier);
    // activated fires only for the user's picks, so refresh() setting the current index does not
    // feed back into the model.
    connect(m_browserMenu, &QComboBox::activated, this,
            [this](int index) { m_model->setProactiveBrowser(m_browserMenu->itemData(index).toString()); });
    row->addWidget(m_browserMenu);
    row->addStretch();
    column->addWidget(m_browserRow);
    return section;
}

QWidget* ImportView::makeExtensionHint()
{
    CardStyle style;
    style.cornerRadius = 0;
    style.fill = ColorToken::accent;
    style.fillOpacity = 0.07;
    auto* hint = new CardFrame(style);
    hint->setObjectName(QStringLiteral("importExtensionHint"));
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    row->addWidget(makeSymbol(QStringLiteral("puzzlepiece.extension.fill"), TextStyles::pixelSize(TextStyle::title3) + 4,
                              ColorToken::accent));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_hintTitle = makeLabel(TextStyle::caption, ColorToken::primary, QFont::DemiBold);
    m_hintDetail = makeLabel(TextStyle::caption2, ColorToken::secondary);
    m_hintDetail->setWordWrap(true);
    texts->addWidget(m_hintTitle);
    texts->addWidget(m_hintDetail);
    row->addLayout(texts, 1);
    m_hintButton = new QPushButton;
    m_hintButton->setObjectName(QStringLiteral("importExtensionHowTo"));
    m_hintButton->setFlat(true);
    m_hintButton->setAutoDefault(false);
    m_hintButton->setCursor(Qt::PointingHandCursor);
    TextStyles::apply(m_hintButton, TextStyle::caption, QFont::Medium);
    QPalette palette = m_hintButton->palette();
    palette.setColor(QPalette::ButtonText, KitColors::color(ColorToken::accent));
    m_hintButton->setPalette(palette);
    connect(m_hintButton, &QPushButton::clicked, this, &ImportView::openExtensionDocumentation);
    row->addWidget(m_hintButton);
    return hint;
}

QWidget* ImportView::makeFooter()
{
    auto* footer = new QWidget;
    m_footerLayout = new QHBoxLayout(footer);
    m_footerLayout->setContentsMargins(20, 20, 20, 20);
    m_footerLayout->setSpacing(10);
    // A leading stretch pushes the footer's buttons to the right; refreshFooter() appends them
    // after it.
    m_footerLayout->addStretch();
    return footer;
}

// --- state -------------------------------------------------------------------

void ImportView::updateTexts()
{
    m_headerTitle->setText(localized(QStringLiteral("import.title")));
    // The close button's accessible name uses the footer's cancel text.
    m_closeButton->setAccessibleName(localized(QStringLiteral("import.footer.cancel")));
    const QList<ImportTab> tabs = ImportTabText::allCases();
    for (int index = 0; index < tabs.size(); ++index)
        m_tabPicker->setSegmentText(index, localized(ImportTabText::labelKey(tabs[index])));
    m_tabPicker->setAccessibleName(localized(QStringLiteral("import.title")));
    m_fileTitle->setText(localized(QStringLiteral("import.file.choose.title")));
    m_fileFormats->setText(localized(QStringLiteral("import.file.formats")));
    m_fileChooseButton->setText(buttonText(localized(QStringLiteral("import.file.choose.button"))));
    m_urlTitle->setText(localized(QStringLiteral("import.url.title")));
    m_urlSubtitle->setText(localized(QStringLiteral("import.url.subtitle")));
    m_missingLabel->setText(localized(QStringLiteral("import.url.no.downloader.label")));
    m_missingMessage->setText(localized(QStringLiteral("import.url.no.downloader.message")));
    m_missingRetry->setText(buttonText(localized(QStringLiteral("import.url.no.downloader.retry"))));
    m_addressField->setPlaceholderText(localized(QStringLiteral("import.url.placeholder")));
    m_addressField->setAccessibleName(localized(QStringLiteral("import.url.title")));
    m_signInToggle->setText(buttonText(localized(QStringLiteral("import.signin.toggle"))));
    m_cookiesFromLabel->setText(localized(QStringLiteral("import.signin.cookies.from")));
    m_browserMenu->setItemText(0, localized(QStringLiteral("import.signin.choose.browser")));
    m_browserMenu->setAccessibleName(localized(QStringLiteral("Browser")));
    m_hintTitle->setText(localized(QStringLiteral("Import directly from your browser")));
    m_hintDetail->setText(localized(QStringLiteral("Tap the Vellumark toolbar button on any YouTube or Vimeo page.")));
    m_hintButton->setText(buttonText(localized(QStringLiteral("How to Install →"))));
    // Clearing the remembered list makes refreshFooter() rebuild the buttons even when the model's
    // list is unchanged, so they take on the new language.
    m_shownFooter.clear(); // the footer's texts are set anew
    refresh();
}

void ImportView::refresh()
{
    const ImportSheetModel& model = *m_model;
    // The model's tab becomes its position in allCases(), the same order as the picker's segments
    // and the stacked pages.
    const int tabIndex = int(ImportTabText::allCases().indexOf(model.selectedTab()));
    if (m_tabPicker->currentIndex() != tabIndex)
        m_tabPicker->setCurrentIndex(tabIndex);
    m_tabs->setCurrentIndex(tabIndex);

    const ImportSheetDisplay::DownloaderValues values = model.downloaderValues();
    // ImportSheetDisplay decides from the downloader's values and the yt-dlp check whether the
    // address tab shows progress, the form or the missing-downloader notice.
    const auto content = ImportSheetDisplay::addressTabContent(values, model.ytDlpInstalled());
    const bool showsProgress = content == ImportSheetDisplay::AddressTabContent::progress;
    m_urlPages->setCurrentWidget(showsProgress ? m_progressSection : m_urlForm);
    if (m_pulse) {
        // The pulse runs only while the progress page is actually on screen: progress is shown and
        // the address tab is the selected one.
        const bool pulsing = showsProgress && model.selectedTab() == ImportTab::url;
        // A running pulse is not restarted, so repeated refreshes keep its phase.
        if (pulsing && m_pulse->state() != QAbstractAnimation::Running)
            m_pulse->start();
        else if (!pulsing)
            m_pulse->stop();
    }
    // The progress figures are updated only while the progress page is shown.
    if (showsProgress)
        refreshProgress();

    // With no downloader the globe turns orange and the notice takes the place of the address
    // area.
    const bool missing = content == ImportSheetDisplay::AddressTabContent::downloaderMissing;
    m_globeIcon->setPixmap(Symbols::pixmap(QStringLiteral("globe.badge.chevron.backward"), 44,
                                           KitColors::color(missing ? ColorToken::orange : ColorToken::accent), 2.0));
    m_missingNotice->setVisible(missing);
    m_addressArea->setVisible(!missing);
    // The field is written only when it differs, so a refresh while the user types does not move
    // the caret.
    if (m_addressField->text() != model.urlText())
        m_addressField->setText(model.urlText());
    const std::optional<QString> failure = ImportSheetDisplay::failureLine(values);
    m_failureLine->setVisible(failure.has_value());
    setTextIfChanged(m_failureText, failure.value_or(QString()));
    // Fitted after the text is set, at most three lines tall.
    fitHeight(m_failureText, 3);
    if (m_signInToggle->isChecked() != model.requiresSignIn())
        m_signInToggle->setChecked(model.requiresSignIn());
    // The row's visibility is out of date when isHidden() equals requiresSignIn: hidden while
    // sign-in is wanted, or shown while it is not. Only then does it change, fading in when it
    // appears.
    if (m_browserRow->isHidden() == model.requiresSignIn()) {
        m_browserRow->setVisible(model.requiresSignIn());
        if (model.requiresSignIn())
            fadeIn(m_browserRow, 150);
    }
    // findData gives -1 for an identifier that no menu item carries; qMax turns that into item 0,
    // no browser.
    const int browserIndex = qMax(0, m_browserMenu->findData(model.proactiveBrowser()));
    if (m_browserMenu->currentIndex() != browserIndex)
        m_browserMenu->setCurrentIndex(browserIndex);

    refreshFooter();
}

void ImportView::refreshProgress()
{
    const ImportSheetDisplay::DownloaderValues values = m_model->downloaderValues();
    const ImportSheetDisplay::Progress progress = ImportSheetDisplay::progress(values);
    // The texts change up to 15 times a second while a download runs: they
    // are replaced in place, without a fade that would keep them half drawn.
    setTextIfChanged(m_progressStatus, progress.textIsKey ? localized(progress.text) : progress.text);
    fitHeight(m_progressStatus, 3);
    // Example: a fraction of 0.4273 gives qRound(427.3) = 427; values outside 0..1 are clamped
    // first, so 1.2 gives 1000 and -0.1 gives 0.
    const int target = qRound(qBound(0.0, progress.fraction, 1.0) * progressSteps);
    // A new slide starts only when the bar is not already at the target and no running slide is
    // heading for it, so repeated updates with the same fraction leave the current slide alone.
    if (target != m_progressBar->value()
        && (m_barAnimation->state() != QAbstractAnimation::Running || m_barAnimation->endValue().toInt() != target)) {
        m_barAnimation->stop();
        // The slide starts from the bar's present value, so an interrupted slide carries on from
        // where it stopped instead of jumping.
        m_barAnimation->setStartValue(m_progressBar->value());
        m_barAnimation->setEndValue(target);
        Animations::run(m_barAnimation, 300);
    }
    // The figures are the download's own, also while ffmpeg is being installed.
    const auto statistics = ImportSheetDisplay::statistics(progress.fraction, values.downloadSpeed, values.downloadETA);
    m_statisticsRow->setVisible(statistics.has_value());
    if (statistics) {
        setTextIfChanged(m_speedLabel, statistics->speed);
        setTextIfChanged(m_remainingLabel, statistics->remaining);
        // Speed and remaining time may each be empty and are then hidden; whether the separator
        // shows between them comes from the statistics.
        m_speedLabel->setVisible(!statistics->speed.isEmpty());
        m_separatorLabel->setVisible(statistics->showsSeparator);
        m_remainingLabel->setVisible(!statistics->remaining.isEmpty());
    }
}

void ImportView::refreshFooter()
{
    const QList<ImportSheetDisplay::FooterButton> buttons = m_model->footerButtons();
    // An equal list leaves the existing buttons in place; any difference rebuilds all of them.
    if (buttons == m_shownFooter)
        return;
    m_shownFooter = buttons;
    // The pressed button may be among them: it goes once its click is handled.
    for (QPushButton* button : std::as_const(m_footerButtons)) {
        m_footerLayout->removeWidget(button);
        button->hide();
        // The object name is dropped at once, so a lookup by name before the deferred deletion
        // finds only the new button with that key.
        button->setObjectName(QString());
        button->deleteLater();
    }
    m_footerButtons.clear();
    for (int index = 0; index < buttons.size(); ++index) {
        const ImportSheetDisplay::FooterButton& shown = buttons[index];
        const QString text = buttonText(localized(shown.key));
        // The button's class follows the model's style: prominent ones are ProminentButton, the
        // rest plain push buttons.
        auto* button = shown.style == ImportSheetDisplay::ButtonStyle::prominent ? new ProminentButton(text)
                                                                                 : new QPushButton(text);
        button->setObjectName(shown.key);
        button->setEnabled(shown.enabled);
        button->setAutoDefault(false);
        // No footer button is auto-default; only the one whose shortcut is the default action is
        // made default, so Return presses that one.
        button->setDefault(shown.shortcut == ImportSheetDisplay::Shortcut::defaultAction);
        // The click holds the index, not the action: triggerFooterButton() reads the action from
        // m_shownFooter when the click arrives.
        connect(button, &QPushButton::clicked, this, [this, index] { triggerFooterButton(index); });
        m_footerLayout->addWidget(button);
        m_footerButtons.append(button);
    }
}

void ImportView::triggerFooterButton(int index)
{
    // An index the current list no longer has, or a disabled button, does nothing.
    if (index < 0 || index >= m_shownFooter.size() || !m_shownFooter[index].enabled)
        return;
    m_model->triggerFooterAction(m_shownFooter[index].action);
}

// Escape, or any other reject, presses the first footer button marked as the cancel shortcut; with
// no such button the model dismisses the sheet.
void ImportView::reject()
{
    for (int index = 0; index < m_shownFooter.size(); ++index) {
        if (m_shownFooter[index].shortcut == ImportSheetDisplay::Shortcut::cancelAction) {
            triggerFooterButton(index);
            return;
        }
    }
    m_model->dismiss();
}

void ImportView::closeEvent(QCloseEvent* event)
{
    // Closing the window closes the sheet; only Escape stops a download.
    done(QDialog::Rejected);
    event->accept();
}

void ImportView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring the window; only
    // shows that the application itself causes run handleAppear().
    if (!event->spontaneous())
        m_model->handleAppear();
}

void ImportView::chooseFile()
{
    // Returns when the flag is off or a chooser is already open, so each request opens at most one
    // chooser.
    if (!m_model->showingFilePicker() || m_choosingFile)
        return;
    m_choosingFile = true;
    const FileChooserRequest request = followingLanguage([] {
        FileChooserRequest texts;
        texts.kind = FileChooserRequest::Kind::openFile;
        texts.title = localized(QStringLiteral("import.file.choose.title"));
        // One filter: the localized formats text followed by the model's patterns, separated by
        // spaces, in parentheses.
        texts.nameFilters = {localized(QStringLiteral("import.file.formats")) + QStringLiteral(" (")
                             + ImportSheetModel::fileChooserPatterns().join(QLatin1Char(' ')) + QLatin1Char(')')};
        return texts;
    });
    // The chooser's answer may come after the view or the model is gone: the weak pointer and the
    // QPointer are checked before use, and the model still receives the files when only the view
    // has closed.
    const std::weak_ptr<ImportSheetModel> model = m_model;
    QPointer<ImportView> self(this);
    FileChooser::shared().choose(this, request, [model, self](const QStringList& paths) {
        if (self)
            self->m_choosingFile = false;
        if (const auto sheet = model.lock()) {
            // The flag is cleared before the paths are handed on; an empty list means the chooser
            // was cancelled.
            sheet->setShowingFilePicker(false);
            sheet->handleFileImport(paths);
        }
    });
}

void ImportView::openExtensionDocumentation()
{
    // The address comes from ImportSheetDisplay and is opened by the system's handler for it.
    QDesktopServices::openUrl(QUrl(ImportSheetDisplay::extensionDocumentationAddress()));
}

// --- dialogs -----------------------------------------------------------------

ui::Alert ImportView::alertFor(const ImportDialog& dialog)
{
    ui::Alert alert;
    alert.title = localized(dialog.titleKey);
    alert.message = localized(dialog.messageKey);
    // Duplicate dialogs show as warnings; all other kinds as information.
    alert.severity = dialog.kind == ImportDialog::Kind::duplicate ? ui::Alert::Severity::warning
                                                                  : ui::Alert::Severity::information;
    for (const ImportDialog::Button& button : dialog.buttons) {
        ui::AlertButtonRole role = ui::AlertButtonRole::other;
        switch (button.role) {
        case ImportDialog::ButtonRole::plain:
            // A plain button becomes the default action only when it comes first; later plain
            // buttons are others. Example: plain, plain, cancel gives default, other, cancel;
            // destructive, plain gives destructive, other.
            role = alert.buttons.isEmpty() ? ui::AlertButtonRole::defaultAction : ui::AlertButtonRole::other;
            break;
        case ImportDialog::ButtonRole::destructive:
            role = ui::AlertButtonRole::destructive;
            break;
        case ImportDialog::ButtonRole::cancel:
            role = ui::AlertButtonRole::cancel;
            break;
        }
        alert.buttons.append({buttonText(localized(button.key)), role});
    }
    return alert;
}

void ImportView::present(const ImportDialog& dialog, AnswerHandler answer)
{
    // Its texts follow the interface language while it is open.
    const ui::Alert alert = followingLanguage([dialog] { return alertFor(dialog); });
    AlertPresenter::shared().present(this, alert, [answer = std::move(answer)](int buttonIndex) {
        // A negative index means the alert closed without a button and reaches the model as
        // nullopt; other indices are positions in dialog.buttons, whose order the alert keeps.
        answer(buttonIndex < 0 ? std::nullopt : std::optional<int>(buttonIndex));
    });
}

} // namespace vellumark
