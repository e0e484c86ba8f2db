/*
 * Builds the Tools settings pane. It has a speech-model part (header, model rows, download
 * progress, error) and a tools part with the yt-dlp and ffmpeg cards. Signals from the model
 * manager, the download service and localization only schedule a refresh; a zero-interval
 * single-shot timer folds each burst of signals into one refresh. refresh reduces each section to
 * a shape string, rebuilds a section only when its shape changes, and leaves model-row state and
 * progress figures to in-place updates. While shown, the view runs a coroutine of due update
 * checks, which a shared flag stops once the view is hidden or destroyed.
 */
#include "settings/ToolsSettingsView.h"

#include "import/URLDownloadService.h"
#include "library/LocalizationManager.h"
#include "platform/ui/CardButton.h"
#include "platform/ui/CardFrame.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/ProminentButton.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"
#include "settings/ConverterCardRules.h"
#include "settings/DownloaderSectionRules.h"
#include "settings/PaneWidgets.h"
#include "settings/ToolsSettingsRules.h"
#include "transcription/WhisperModelManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellumark {

using namespace vellumark::ui;
using panes::textLabel;

namespace {

// Dates follow the application's interface language rather than the system locale.
QLocale interfaceLocale()
{
    return QLocale(LocalizationManager::code(LocalizationManager::shared().currentLanguage()));
}


QLabel* captionLine(const QString& text, ColorToken color = ColorToken::secondary)
{
    QLabel* label = panes::wrappingLabel(text, TextStyle::caption, color);
    return label;
}

// A small 10-pixel spinner beside a secondary caption; used for the "checking" states of both
// headers.
QWidget* busyRow(const QString& text, const QString& objectName)
{
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(panes::spinner(10));
    layout->addWidget(textLabel(text, TextStyle::caption, ColorToken::secondary));
    return row;
}

// Indeterminate bars have range 0..0, so their maximum is 0 and their value is never touched.
// Determinate bars map the clamped fraction onto 0..1000; for example, 0.375 becomes 375.
void setBarValue(QProgressBar* bar, double value)
{
    if (bar->maximum() > 0)
        bar->setValue(static_cast<int>(std::clamp(value, 0.0, 1.0) * 1000));
}

// Determinate bars get a 0..1000 range for per-mille resolution. Indeterminate bars get 0..0,
// which Qt shows as a busy bar. A width of 0 leaves the width to the layout.
QProgressBar* progressBar(bool determinate, double value, int width = 0)
{
    auto* bar = new QProgressBar;
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    if (width > 0)
        bar->setFixedWidth(width);
    if (determinate)
        bar->setRange(0, 1000);
    else
        bar->setRange(0, 0);
    setBarValue(bar, value);
    return bar;
}

// "1" or "0" as one character of a shape string.
QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// What a tool card shows, apart from its progress figures.
QString cardShape(const ToolCardForm& form)
{
    return QStringList{QString::number(int(form.layout)), form.symbol, QString::number(int(form.symbolTint)),
                       flag(form.spinner), flag(form.pulsing), form.versionText, form.textKey,
                       form.textArguments.join(QChar(0x1f)), QString::number(int(form.textTint)),
                       flag(form.warningLabel), form.detailKey, flag(form.showsProgress),
                       QString::number(int(form.button))}
        .join(QChar(0x1e));
}

QString languageShape()
{
    // The language's number is added to every shape, so a change of language changes each shape
    // and rebuilds every section.
    return QString::number(int(LocalizationManager::shared().currentLanguage()));
}

// The card is a horizontal layout of a symbol or spinner followed by either the two not-installed
// lines, or the optional version and text. Callers cast the card's layout back to QHBoxLayout to
// append progress widgets and buttons, so this layout type must stay.
CardFrame* toolCard(const ToolCardForm& form, const QString& objectName)
{
    CardStyle style;
    if (form.layout == ToolCardForm::Layout::notInstalled) {
        style.cornerRadius = 8;
        style.fill = ColorToken::orange;
        style.fillOpacity = 0.08;
    } else {
        style.cornerRadius = 6;
        style.fill = ColorToken::quaternary;
        style.fillOpacity = 0.5;
    }
    auto* card = new CardFrame(style);
    card->setObjectName(objectName);
    auto* layout = new QHBoxLayout(card);
    // The not-installed card is an orange-tinted warning block with larger corners and more
    // padding than a normal card.
    const int inset = form.layout == ToolCardForm::Layout::notInstalled ? 10 : 8;
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(8);
    if (form.spinner)
        layout->addWidget(panes::spinner(10));
    else
        layout->addWidget(panes::symbolLabel(form.symbol, panes::colorOf(form.symbolTint)));
    if (form.layout == ToolCardForm::Layout::notInstalled) {
        auto* lines = new QVBoxLayout;
        lines->setSpacing(1);
        // The not-installed form returns early, so versionText and textKey's arguments are not
        // used on that layout.
        lines->addWidget(textLabel(localized(form.textKey), TextStyle::callout, ColorToken::orange, QFont::Medium));
        lines->addWidget(panes::wrappingLabel(localized(form.detailKey), TextStyle::caption, ColorToken::secondary));
        layout->addLayout(lines, 1);
        return card;
    }
    if (!form.versionText.isEmpty()) {
        QLabel* version = textLabel(form.versionText, TextStyle::callout);
        version->setObjectName(objectName + QStringLiteral("Version"));
        layout->addWidget(version);
    }
    if (!form.textKey.isEmpty()) {
        // The warning symbol goes in before the text, so it sits to its left.
        if (form.warningLabel)
            layout->addWidget(panes::symbolLabel(QStringLiteral("exclamationmark.triangle"), ColorToken::secondary, 12));
        QLabel* text = textLabel(localized(form.textKey, form.textArguments), TextStyle::callout,
                                 panes::colorOf(form.textTint));
        text->setObjectName(objectName + QStringLiteral("Text"));
        layout->addWidget(text);
    }
    return card;
}

} // namespace

ToolsSettingsView::ToolsSettingsView(QWidget* parent)
    : ToolsSettingsView(WhisperModelManager::shared(), URLDownloadService::shared(), {}, parent)
{
}

// A null clock falls back to the current time; tests can pass a fixed clock to steady the
// "today/yesterday" texts and the due checks.
ToolsSettingsView::ToolsSettingsView(WhisperModelManager& manager, URLDownloadService& ytDlp, Clock clock,
                                     QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_ytDlp(ytDlp)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
    setObjectName(QStringLiteral("ToolsSettingsView"));
    setFixedWidth(460);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // makeSection appends each section to the layout, so the call order sets the visual order:
    // header, divider, rows, progress, error, divider, tools.
    m_headerSection = makeSection(QStringLiteral("modelHeaderSection"));
    m_layout->addWidget(panes::divider());
    m_rowsSection = makeSection(QStringLiteral("modelRowsSection"));
    m_progressSection = makeSection(QStringLiteral("modelProgressSection"));
    m_errorSection = makeSection(QStringLiteral("modelErrorSection"));
    m_layout->addWidget(panes::divider());
    m_toolsSection = makeSection(QStringLiteral("toolsSection"));
    // A zero-interval single-shot timer. Starting it again while it is pending does not queue a
    // second run, so any number of signals within one event-loop turn lead to a single refresh.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &ToolsSettingsView::refresh);

    // Every manager signal that can change what the pane shows, including plain progress ticks,
    // goes through scheduleRefresh rather than refresh directly.
    for (const auto signal : {&WhisperModelManager::selectedModelIDChanged, &WhisperModelManager::isDownloadingChanged,
                              &WhisperModelManager::downloadProgressChanged, &WhisperModelManager::loadedModelIDChanged,
                              &WhisperModelManager::lastErrorChanged, &WhisperModelManager::updateStatusesChanged,
                              &WhisperModelManager::isCheckingForUpdatesChanged,
                              &WhisperModelManager::lastUpdateCheckChanged})
        connect(&m_manager, signal, this, &ToolsSettingsView::scheduleRefresh);
    for (const auto signal : {&URLDownloadService::updateStatusChanged, &URLDownloadService::isCheckingForUpdatesChanged,
                              &URLDownloadService::binaryUpdateProgressChanged,
                              &URLDownloadService::lastUpdateCheckChanged, &URLDownloadService::lastKnownVersionChanged,
                              &URLDownloadService::ffmpegUpdateStatusChanged,
                              &URLDownloadService::isCheckingFFmpegUpdatesChanged,
                              &URLDownloadService::ffmpegBinaryUpdateProgressChanged,
                              &URLDownloadService::ffmpegLastKnownVersionChanged})
        connect(&m_ytDlp, signal, this, &ToolsSettingsView::scheduleRefresh);
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this,
            &ToolsSettingsView::scheduleRefresh);
    // Builds everything at once, so the pane has its full size before it is first shown.
    refresh();
}

ToolsSettingsView::~ToolsSettingsView()
{
    // Tells a check run still in flight that the view is gone. It stops at its next check of the
    // flag, after any await it is already in.
    if (m_shownToken)
        *m_shownToken = false;
}

void ToolsSettingsView::scheduleRefresh()
{
    m_refreshTimer.start();
}

void ToolsSettingsView::downloadModel(const QString& modelId)
{
    // Only one model download runs at a time; a press during a download is ignored.
    if (m_manager.isDownloading())
        return;
    // Selecting first makes the progress block name this model and marks this row as the one
    // downloading here, since both are derived from the selected model.
    m_manager.selectModel(modelId);
    // Runs to its end even when the window closes.
    static_cast<void>(m_manager.download(modelId));
}

void ToolsSettingsView::checkTools()
{
    // Both checks are started without awaiting, so they run side by side. The yt-dlp check button
    // covers ffmpeg as well.
    static_cast<void>(m_ytDlp.checkForUpdates());
    static_cast<void>(m_ytDlp.checkFFmpegUpdates());
}

void ToolsSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // An existing token means a run already belongs to this showing, so repeated show events start
    // no second run.
    if (m_shownToken)
        return;
    m_shownToken = std::make_shared<bool>(true);
    // The coroutine takes its flag, services and clock as parameters rather than captures. It
    // touches no member of the view, so it can outlive the view; the flag is only read between
    // steps.
    auto run = [](std::shared_ptr<bool> alive, WhisperModelManager& manager, URLDownloadService& ytDlp,
                  Clock clock) -> QCoro::Task<> {
        // The model check is awaited first. The tool checks start only after it ends, and only if
        // the view is still shown.
        if (ToolsSettingsRules::isCheckDue(manager.lastUpdateCheck(), clock()))
            co_await manager.checkForUpdates();
        if (!*alive)
            co_return;
        const bool ytDlpDue = ToolsSettingsRules::isCheckDue(ytDlp.lastUpdateCheck(), clock());
        // ffmpeg is checked only when the program can be located, and only when its own last check
        // is due.
        const bool ffmpegDue = ytDlp.locateFFmpeg().has_value()
            && ToolsSettingsRules::isCheckDue(ytDlp.ffmpegLastUpdateCheck(), clock());
        std::optional<QCoro::Task<>> ytDlpCheck;
        std::optional<QCoro::Task<>> ffmpegCheck;
        // Both tasks are created before either is awaited, so the yt-dlp and ffmpeg checks run at
        // the same time.
        if (ytDlpDue)
            ytDlpCheck.emplace(ytDlp.checkForUpdates());
        if (ffmpegDue)
            ffmpegCheck.emplace(ytDlp.checkFFmpegUpdates());
        if (ytDlpCheck)
            co_await std::move(*ytDlpCheck);
        if (ffmpegCheck)
            co_await std::move(*ffmpegCheck);
    };
    static_cast<void>(run(m_shownToken, m_manager, m_ytDlp, m_clock));
}

void ToolsSettingsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Clearing and dropping the token stops the current run at its next flag check and lets the
    // next show start a new run.
    if (m_shownToken) {
        *m_shownToken = false;
        m_shownToken.reset();
    }
}

ToolsSettingsView::Section ToolsSettingsView::makeSection(const QString& objectName)
{
    Section section;
    section.widget = new QWidget(this);
    section.widget->setObjectName(objectName);
    section.layout = new QVBoxLayout(section.widget);
    section.layout->setContentsMargins(0, 0, 0, 0);
    section.layout->setSpacing(0);
    m_layout->addWidget(section.widget);
    return section;
}

// Rebuilds the section only when it was never built or its shape differs, and returns whether it
// rebuilt. An empty shape leaves the layout cleared and hides the section; for example, the
// progress section hides whenever no download runs. The first call always builds, even for an
// empty shape.
bool ToolsSettingsView::showSection(Section& section, const QString& shape,
                                    const std::function<void(QVBoxLayout*)>& build)
{
    if (section.built && section.shape == shape)
        return false;
    section.built = true;
    section.shape = shape;
    panes::clearLayout(section.layout);
    if (!shape.isEmpty())
        build(section.layout);
    section.widget->setVisible(!shape.isEmpty());
    return true;
}

void ToolsSettingsView::refresh()
{
    // Stops a pending scheduled refresh, so a direct call is not followed by a redundant one.
    m_refreshTimer.stop();
    const QString language = languageShape();

    // Each part's shape: everything it shows except progress figures.
    QString headerShape = language + flag(m_manager.isCheckingForUpdates());
    if (const std::optional<QDateTime> last = m_manager.lastUpdateCheck(); last && !m_manager.isCheckingForUpdates())
        headerShape += ToolsSettingsRules::lastCheckedText(*last, m_clock(), interfaceLocale());

    // The rows are built for the catalogue; selection, downloads and updates
    // change them in place, so a press on a row outlives a selection.
    QStringList rows{language};
    // The row shape holds only the language and the catalogue ids. Selection, download and update
    // state do not rebuild the rows, so the widgets under a press survive a selection.
    for (const WhisperModelManager::Model& model : m_manager.models())
        rows << model.id;

    QString progressShape;
    // Only the finalizing flag and the model name enter the shape. Percent changes stay in-place
    // updates, while the switch to finalizing rebuilds the block without its percentage label.
    if (m_manager.isDownloading()) {
        progressShape = language
            + flag(ToolsSettingsRules::downloadProgressForm(m_manager.downloadProgress()).finalizing)
            + ToolsSettingsRules::progressModelName(m_manager.selectedModelID());
    }

    // The error text is the shape itself, so no error hides the section and a new message rebuilds
    // it.
    const QString errorShape = m_manager.lastError().value_or(QString());

    const DownloaderSectionRules::HeaderForm header = DownloaderSectionRules::headerForm(
        m_ytDlp.updateStatus(), m_ytDlp.isCheckingForUpdates(), m_ytDlp.isCheckingFFmpegUpdates());
    const ToolCardForm ytDlpForm = DownloaderSectionRules::cardForm(m_ytDlp.updateStatus(), m_ytDlp.lastKnownVersion());
    const UpdateStatus ffmpegStatus = m_ytDlp.ffmpegUpdateStatus();
    // locateFFmpeg is only called when the status calls for a program lookup; otherwise
    // programFound is false.
    const bool programFound = ConverterCardRules::needsProgramLookup(ffmpegStatus) && m_ytDlp.locateFFmpeg().has_value();
    const ToolCardForm ffmpegForm = ConverterCardRules::cardForm(ffmpegStatus, programFound,
                                                                 m_ytDlp.ffmpegLastKnownVersion());
    QStringList tools{language, QString::number(int(header.control)), header.busyTextKey, cardShape(ytDlpForm),
                      cardShape(ffmpegForm)};
    if (ytDlpForm.showsProgress) {
        const ToolProgressForm progress = DownloaderSectionRules::updateProgressForm(m_ytDlp.binaryUpdateProgress());
        // The tool shape takes only what changes the progress widgets' structure: determinate or
        // not, and whether there is a text key or a percentage.
        tools << flag(progress.determinate) + flag(progress.textKey.isEmpty());
    }
    if (ffmpegForm.showsProgress) {
        const ToolProgressForm progress = ConverterCardRules::installProgressForm(m_ytDlp.ffmpegBinaryUpdateProgress());
        tools << flag(progress.determinate) + flag(progress.percentage.isEmpty());
    }
    if (DownloaderSectionRules::showsLastChecked(m_ytDlp.lastUpdateCheck(), m_ytDlp.isCheckingForUpdates()))
        tools << ToolsSettingsRules::lastCheckedText(m_ytDlp.lastUpdateCheck(), m_clock(), interfaceLocale());

    // Paint is suspended while sections are cleared and rebuilt, so no half-built state shows.
    setUpdatesEnabled(false);
    bool built = showSection(m_headerSection, headerShape, [this](QVBoxLayout* layout) { addModelHeader(layout); });
    built |= showSection(m_rowsSection, rows.join(QChar(0x1d)), [this](QVBoxLayout* layout) { addModelRows(layout); });
    // Runs on every refresh, after any rebuild of the rows, so freshly built rows get their marks,
    // badges and trailing controls at once.
    updateModelRows();
    built |= showSection(m_progressSection, progressShape,
                         [this](QVBoxLayout* layout) { addDownloadProgress(layout); });
    built |= showSection(m_errorSection, errorShape, [this](QVBoxLayout* layout) { addModelError(layout); });
    built |= showSection(m_toolsSection, tools.join(QChar(0x1d)), [this](QVBoxLayout* layout) { addToolsBlock(layout); });
    // Pushes the current figures into whichever progress widgets exist, new or kept.
    updateProgress();
    setUpdatesEnabled(true);
    // The width is fixed at 460, so only the height follows a rebuild; without a rebuild the size
    // stays as it is.
    if (built)
        adjustSize();
}

void ToolsSettingsView::updateProgress()
{
    // Each block runs only while its bar pointer is set. The bars are created by the section
    // builders while the matching progress is shown.
    if (m_downloadBar) {
        const double progress = m_manager.downloadProgress();
        const ToolsSettingsRules::DownloadProgressForm form = ToolsSettingsRules::downloadProgressForm(progress);
        m_downloadText->setText(
            localized(form.textKey, {ToolsSettingsRules::progressModelName(m_manager.selectedModelID())}));
        if (m_downloadPercent)
            m_downloadPercent->setText(form.percentage);
        setBarValue(m_downloadBar, progress);
    }
    if (m_ytDlpBar) {
        const double value = m_ytDlp.binaryUpdateProgress();
        const ToolProgressForm progress = DownloaderSectionRules::updateProgressForm(value);
        // yt-dlp shows either a localized status text or the bare percentage, never both.
        m_ytDlpProgressText->setText(progress.textKey.isEmpty() ? progress.percentage : localized(progress.textKey));
        setBarValue(m_ytDlpBar, value);
    }
    if (m_ffmpegBar) {
        const double value = m_ytDlp.ffmpegBinaryUpdateProgress();
        const ToolProgressForm progress = ConverterCardRules::installProgressForm(value);
        // ffmpeg always shows its status text and, when there is one, a separate percentage.
        m_ffmpegProgressText->setText(localized(progress.textKey));
        if (m_ffmpegPercent)
            m_ffmpegPercent->setText(progress.percentage);
        setBarValue(m_ffmpegBar, value);
    }
}

void ToolsSettingsView::addModelHeader(QVBoxLayout* layout)
{
    auto* header = new QVBoxLayout;
    header->setContentsMargins(20, 14, 20, 14);
    header->setSpacing(8);
    auto* title = new QHBoxLayout;
    title->addWidget(textLabel(localized(QStringLiteral("settings.tools.model.title")), TextStyle::headline), 0,
                     Qt::AlignTop);
    title->addStretch(1);
    // While checking, the check button gives way to the busy row, and the last-checked line below
    // is left out.
    if (m_manager.isCheckingForUpdates()) {
        title->addWidget(busyRow(localized(QStringLiteral("settings.tools.model.checking")),
                                 QStringLiteral("modelCheckingIndicator")));
    } else {
        QPushButton* check = panes::borderlessButton(localized(QStringLiteral("settings.tools.model.check.updates")),
                                                     ColorToken::accent, TextStyle::caption,
                                                     QStringLiteral("arrow.triangle.2.circlepath"));
        check->setObjectName(QStringLiteral("modelCheckButton"));
        connect(check, &QPushButton::clicked, this, [this] { static_cast<void>(m_manager.checkForUpdates()); });
        title->addWidget(check, 0, Qt::AlignTop);
    }
    header->addLayout(title);
    header->addWidget(captionLine(localized(QStringLiteral("settings.tools.model.description"))));
    if (const std::optional<QDateTime> last = m_manager.lastUpdateCheck(); last && !m_manager.isCheckingForUpdates()) {
        QLabel* checked = textLabel(localized(QStringLiteral("settings.tools.model.checked"),
                                              {ToolsSettingsRules::lastCheckedText(*last, m_clock(), interfaceLocale())}),
                                    TextStyle::caption2, ColorToken::tertiary);
        checked->setObjectName(QStringLiteral("modelLastChecked"));
        header->addWidget(checked);
    }
    layout->addLayout(header);
}

void ToolsSettingsView::addModelRows(QVBoxLayout* layout)
{
    // The old rows' widgets are gone with the cleared layout, so their records are dropped before
    // the new ones are made.
    m_modelRows.clear();
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    const QList<WhisperModelManager::Model>& models = m_manager.models();
    for (const WhisperModelManager::Model& model : models) {
        ModelRow shown;
        shown.id = model.id;
        auto* row = new CardButton;
        // Normal and selected styles are both fully clear, so a row shows selection only through
        // its mark and bold name.
        CardStyle clear;
        clear.fillOpacity = 0;
        row->setNormalStyle(clear);
        row->setSelectedStyle(clear);
        row->setObjectName(QStringLiteral("modelRow:") + model.id);
        row->setAccessibleName(model.displayName);
        // A press on a row only selects the model; downloading needs the row's own button.
        connect(row, &CardButton::clicked, this, [this, id = model.id] { m_manager.selectModel(id); });
        shown.content = new QHBoxLayout(row);
        shown.content->setContentsMargins(16, 10, 16, 10);
        shown.content->setSpacing(12);
        shown.mark = new QLabel;
        shown.mark->setObjectName(QStringLiteral("modelMark:") + model.id);
        // At least 24 pixels, so the circle and the check mark take the same width and the names
        // line up.
        shown.mark->setFixedWidth(qMax(24, TextStyles::pixelSize(TextStyle::title3)));
        shown.mark->setAlignment(Qt::AlignCenter);
        shown.content->addWidget(shown.mark);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        shown.nameRow = new QHBoxLayout;
        shown.nameRow->setSpacing(6);
        shown.name = textLabel(model.displayName, TextStyle::body, ColorToken::primary);
        shown.name->setObjectName(QStringLiteral("modelName:") + model.id);
        shown.nameRow->addWidget(shown.name);
        shown.nameRow->addStretch(1);
        text->addLayout(shown.nameRow);
        text->addWidget(textLabel(model.size + QStringLiteral(" \u00B7 ") + localized(model.note), TextStyle::caption,
                                  ColorToken::secondary));
        shown.content->addLayout(text, 1);
        rows->addWidget(row);
        // A 44-pixel-inset divider follows every row except the last. With no models the loop
        // never runs, so last() is not reached.
        if (model.id != models.last().id)
            rows->addWidget(panes::divider(44));
        m_modelRows.append(shown);
    }
    layout->addLayout(rows);
}

void ToolsSettingsView::updateModelRows()
{
    for (ModelRow& shown : m_modelRows) {
        ToolsSettingsRules::ModelRowState state;
        state.selected = m_manager.selectedModelID() == shown.id;
        state.downloaded = WhisperModelManager::isModelOnDisk(shown.id);
        state.loaded = m_manager.loadedModelID() == shown.id;
        state.downloadingHere = m_manager.isDownloading() && state.selected;
        if (m_manager.updateStatuses().contains(shown.id))
            state.status = m_manager.updateStatuses().value(shown.id);
        // A row's look packs its state flags and status into one string. For example, a row that
        // is selected and on disk, with nothing else set and no status, reads "11000". The global
        // downloading flag is included because it enables and disables the buttons of every row.
        const QString look = flag(state.selected) + flag(state.downloaded) + flag(state.loaded)
            + flag(state.downloadingHere) + flag(m_manager.isDownloading())
            + (state.status ? QString::number(int(*state.status)) : QString());
        // Rows whose look is unchanged are skipped, so a progress tick touches no row widgets.
        if (look == shown.look)
            continue;
        shown.look = look;

        shown.mark->setPixmap(Symbols::pixmap(
            state.selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
            TextStyles::pixelSize(TextStyle::title3),
            KitColors::color(state.selected ? ColorToken::accent : ColorToken::secondary), 2.0));
        TextStyles::apply(shown.name, TextStyle::body, state.selected ? QFont::DemiBold : QFont::Normal);

        const auto badge = [](const QString& key, ColorToken color, const QString& name) {
            QLabel* label = textLabel(localized(key), TextStyle::caption2, color);
            label->setObjectName(name);
            label->setContentsMargins(5, 1, 5, 1);
            const QColor fill = KitColors::color(color, 0.15);
            label->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1,%2,%3,%4); border-radius: 7px; }")
                                     .arg(fill.red())
                                     .arg(fill.green())
                                     .arg(fill.blue())
                                     .arg(fill.alphaF()));
            return label;
        };
        // Badges sit after the name, the loaded one first.
        if (state.loaded != bool(shown.loadedBadge)) {
            delete shown.loadedBadge;
            if (state.loaded) {
                shown.loadedBadge = badge(QStringLiteral("settings.tools.model.loaded"), ColorToken::accent,
                                          QStringLiteral("modelLoadedBadge:") + shown.id);
                shown.nameRow->insertWidget(1, shown.loadedBadge);
            }
        }
        const bool updateAvailable = state.status == WhisperModelManager::UpdateStatus::available;
        if (updateAvailable != bool(shown.updateBadge)) {
            delete shown.updateBadge;
            if (updateAvailable) {
                shown.updateBadge = badge(QStringLiteral("settings.tools.model.update.available"),
                                          ColorToken::orange, QStringLiteral("modelUpdateBadge:") + shown.id);
                // The update badge goes after the loaded badge when there is one. A loaded badge
                // added later is inserted at 1 and pushes it back, so the loaded badge stays
                // first.
                shown.nameRow->insertWidget(shown.loadedBadge ? 2 : 1, shown.updateBadge);
            }
        }

        // The trailing control is made anew only when it becomes another one.
        const ToolsSettingsRules::TrailingControl trailing = ToolsSettingsRules::trailingControl(state);
        // A kind change replaces the old control with a new one appended to the end of the row. An
        // unchanged kind keeps its widget, and with it any connection.
        if (!shown.trailing || shown.trailingKind != trailing) {
            delete shown.trailing;
            shown.trailingKind = trailing;
            switch (trailing) {
            case ToolsSettingsRules::TrailingControl::spinner:
                shown.trailing = panes::spinner(16);
                shown.trailing->setObjectName(QStringLiteral("modelSpinner:") + shown.id);
                break;
            case ToolsSettingsRules::TrailingControl::updateButton:
            case ToolsSettingsRules::TrailingControl::downloadButton: {
                const bool update = trailing == ToolsSettingsRules::TrailingControl::updateButton;
                QPushButton* button = panes::borderlessButton(
                    localized(update ? QStringLiteral("settings.tools.model.update")
                                     : QStringLiteral("settings.tools.model.download")),
                    update ? ColorToken::orange : ColorToken::accent);
                button->setObjectName((update ? QStringLiteral("modelUpdate:") : QStringLiteral("modelDownload:"))
                                      + shown.id);
                // Both update and download buttons go through downloadModel, which selects the
                // model and ignores the press while a download runs.
                connect(button, &QPushButton::clicked, this, [this, id = shown.id] { downloadModel(id); });
                shown.trailing = button;
                break;
            }
            case ToolsSettingsRules::TrailingControl::downloadedMark:
                shown.trailing = panes::symbolLabel(QStringLiteral("arrow.down.circle.fill"), ColorToken::secondary);
                shown.trailing->setObjectName(QStringLiteral("modelDownloaded:") + shown.id);
                break;
            }
            shown.content->addWidget(shown.trailing);
        }
        // One download at a time: every row waits while any download runs.
        if (auto* button = qobject_cast<QPushButton*>(shown.trailing.data()))
            button->setEnabled(!m_manager.isDownloading());
        if (trailing == ToolsSettingsRules::TrailingControl::downloadedMark)
            shown.trailing->setToolTip(localized(ToolsSettingsRules::downloadedTooltipKey(state.status)));
    }
}

void ToolsSettingsView::addDownloadProgress(QVBoxLayout* layout)
{
    CardStyle style;
    style.cornerRadius = 0;
    style.fill = ColorToken::quaternary;
    style.fillOpacity = 0.3;
    auto* block = new CardFrame(style);
    block->setObjectName(QStringLiteral("modelDownloadProgress"));
    auto* content = new QVBoxLayout(block);
    content->setContentsMargins(20, 12, 20, 12);
    content->setSpacing(6);
    const double progress = m_manager.downloadProgress();
    const ToolsSettingsRules::DownloadProgressForm form = ToolsSettingsRules::downloadProgressForm(progress);
    const QString name = ToolsSettingsRules::progressModelName(m_manager.selectedModelID());
    auto* row = new QHBoxLayout;
    // While finalizing, a sync symbol is shown, the text is secondary, the percentage is left out
    // and the bar is indeterminate.
    if (form.finalizing)
        row->addWidget(panes::symbolLabel(QStringLiteral("arrow.triangle.2.circlepath"), ColorToken::secondary, 12));
    QLabel* text = textLabel(localized(form.textKey, {name}), TextStyle::callout,
                             form.finalizing ? ColorToken::secondary : ColorToken::primary);
    text->setObjectName(QStringLiteral("modelDownloadText"));
    m_downloadText = text;
    row->addWidget(text);
    row->addStretch(1);
    if (!form.finalizing) {
        QLabel* percent = textLabel(form.percentage, TextStyle::callout, ColorToken::secondary);
        TextStyles::applyMonospaced(percent, TextStyle::callout);
        percent->setObjectName(QStringLiteral("modelDownloadPercent"));
        // The percentage label is kept only in the non-finalizing form. The change to finalizing
        // changes the progress shape, so the block is rebuilt without it.
        m_downloadPercent = percent;
        row->addWidget(percent);
    }
    content->addLayout(row);
    QProgressBar* bar = progressBar(!form.finalizing, progress);
    bar->setObjectName(QStringLiteral("modelDownloadBar"));
    m_downloadBar = bar;
    content->addWidget(bar);
    layout->addWidget(block);
}

void ToolsSettingsView::addModelError(QVBoxLayout* layout)
{
    layout->addWidget(panes::divider());
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(6);
    row->addWidget(panes::symbolLabel(QStringLiteral("exclamationmark.triangle"), ColorToken::red, 12), 0, Qt::AlignTop);
    QLabel* text = panes::wrappingLabel(m_manager.lastError().value_or(QString()), TextStyle::caption, ColorToken::red);
    text->setObjectName(QStringLiteral("modelError"));
    // At most two lines.
    text->setMaximumHeight(text->fontMetrics().lineSpacing() * 2 + 2);
    row->addWidget(text, 1);
    layout->addLayout(row);
}

void ToolsSettingsView::addToolsBlock(QVBoxLayout* layout)
{
    auto* block = new QVBoxLayout;
    block->setContentsMargins(20, 14, 20, 14);
    block->setSpacing(10);

    // yt-dlp title row and header control.
    auto* title = new QHBoxLayout;
    title->addWidget(textLabel(localized(QStringLiteral("settings.tools.ytdlp.title")), TextStyle::headline), 0,
                     Qt::AlignTop);
    title->addStretch(1);
    const DownloaderSectionRules::HeaderForm header = DownloaderSectionRules::headerForm(
        m_ytDlp.updateStatus(), m_ytDlp.isCheckingForUpdates(), m_ytDlp.isCheckingFFmpegUpdates());
    // The header control is an update button, a busy row or the check button, as decided by
    // DownloaderSectionRules from the yt-dlp status and both checking flags.
    switch (header.control) {
    case DownloaderSectionRules::HeaderControl::updateButton: {
        QPushButton* update = panes::borderlessButton(localized(QStringLiteral("settings.tools.model.update")),
                                                      ColorToken::orange);
        update->setObjectName(QStringLiteral("ytDlpUpdateButton"));
        connect(update, &QPushButton::clicked, this, [this] { static_cast<void>(m_ytDlp.updateYtDlp()); });
        title->addWidget(update, 0, Qt::AlignTop);
        break;
    }
    case DownloaderSectionRules::HeaderControl::busy:
        title->addWidget(busyRow(localized(header.busyTextKey), QStringLiteral("ytDlpBusy")), 0, Qt::AlignTop);
        break;
    case DownloaderSectionRules::HeaderControl::checkButton: {
        QPushButton* check = panes::borderlessButton(localized(QStringLiteral("settings.tools.model.check.updates")),
                                                     ColorToken::accent, TextStyle::caption,
                                                     QStringLiteral("arrow.triangle.2.circlepath"));
        check->setObjectName(QStringLiteral("ytDlpCheckButton"));
        connect(check, &QPushButton::clicked, this, &ToolsSettingsView::checkTools);
        title->addWidget(check, 0, Qt::AlignTop);
        break;
    }
    }
    block->addLayout(title);
    block->addWidget(captionLine(localized(QStringLiteral("settings.tools.ytdlp.description"))));

    // yt-dlp card.
    const ToolCardForm ytDlpForm = DownloaderSectionRules::cardForm(m_ytDlp.updateStatus(), m_ytDlp.lastKnownVersion());
    CardFrame* ytDlpCard = toolCard(ytDlpForm, QStringLiteral("ytDlpCard"));
    if (ytDlpForm.showsProgress) {
        const ToolProgressForm progress = DownloaderSectionRules::updateProgressForm(m_ytDlp.binaryUpdateProgress());
        // toolCard always lays the card out horizontally, so the cast holds. The bar and text come
        // after the card's own symbol and texts.
        auto* cardLayout = static_cast<QHBoxLayout*>(ytDlpCard->layout());
        cardLayout->setSpacing(6);
        m_ytDlpBar = progressBar(progress.determinate, m_ytDlp.binaryUpdateProgress(), 80);
        cardLayout->addWidget(m_ytDlpBar);
        QLabel* text = textLabel(progress.textKey.isEmpty() ? progress.percentage : localized(progress.textKey),
                                 TextStyle::callout, ColorToken::secondary);
        if (progress.textKey.isEmpty())
            TextStyles::applyMonospaced(text, TextStyle::callout);
        text->setObjectName(QStringLiteral("ytDlpCardText"));
        m_ytDlpProgressText = text;
        cardLayout->addWidget(text);
    }
    // The stretch goes in after any progress widgets, so they sit next to the version text and the
    // spare space ends up on the right.
    static_cast<QHBoxLayout*>(ytDlpCard->layout())->addStretch(1);
    block->addWidget(ytDlpCard);

    // ffmpeg card.
    const UpdateStatus ffmpegStatus = m_ytDlp.ffmpegUpdateStatus();
    const bool programFound = ConverterCardRules::needsProgramLookup(ffmpegStatus)
        && m_ytDlp.locateFFmpeg().has_value();
    const ToolCardForm ffmpegForm = ConverterCardRules::cardForm(ffmpegStatus, programFound,
                                                                 m_ytDlp.ffmpegLastKnownVersion());
    CardFrame* ffmpegCard = toolCard(ffmpegForm, QStringLiteral("ffmpegCard"));
    auto* ffmpegLayout = static_cast<QHBoxLayout*>(ffmpegCard->layout());
    if (ffmpegForm.showsProgress) {
        const double value = m_ytDlp.ffmpegBinaryUpdateProgress();
        const ToolProgressForm progress = ConverterCardRules::installProgressForm(value);
        auto* stack = new QVBoxLayout;
        stack->setSpacing(4);
        auto* row = new QHBoxLayout;
        QLabel* text = textLabel(localized(progress.textKey), TextStyle::callout);
        text->setObjectName(QStringLiteral("ffmpegCardText"));
        m_ffmpegProgressText = text;
        row->addWidget(text);
        row->addStretch(1);
        if (!progress.percentage.isEmpty()) {
            QLabel* percent = textLabel(progress.percentage, TextStyle::callout, ColorToken::secondary);
            TextStyles::applyMonospaced(percent, TextStyle::callout);
            percent->setObjectName(QStringLiteral("ffmpegCardPercent"));
            m_ffmpegPercent = percent;
            row->addWidget(percent);
        }
        stack->addLayout(row);
        m_ffmpegBar = progressBar(progress.determinate, value);
        stack->addWidget(m_ffmpegBar);
        // With progress, the stack takes stretch factor 1 in place of the plain stretch, so the
        // bar fills the card up to the action button.
        ffmpegLayout->addLayout(stack, 1);
    } else {
        ffmpegLayout->addStretch(1);
    }
    QPushButton* action = nullptr;
    switch (ffmpegForm.button) {
    case ToolCardForm::Button::none:
        break;
    case ToolCardForm::Button::update:
        action = panes::borderlessButton(localized(QStringLiteral("settings.tools.model.update")), ColorToken::orange);
        action->setObjectName(QStringLiteral("ffmpegUpdate"));
        break;
    case ToolCardForm::Button::download:
        action = new ProminentButton(localized(QStringLiteral("settings.tools.ffmpeg.download")));
        action->setObjectName(QStringLiteral("ffmpegDownload"));
        action->setDefault(false);
        TextStyles::apply(action, TextStyle::callout);
        break;
    case ToolCardForm::Button::tryAgain:
        action = panes::borderlessButton(localized(QStringLiteral("settings.tools.ffmpeg.try.again")),
                                         ColorToken::accent);
        action->setObjectName(QStringLiteral("ffmpegTryAgain"));
        break;
    case ToolCardForm::Button::retry:
        action = panes::borderlessButton(localized(QStringLiteral("settings.tools.ffmpeg.retry")), ColorToken::accent,
                                         TextStyle::caption, QStringLiteral("arrow.triangle.2.circlepath"));
        action->setObjectName(QStringLiteral("ffmpegRetry"));
        break;
    }
    if (action) {
        const bool retry = ffmpegForm.button == ToolCardForm::Button::retry;
        // Retry only re-runs the ffmpeg update check; update, download and try-again all start the
        // install.
        connect(action, &QPushButton::clicked, this, [this, retry] {
            if (retry)
                static_cast<void>(m_ytDlp.checkFFmpegUpdates());
            else
                static_cast<void>(m_ytDlp.installFFmpeg());
        });
        ffmpegLayout->addWidget(action);
    }
    block->addWidget(ffmpegCard);

    // DownloaderSectionRules decides whether the line shows, from the last check and the checking
    // flag, and the line shows the yt-dlp check date only.
    if (DownloaderSectionRules::showsLastChecked(m_ytDlp.lastUpdateCheck(), m_ytDlp.isCheckingForUpdates())) {
        QLabel* checked = textLabel(localized(QStringLiteral("settings.tools.ytdlp.checked"),
                                              {ToolsSettingsRules::lastCheckedText(m_ytDlp.lastUpdateCheck(),
                                                                                   m_clock(), interfaceLocale())}),
                                    TextStyle::caption2, ColorToken::tertiary);
        checked->setObjectName(QStringLiteral("ytDlpLastChecked"));
        block->addWidget(checked);
    }
    layout->addLayout(block);
}

} // namespace vellumark
