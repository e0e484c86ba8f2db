#include "detail/LectureDetailView.h"

#include "consolidation/ConsolidationService.h"
#include "detail/DelayedTooltip.h"
#include "detail/FrameCapture.h"
#include "detail/GStreamerSoundSinks.h"
#include "detail/LatestVideoFrame.h"
#include "detail/LectureDetailModel.h"
#include "detail/MediaBackend.h"
#include "detail/MediaProbe.h"
#include "detail/PipelineController.h"
#include "detail/PipelineRun.h"
#include "detail/PlayerMediaFile.h"
#include "detail/PlayerRetirement.h"
#include "detail/PlayerSeek.h"
#include "detail/PlayerTimeline.h"
#include "detail/SourceVideoRedownload.h"
#include "export/ExportManager.h"
#include "import/URLDownloadService.h"
#include "library/AppPaths.h"
#include "library/Lecture.h"
#include "library/LectureFileCache.h"
#include "library/LectureLiveStates.h"
#include "library/LocalizationManager.h"
#include "library/ProcessingState.h"
#include "library/StoredTranscript.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BorderlessButton.h"
#include "platform/ui/FlowLayout.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"
#include "transcription/WhisperModelManager.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <cmath>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;
using ui::Symbols;
using ui::TextStyle;
using ui::TextStyles;

namespace {

QLabel* makeLabel(TextStyle style, ColorToken colour, std::optional<QFont::Weight> weight = std::nullopt)
{
    auto* label = new QLabel;
    TextStyles::apply(label, style, weight);
    KitColors::applyTextColor(label, colour);
    return label;
}

QLabel* symbolLabel(const QString& symbol, ColorToken colour, int pixelSize)
{
    auto* label = new QLabel;
    label->setPixmap(Symbols::pixmap(symbol, pixelSize, KitColors::color(colour), label->devicePixelRatioF()));
    label->setFixedSize(pixelSize, pixelSize);
    return label;
}

// The small indeterminate spinner of the panel.
QProgressBar* makeSpinner()
{
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 6);
    return spinner;
}

// A menu button of the panel: the chosen model's name with the up-down
// chevron after it.
ui::BorderlessButton* makeMenuButton(const QString& objectName)
{
    auto* button = new ui::BorderlessButton;
    button->setObjectName(objectName);
    button->setTextStyle(TextStyle::subheadline, ColorToken::secondary);
    button->setTrailingSymbol(QStringLiteral("chevron.up.chevron.down"), ColorToken::tertiary);
    button->setSpacing(3);
    button->setMenu(new QMenu(button));
    return button;
}

// A warning that leads to its fix: the triangle, then the text.
ui::BorderlessButton* makeWarningButton(const QString& objectName, ColorToken textColour, int spacing)
{
    auto* button = new ui::BorderlessButton;
    button->setObjectName(objectName);
    button->setTextStyle(TextStyle::subheadline, textColour);
    button->setLeadingSymbol(QStringLiteral("exclamationmark.triangle.fill"), ColorToken::orange);
    button->setSpacing(spacing);
    return button;
}

QString fileSizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace

// The dark area of the player: the video, or what stands in for it, and the
// play/pause overlay. A click toggles playback.
class LectureDetailView::PlayerArea : public QWidget
{
    static constexpr int noteMaximumWidthPixels = 260;

public:
    explicit PlayerArea(LectureDetailView& view)
        : QWidget(&view)
        , m_view(view)
    {
        setObjectName(QStringLiteral("playerArea"));
        setMinimumHeight(240);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        m_missingPanel = new QWidget(this);
        auto* layout = new QVBoxLayout(m_missingPanel);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(14);
        layout->setAlignment(Qt::AlignCenter);
        auto* icon = new QLabel;
        icon->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle"), 36, QColor(255, 255, 255, 115)));
        icon->setAlignment(Qt::AlignCenter);
        m_missingTitle = whiteLabel(TextStyle::callout, 0.6);
        m_redownloadButton = new QPushButton;
        m_redownloadButton->setObjectName(QStringLiteral("redownloadButton"));
        m_redownloadButton->setIcon(Symbols::icon(QStringLiteral("arrow.down.circle"), QColor(255, 255, 255, 191)));
        // White text on a white tint over the dark player (the tint composed
        // over black, which the button style draws opaque); the desktop's own
        // light button left the white symbol without contrast.
        QPalette buttonPalette = m_redownloadButton->palette();
        buttonPalette.setColor(QPalette::Button, QColor(77, 77, 77));
        buttonPalette.setColor(QPalette::ButtonText, QColor(255, 255, 255, 191));
        m_redownloadButton->setPalette(buttonPalette);
        m_redownloadProgress = new QProgressBar;
        m_redownloadProgress->setMaximumWidth(220);
        m_redownloadProgress->setTextVisible(false);
        m_redownloadProgress->setFixedHeight(6);
        m_note = whiteLabel(TextStyle::caption, 0.3);
        m_note->setWordWrap(true);
        m_note->setMaximumWidth(noteMaximumWidthPixels);
        for (QWidget* widget : {static_cast<QWidget*>(icon), static_cast<QWidget*>(m_missingTitle),
                                static_cast<QWidget*>(m_redownloadButton), static_cast<QWidget*>(m_redownloadProgress),
                                static_cast<QWidget*>(m_note)})
            layout->addWidget(widget, 0, Qt::AlignHCenter);
        m_missingPanel->hide();
        m_playerNote = new QLabel(this);
        m_playerNote->setObjectName(QStringLiteral("playerNote"));
        m_playerNote->setWordWrap(true);
        m_playerNote->setAlignment(Qt::AlignCenter);
        m_playerNote->setContentsMargins(12, 6, 12, 6);
        m_playerNote->setAutoFillBackground(true);
        TextStyles::apply(m_playerNote, TextStyle::caption);
        QPalette notePalette = m_playerNote->palette();
        notePalette.setColor(QPalette::Window, QColor(0, 0, 0, 166));
        notePalette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.85));
        m_playerNote->setPalette(notePalette);
        m_playerNote->hide();
        m_overlayTimer.setSingleShot(true);
        connect(&m_overlayTimer, &QTimer::timeout, this, [this] {
            m_overlayOpacity = 0;
            update();
        });
    }

    void setFrame(const QImage& frame)
    {
        // Shown already (the last frame, set again while the player plays on).
        if (!frame.isNull() && frame.cacheKey() == m_frame.cacheKey())
            return;
        m_frame = frame;
        setProperty("hasPicture", !m_frame.isNull() || !m_thumbnail.isNull());
        update();
    }
    void clearFrame() { setFrame({}); }
    void setThumbnail(const QImage& thumbnail)
    {
        m_thumbnail = thumbnail;
        setProperty("hasPicture", !m_frame.isNull() || !m_thumbnail.isNull());
        update();
    }
    bool hasFrame() const { return !m_frame.isNull(); }

    void flashOverlay(const QString& symbol)
    {
        m_overlayIcon = symbol;
        m_overlayOpacity = 1.0;
        m_overlayTimer.start(800);
        update();
    }

    void showMissingSource(bool missing, const LectureDetailDisplay::MissingSourceLook& look)
    {
        using NoteTone = LectureDetailDisplay::MissingSourceLook::NoteTone;
        m_missingPanel->setVisible(missing);
        m_missingTitle->setText(localized(QStringLiteral("detail.source.missing")));
        m_redownloadButton->setText(localized(QStringLiteral("detail.redownload")));
        m_redownloadButton->setVisible(look.offersDownload);
        m_redownloadProgress->setVisible(look.showsProgress);
        m_redownloadProgress->setRange(0, look.progress ? 1000 : 0);
        m_redownloadProgress->setValue(int(look.progress.value_or(0) * 1000));
        m_note->setWordWrap(look.noteWraps);
        m_note->setText(look.note);
        // A centred layout gives a wrapped label the height of its text at the
        // panel's width: fix the width it wraps at and the height that needs,
        // or a note of three lines (German) is cut.
        if (look.noteWraps) {
            const int widthPixels =
                std::min(noteMaximumWidthPixels, m_note->fontMetrics().horizontalAdvance(look.note) + 1);
            m_note->setFixedWidth(widthPixels);
            m_note->setMinimumHeight(m_note->heightForWidth(widthPixels));
        } else {
            m_note->setMinimumSize(0, 0);
            m_note->setMaximumWidth(noteMaximumWidthPixels);
        }
        switch (look.noteTone) {
        case NoteTone::faint:
            setWhite(m_note, 0.4);
            break;
        case NoteTone::fainter:
            setWhite(m_note, 0.35);
            break;
        case NoteTone::faintest:
            setWhite(m_note, 0.3);
            break;
        case NoteTone::red:
            m_note->setPalette(KitColors::textPalette(m_note->palette(), ColorToken::red));
            break;
        }
        m_note->setAlignment(Qt::AlignCenter);
        m_missingPanel->setGeometry(rect());
        update();
    }

    QPushButton* redownloadButton() const { return m_redownloadButton; }

    // A line under the picture about the player (no sound, cannot play); empty hides it.
    void setPlayerNote(const QString& text)
    {
        if (m_playerNote->text() == text && m_playerNote->isHidden() == text.isEmpty())
            return;
        m_playerNote->setText(text);
        m_playerNote->setVisible(!text.isEmpty());
        placePlayerNote();
    }

    void setConverting(bool converting)
    {
        if (m_converting == converting)
            return;
        m_converting = converting;
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        m_missingPanel->setGeometry(rect());
        placePlayerNote();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_view.togglePlayPause();
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.fillRect(rect(), Qt::black);
        const QImage& picture = m_frame.isNull() ? m_thumbnail : m_frame;
        if (m_converting && m_frame.isNull()) {
            QFont caption = font();
            caption.setPixelSize(TextStyles::pixelSize(TextStyle::caption));
            painter.setFont(caption);
            painter.setPen(QColor::fromRgbF(1, 1, 1, 0.65));
            painter.drawText(rect(), Qt::AlignCenter, localized(QStringLiteral("detail.converting")));
        } else if (!picture.isNull() && !m_missingPanel->isVisible()) {
            const QSize fitted = picture.size().scaled(size(), Qt::KeepAspectRatio);
            const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
            painter.drawImage(target, picture);
        } else if (!m_missingPanel->isVisible()) {
            const QPixmap film = Symbols::pixmap(QStringLiteral("film.stack"), 48, QColor(255, 255, 255, 64),
                                                 devicePixelRatioF());
            painter.drawPixmap(QRect(rect().center() - QPoint(24, 24), QSize(48, 48)), film);
        }
        if (m_overlayOpacity > 0) {
            painter.setOpacity(m_overlayOpacity);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 115));
            const int diameter = 40 + 2 * 22;
            const QRect circle(rect().center() - QPoint(diameter / 2, diameter / 2), QSize(diameter, diameter));
            painter.drawEllipse(circle);
            painter.drawPixmap(circle.adjusted(22, 22, -22, -22),
                               Symbols::pixmap(m_overlayIcon, 40, Qt::white, devicePixelRatioF()));
        }
    }

private:
    void placePlayerNote()
    {
        const int height = m_playerNote->heightForWidth(width());
        m_playerNote->setGeometry(0, this->height() - height, width(), height);
        m_playerNote->raise();
    }
    static void setWhite(QLabel* label, double opacity)
    {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, opacity));
        label->setPalette(palette);
    }
    static QLabel* whiteLabel(TextStyle style, double opacity)
    {
        auto* label = new QLabel;
        TextStyles::apply(label, style);
        setWhite(label, opacity);
        return label;
    }

    LectureDetailView& m_view;
    QImage m_frame;
    QImage m_thumbnail;
    bool m_converting = false;
    QWidget* m_missingPanel = nullptr;
    QLabel* m_missingTitle = nullptr;
    QPushButton* m_redownloadButton = nullptr;
    QProgressBar* m_redownloadProgress = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_playerNote = nullptr;
    QString m_overlayIcon = QStringLiteral("play.fill");
    double m_overlayOpacity = 0;
    QTimer m_overlayTimer;
};

// The title and the pipeline panel under the player: as tall as they need
// while the window has room (the player takes what is left), scrolling when a
// short window leaves them less.
class LectureDetailView::LowerSections : public QScrollArea
{
public:
    static constexpr int shortestHeight = 160;

    explicit LowerSections(QWidget* content)
    {
        setObjectName(QStringLiteral("lowerSectionsScroller"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        setBackgroundRole(QPalette::Window);
        viewport()->setBackgroundRole(QPalette::Window);
        content->setBackgroundRole(QPalette::Window);
        setWidget(content);
    }

    QSize sizeHint() const override
    {
        // The content's height at the width it has, once it has one.
        const QWidget* content = widget();
        const int width = testAttribute(Qt::WA_Resized) ? viewport()->width() : content->sizeHint().width();
        const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        return {content->sizeHint().width(), height};
    }
    QSize minimumSizeHint() const override
    {
        return {widget()->minimumSizeHint().width(), shortestHeight};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        const bool widthChanged = event->size().width() != event->oldSize().width();
        QScrollArea::resizeEvent(event);
        if (widthChanged)
            updateGeometry();
    }
};

// One stage of the pipeline: its mark, its title, a spinner or its accessory,
// and a progress bar while the stage reports one.
class LectureDetailView::StageRow : public QWidget
{
public:
    StageRow(int number, QWidget* accessory)
        : m_number(number)
        , m_accessory(accessory)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 11, 0, 11);
        column->setSpacing(5);
        m_row = new QHBoxLayout;
        m_row->setSpacing(12);
        m_indicator = new QLabel;
        m_indicator->setFixedSize(24, 24);
        m_title = new QLabel;
        m_spinner = makeSpinner();
        m_row->addWidget(m_indicator);
        m_row->addWidget(m_title);
        m_row->addStretch(1);
        m_row->addSpacing(16);
        m_row->addWidget(m_spinner);
        if (m_accessory)
            m_row->addWidget(m_accessory);
        column->addLayout(m_row);
        // Where the accessory goes when the row is too narrow for it.
        m_accessoryRow = new QHBoxLayout;
        m_accessoryRow->setContentsMargins(36, 0, 0, 0);
        m_accessoryRow->addStretch(1);
        column->addLayout(m_accessoryRow);
        m_bar = new QProgressBar;
        m_bar->setRange(0, 1000);
        m_bar->setTextVisible(false);
        m_bar->setFixedHeight(6);
        auto* barRow = new QHBoxLayout;
        barRow->setContentsMargins(36, 0, 0, 0);
        barRow->addWidget(m_bar);
        column->addLayout(barRow);
        setObjectName(QStringLiteral("stageRow%1").arg(number));
    }

    void show(PipelineStageState state, const QString& title, std::optional<double> progress)
    {
        m_title->setText(title);
        const bool pending = state == PipelineStageState::pending;
        TextStyles::apply(m_title, TextStyle::body, pending ? QFont::Normal : QFont::Medium);
        KitColors::applyTextColor(m_title, pending ? ColorToken::tertiary : ColorToken::primary);
        m_indicator->setPixmap(indicator(state));
        const auto trailing = PipelinePresentation::trailingItem(state, progress, m_accessory != nullptr);
        m_spinner->setVisible(trailing == PipelinePresentation::TrailingItem::spinner);
        if (m_accessory)
            m_accessory->setVisible(trailing == PipelinePresentation::TrailingItem::accessory);
        m_bar->setVisible(PipelinePresentation::showsProgressBar(progress));
        m_bar->setValue(int(progress.value_or(0) * 1000));
        m_state = state;
        adaptToWidth();
    }

    PipelineStageState state() const { return m_state; }
    QString title() const { return m_title->text(); }

    // As narrow as the title's longest word and the accessory on a line of
    // its own allow.
    QSize minimumSizeHint() const override
    {
        QSize size = QWidget::minimumSizeHint();
        const QFontMetrics metrics(m_title->font());
        int longestWord = 0;
        for (const QString& word : m_title->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            longestWord = std::max(longestWord, metrics.horizontalAdvance(word) + 2);
        int width = 24 + 12 + longestWord;
        if (m_accessory)
            width = std::max(width, 36 + m_accessory->minimumSizeHint().width());
        size.setWidth(width);
        return size;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        adaptToWidth();
    }

private:
    // The accessory stays beside the title while the row is wide enough for
    // both and moves under the title otherwise; a title wider than the row
    // wraps.
    void adaptToWidth()
    {
        const int titleWidth = QFontMetrics(m_title->font()).horizontalAdvance(m_title->text()) + 2;
        const bool wrap = width() < 24 + 12 + titleWidth;
        if (wrap != m_title->wordWrap())
            m_title->setWordWrap(wrap);
        if (!m_accessory)
            return;
        const bool below = width() < 24 + 12 + titleWidth + 12 + 16 + 12 + m_accessory->sizeHint().width();
        if (below == m_accessoryBelow)
            return;
        m_accessoryBelow = below;
        m_row->removeWidget(m_accessory);
        m_accessoryRow->removeWidget(m_accessory);
        (below ? m_accessoryRow : m_row)->addWidget(m_accessory);
    }

    QPixmap indicator(PipelineStageState state) const
    {
        const double ratio = devicePixelRatioF();
        QPixmap pixmap(QSize(24, 24) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont number = font();
        number.setPixelSize(11);
        switch (state) {
        case PipelineStageState::pending:
            painter.setPen(QPen(KitColors::color(ColorToken::secondary, 0.35), 1.5));
            painter.drawEllipse(QRectF(0.75, 0.75, 22.5, 22.5));
            number.setWeight(QFont::Medium);
            painter.setFont(number);
            painter.setPen(KitColors::color(ColorToken::secondary, 0.5));
            painter.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, QLocale().toString(m_number));
            break;
        case PipelineStageState::active:
            painter.setPen(Qt::NoPen);
            painter.setBrush(KitColors::color(ColorToken::accent));
            painter.drawEllipse(QRectF(0, 0, 24, 24));
            number.setWeight(QFont::Bold);
            painter.setFont(number);
            painter.setPen(Qt::white);
            painter.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, QLocale().toString(m_number));
            break;
        case PipelineStageState::done:
            painter.drawPixmap(QRect(1, 1, 22, 22), Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), 22,
                                                                    KitColors::color(ColorToken::accent), ratio));
            break;
        case PipelineStageState::failed:
            painter.drawPixmap(QRect(1, 1, 22, 22), Symbols::pixmap(QStringLiteral("xmark.circle.fill"), 22,
                                                                    KitColors::color(ColorToken::red), ratio));
            break;
        }
        return pixmap;
    }

    int m_number;
    QWidget* m_accessory;
    QHBoxLayout* m_row = nullptr;
    QHBoxLayout* m_accessoryRow = nullptr;
    bool m_accessoryBelow = false;
    QLabel* m_indicator = nullptr;
    QLabel* m_title = nullptr;
    QProgressBar* m_spinner = nullptr;
    QProgressBar* m_bar = nullptr;
    PipelineStageState m_state = PipelineStageState::pending;
};

LectureDetailView::LectureDetailView(PipelineController& pipeline, PipelineServices& services, QWidget* parent)
    : QWidget(parent)
    , m_pipeline(pipeline)
    , m_services(services)
    , m_model(new LectureDetailModel(pipeline, services, this))
    , m_frameCapture(std::make_unique<FrameCapture>(services))
{
    setObjectName(QStringLiteral("LectureDetailView"));
    m_playerSeek = new PlayerSeek(this);
    connect(m_playerSeek, &PlayerSeek::wentPastThePicture, this, &LectureDetailView::showLastFrameIfPastThePicture);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildPlayerSection(layout);
    m_lowerContent = new QWidget;
    m_lowerContent->setObjectName(QStringLiteral("lowerSections"));
    auto* lower = new QVBoxLayout(m_lowerContent);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(0);
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setContentsMargins(24, 24, 24, 24);
    titleColumn->setSpacing(20);
    buildTitleSection(titleColumn);
    lower->addLayout(titleColumn);
    auto* panelColumn = new QVBoxLayout;
    panelColumn->setContentsMargins(24, 24, 24, 24);
    panelColumn->setSpacing(0);
    buildPipelineSection(panelColumn);
    lower->addLayout(panelColumn);
    lower->addStretch(1);
    layout->addWidget(new LowerSections(m_lowerContent));

    // The shown lecture's state is always the same object; the view reads
    // it only while it shows that lecture.
    ProcessingState* shown = &m_pipeline.states().shown();
    for (auto signal : {&ProcessingState::transcriptionProgressChanged, &ProcessingState::screenshotProgressChanged,
                        &ProcessingState::isParallelCapturingChanged, &ProcessingState::exportStatusChanged,
                        &ProcessingState::isModifiedSinceExportChanged})
        connect(shown, signal, this, &LectureDetailView::refresh);
    connect(&m_pipeline, &PipelineController::runFinished, this, &LectureDetailView::refresh);
    connect(&m_pipeline, &PipelineController::runChanged, this, [this](const QUuid& id) {
        if (isShown(id))
            refresh();
    });
    connect(m_model, &LectureDetailModel::lectureChanged, this, [this](const QUuid& id) {
        if (isShown(id))
            refresh();
    });
    connect(m_model, &LectureDetailModel::playableCopyEnded, this, [this](const QUuid& id, const QString& path) {
        if (!isShown(id) || !m_awaitsPlayableCopy)
            return;
        m_awaitsPlayableCopy = false;
        // What plays now is the copy (or, when none could be made, the
        // file itself once more): a refusal of it is told, not copied again.
        m_playerSource = PlayerSource::playableCopy;
        setUpPlayer(path, std::nullopt, std::nullopt);
        learnLastFrame(m_mediaLoad, path);
        refresh();
    });
    connect(m_model, &LectureDetailModel::playerRewrapEnded, this,
            [this](const QUuid& id, const QString& mediaPath, const QString& playablePath) {
                if (!isShown(id) || !m_awaitedRewrap || m_awaitedRewrap->mediaPath != mediaPath)
                    return;
                const AwaitedRewrap awaited = *std::exchange(m_awaitedRewrap, std::nullopt);
                // The rewrap keeps the media's times; when none could be
                // made, the media itself plays.
                m_playerSource = playablePath == mediaPath ? PlayerSource::original : PlayerSource::rewrap;
                setUpPlayer(playablePath, awaited.firstFrameSeconds, awaited.lastFrameSeconds);
                learnLastFrame(m_mediaLoad, playablePath);
                refresh();
            });
    connect(m_model, &LectureDetailModel::playableCopyFailed, this, [this](const QUuid& id, PlayerRefusalReason reason) {
        if (!isShown(id) || !m_awaitsPlayableCopy)
            return;
        m_awaitsPlayableCopy = false;
        m_playerFailure = reason;
        refresh();
    });
    connect(m_model, &LectureDetailModel::redownloaded, this, [this](const QUuid& id) {
        // The new file is loaded only while its lecture is the one shown.
        if (!isShown(id))
            return;
        m_sourceVideoMissing = false;
        loadMedia();
        refresh();
    });
    connect(&m_pipeline, &PipelineController::playerMuteRequested, this, [this](const QUuid& id, bool muted) {
        if (m_lecture && m_lecture->id() == id && m_audioOutput)
            m_audioOutput->setMuted(muted);
    });
    connect(&m_pipeline, &PipelineController::playerSeekRequested, this, [this](const QUuid& id, double seconds) {
        // Asked while the media loads, the seek waits for the player.
        if (m_lecture && m_lecture->id() == id)
            m_playerSeek->seekTo(qint64(seconds * 1000));
    });
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, &LectureDetailView::refresh);
    qApp->installEventFilter(this);
    m_optionKeyHeld = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

LectureDetailView::~LectureDetailView()
{
    qApp->removeEventFilter(this);
    releasePlayer();
}

void LectureDetailView::releasePlayer()
{
    if (!m_player)
        return;
    m_positionTimer->stop();
    m_playerSeek->setPlayer(nullptr, nullptr);
    m_soundSink.reset();
    m_player->disconnect(this);
    // The player, its sound and its file go once its sound has surely ended;
    // it lets go of the picture's output now.
    PlayerRetirement::retire(m_player, m_audioOutput, std::move(m_playerFile));
    delete m_videoSink;
    delete m_latestFrame;
    m_player = nullptr;
    m_audioOutput = nullptr;
    m_videoSink = nullptr;
    m_latestFrame = nullptr;
    m_playerSetUp.reset();
    m_playerLoadedMedia = false;
    m_playerPlayed = false;
    m_playerMadeAnew = false;
}

void LectureDetailView::buildPlayerSection(QVBoxLayout* layout)
{
    m_playerArea = new PlayerArea(*this);
    layout->addWidget(m_playerArea, 1);
    connect(m_playerArea->redownloadButton(), &QPushButton::clicked, this, [this] {
        if (!m_lecture || !m_model->canRedownload(*m_lecture))
            return;
        Q_EMIT redownloadRequested(m_lecture, *m_lecture->sourceURL());
        m_redownloadProgress = 0;
        m_redownloadStatus.clear();
        m_model->redownload(*m_lecture);
    });

    m_transportBar = new QWidget;
    m_transportBar->setAutoFillBackground(true);
    QPalette barPalette = m_transportBar->palette();
    barPalette.setColor(QPalette::Window, KitColors::color(ColorToken::windowBackground, 0.97));
    m_transportBar->setPalette(barPalette);
    auto* bar = new QHBoxLayout(m_transportBar);
    bar->setContentsMargins(12, 7, 12, 7);
    bar->setSpacing(8);
    m_currentTimeLabel = makeLabel(TextStyle::caption2, ColorToken::secondary);
    m_currentTimeLabel->setObjectName(QStringLiteral("currentTimeLabel"));
    TextStyles::applyMonospaced(m_currentTimeLabel, TextStyle::caption2);
    m_currentTimeLabel->setFixedWidth(52);
    m_currentTimeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_scrubSlider = new QSlider(Qt::Horizontal);
    m_scrubSlider->setObjectName(QStringLiteral("scrubSlider"));
    m_durationLabel = makeLabel(TextStyle::caption2, ColorToken::tertiary);
    TextStyles::applyMonospaced(m_durationLabel, TextStyle::caption2);
    m_durationLabel->setFixedWidth(52);
    m_seekBackButton = new QPushButton(Symbols::icon(QStringLiteral("chevron.backward"), KitColors::color(ColorToken::primary)), QString());
    m_seekForwardButton = new QPushButton(Symbols::icon(QStringLiteral("chevron.forward"), KitColors::color(ColorToken::primary)), QString());
    auto* seekLabel = makeLabel(TextStyle::caption, ColorToken::secondary, QFont::Medium);
    seekLabel->setObjectName(QStringLiteral("seekToClearLabel"));
    followLanguage(seekLabel, [seekLabel] { seekLabel->setText(localized(QStringLiteral("player.seek.to.clear"))); });
    seekLabel->setMinimumWidth(74);
    seekLabel->setAlignment(Qt::AlignCenter);
    m_addToTranscriptButton = new QPushButton(Symbols::icon(QStringLiteral("plus.rectangle"), KitColors::color(ColorToken::primary)),
                                              localized(QStringLiteral("player.add.to.transcript")));
    m_addToTranscriptButton->setObjectName(QStringLiteral("addToTranscriptButton"));
    m_captureTooltip = new DelayedTooltip(m_addToTranscriptButton);
    TextStyles::apply(m_addToTranscriptButton, TextStyle::caption, QFont::Medium);
    bar->addWidget(m_currentTimeLabel);
    bar->addWidget(m_scrubSlider, 1);
    bar->addWidget(m_durationLabel);
    // The seek-to-clear group shares one tooltip.
    auto* seekControls = new QWidget;
    seekControls->setObjectName(QStringLiteral("seekToClearControls"));
    auto* seekRow = new QHBoxLayout(seekControls);
    seekRow->setContentsMargins(0, 0, 0, 0);
    seekRow->setSpacing(4);
    seekRow->addWidget(m_seekBackButton);
    seekRow->addWidget(seekLabel);
    seekRow->addWidget(m_seekForwardButton);
    m_seekTooltip = new DelayedTooltip(seekControls);
    bar->addWidget(seekControls);
    bar->addWidget(m_addToTranscriptButton);
    layout->addWidget(m_transportBar);
    m_transportBar->hide();

    connect(m_scrubSlider, &QSlider::sliderPressed, this, [this] {
        m_isDragging = true;
        m_wasPlayingBeforeScrub = m_isPlaying;
        if (m_player)
            m_player->pause();
        m_isPlaying = false;
        m_pipeline.setPlayerPlaying(m_lecture ? m_lecture->id() : QUuid(), false);
    });
    connect(m_scrubSlider, &QSlider::sliderReleased, this, [this] {
        m_isDragging = false;
        if (m_wasPlayingBeforeScrub && m_player) {
            m_player->play();
            m_isPlaying = true;
            m_pipeline.setPlayerPlaying(m_lecture ? m_lecture->id() : QUuid(), true);
        }
    });
    const auto scrubTo = [this](int value) {
        m_currentTime = std::min(value / 10.0, m_playerDuration);
        m_currentTimeLabel->setText(PlayerTimeline::formatPlayerTime(m_currentTime));
        if (ProcessingState* state = shownState())
            state->setPlayerTime(m_currentTime);
        if (m_player)
            m_playerSeek->seekTo(qint64(m_currentTime * 1000));
    };
    connect(m_scrubSlider, &QSlider::valueChanged, this, [this, scrubTo](int value) {
        if (!m_scrubSlider->isSliderDown() && !m_isDragging)
            return;
        scrubTo(value);
    });
    // A click on the track or a key moves the slider by a step without a
    // drag: the player goes along, else the next position report would put
    // the slider back.
    connect(m_scrubSlider, &QSlider::actionTriggered, this, [this, scrubTo](int action) {
        if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction)
            return;
        scrubTo(m_scrubSlider->sliderPosition());
    });
    connect(m_seekBackButton, &QPushButton::clicked, this, [this] { seekToClearFrame(-1); });
    connect(m_seekForwardButton, &QPushButton::clicked, this, [this] { seekToClearFrame(+1); });
    connect(m_addToTranscriptButton, &QPushButton::clicked, this, [this] { captureCurrentFrame(); });

    m_positionTimer = new QTimer(this);
    m_positionTimer->setInterval(100);
    connect(m_positionTimer, &QTimer::timeout, this, [this] {
        if (!m_player || m_isDragging)
            return;
        // A seek that waits for the media to load shows where it goes.
        m_currentTime = m_playerSeek->shownPositionMilliseconds() / 1000.0;
        m_currentTimeLabel->setText(PlayerTimeline::formatPlayerTime(m_currentTime));
        const QSignalBlocker blocker(m_scrubSlider);
        // Positions are whole milliseconds: the end is reached at the
        // millisecond the media's length falls in; a rewrap's at its own end.
        const bool atTheEnd = m_currentTime * 1000 >= std::floor(m_playerDuration * 1000 + 1e-6)
            || (m_playerSource == PlayerSource::rewrap && m_player->duration() > 0 && m_currentTime * 1000 >= m_player->duration());
        m_scrubSlider->setValue(atTheEnd ? m_scrubSlider->maximum() : int(m_currentTime * 10));
        if (ProcessingState* state = shownState())
            state->setPlayerTime(m_currentTime);
        // Played on past the picture's end, the picture is the last frame,
        // which a backend may not draw (GStreamer stops a few frames before
        // the end of some Matroska files).
        showLastFrameIfPastThePicture();
    });
}

void LectureDetailView::buildTitleSection(QVBoxLayout* layout)
{
    m_titleLabel = makeLabel(TextStyle::title2, ColorToken::primary, QFont::DemiBold);
    m_titleLabel->setObjectName(QStringLiteral("lectureTitle"));
    m_titleLabel->setWordWrap(true);
    layout->addWidget(m_titleLabel);

    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("metadataRow"));
    row->setAutoFillBackground(true);
    QPalette rowPalette = row->palette();
    rowPalette.setColor(QPalette::Window, KitColors::composited(KitColors::color(ColorToken::quaternary, 0.4),
                                                                KitColors::color(ColorToken::windowBackground)));
    row->setPalette(rowPalette);
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(0, 12, 0, 12);
    cells->setSpacing(0);
    auto cell = [&](const QString& symbol, const QString& captionKey, QLabel*& value) {
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        column->addWidget(symbolLabel(symbol, ColorToken::secondary, 14), 0, Qt::AlignHCenter);
        value = makeLabel(TextStyle::callout, ColorToken::primary, QFont::Medium);
        value->setText(QStringLiteral("—"));
        column->addWidget(value, 0, Qt::AlignHCenter);
        auto* caption = makeLabel(TextStyle::caption2, ColorToken::secondary);
        caption->setObjectName(captionKey);
        column->addWidget(caption, 0, Qt::AlignHCenter);
        cells->addLayout(column, 1);
    };
    auto divider = [&] {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::VLine);
        line->setFixedHeight(36);
        cells->addWidget(line);
    };
    cell(QStringLiteral("clock"), QStringLiteral("detail.metadata.duration"), m_durationValue);
    divider();
    cell(QStringLiteral("internaldrive"), QStringLiteral("detail.metadata.filesize"), m_fileSizeValue);
    divider();
    cell(QStringLiteral("aspectratio"), QStringLiteral("detail.metadata.resolution"), m_resolutionValue);
    layout->addWidget(row);
}

void LectureDetailView::buildPipelineSection(QVBoxLayout* layout)
{
    m_pipelineTitle = makeLabel(TextStyle::title3, ColorToken::primary, QFont::DemiBold);
    layout->addSpacing(20);
    layout->addWidget(m_pipelineTitle);
    layout->addSpacing(14);

    // Stage 1: the speech model of the next run, or the way to download one.
    m_modelPicker = new QWidget;
    m_modelPicker->setObjectName(QStringLiteral("transcriptionModelPicker"));
    auto* pickerRow = new QHBoxLayout(m_modelPicker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(4);
    m_modelMenuButton = makeMenuButton(QStringLiteral("modelMenuButton"));
    m_noModelButton = makeWarningButton(QStringLiteral("noModelButton"), ColorToken::orange, 4);
    connect(m_noModelButton, &QAbstractButton::clicked, this, &LectureDetailView::settingsRequested);
    pickerRow->addWidget(m_modelMenuButton);
    pickerRow->addWidget(m_noModelButton);
    m_noModelButton->hide();
    m_modelTooltip = new DelayedTooltip(m_modelPicker);

    // Stage 3: off or a provider, and the provider's model or what it lacks.
    m_consolidationControls = new QWidget;
    m_consolidationControls->setObjectName(QStringLiteral("consolidationControls"));
    auto* controlsRow = new QHBoxLayout(m_consolidationControls);
    controlsRow->setContentsMargins(0, 0, 0, 0);
    controlsRow->setSpacing(10);
    m_consolidationPicker = new ui::SegmentedControl;
    m_consolidationPicker->setObjectName(QStringLiteral("consolidationPicker"));
    for (const char* text : {"Off", "Claude", "Ollama"})
        m_consolidationPicker->addSegment(QString::fromLatin1(text));
    connect(m_consolidationPicker, &ui::SegmentedControl::currentIndexChanged, this,
            &LectureDetailView::chooseConsolidationMode);
    m_claudeMenuButton = makeMenuButton(QStringLiteral("claudeMenuButton"));
    m_noKeyButton = makeWarningButton(QStringLiteral("noKeyButton"), ColorToken::orange, 5);
    m_noKeyButton->setToolTip(QStringLiteral("A Claude API key is required. Click to open Settings → Consolidation."));
    connect(m_noKeyButton, &QAbstractButton::clicked, this, &LectureDetailView::settingsRequested);
    m_ollamaSpinner = makeSpinner();
    m_ollamaSpinner->setObjectName(QStringLiteral("ollamaSpinner"));
    m_ollamaUnavailableButton = makeWarningButton(QStringLiteral("ollamaUnavailableButton"), ColorToken::secondary, 4);
    m_ollamaUnavailableButton->setToolTip(QStringLiteral("Ollama is not running or has no models. Click to retry."));
    connect(m_ollamaUnavailableButton, &QAbstractButton::clicked, this, [this] {
        // The listing runs on the network in the background; the service's
        // fields bring the spinner, then the menu or this button again.
        if (m_consolidation)
            m_consolidation->fetchOllamaModels();
    });
    m_ollamaMenuButton = makeMenuButton(QStringLiteral("ollamaMenuButton"));
    for (QWidget* control : {static_cast<QWidget*>(m_consolidationPicker), static_cast<QWidget*>(m_claudeMenuButton),
                             static_cast<QWidget*>(m_noKeyButton), static_cast<QWidget*>(m_ollamaSpinner),
                             static_cast<QWidget*>(m_ollamaUnavailableButton),
                             static_cast<QWidget*>(m_ollamaMenuButton)}) {
        controlsRow->addWidget(control, 0, Qt::AlignVCenter);
        if (control != m_consolidationPicker)
            control->hide();
    }

    for (int stage = 1; stage <= PipelinePresentation::stageCount; ++stage) {
        QWidget* accessory = stage == 1 ? m_modelPicker : stage == 3 ? m_consolidationControls : nullptr;
        auto* row = new StageRow(stage, accessory);
        m_stageRows.append(row);
        layout->addWidget(row);
    }
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    layout->addSpacing(16);
    layout->addWidget(line);

    m_actionRow = new QBoxLayout(QBoxLayout::LeftToRight);
    m_actionRow->setContentsMargins(0, 14, 0, 4);
    m_actionRow->setSpacing(10);
    auto* badge = new QHBoxLayout;
    badge->setSpacing(10);
    m_badgeIcon = new QLabel;
    m_badgeIcon->setFixedSize(14, 14);
    m_badgeText = new QLabel;
    m_badgeText->setObjectName(QStringLiteral("statusBadge"));
    m_badgeText->setWordWrap(true);
    badge->addWidget(m_badgeIcon, 0, Qt::AlignTop);
    badge->addWidget(m_badgeText, 1);
    m_actionRow->addLayout(badge, 1);
    // A narrow pane puts the badge over the buttons, and the buttons move
    // onto further rows when one is not enough.
    auto* buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("actionButtons"));
    m_buttonLayout = new ui::FlowLayout(buttons);
    m_buttonLayout->setHorizontalSpacing(10);
    m_buttonLayout->setVerticalSpacing(8);
    m_buttonLayout->setRowAlignment(Qt::AlignRight);
    m_actionRow->addWidget(buttons, 0);
    layout->addLayout(m_actionRow);
}

void LectureDetailView::adaptActionRow()
{
    if (!m_lowerContent)
        return;
    const QFontMetrics metrics(m_badgeText->font());
    int badgeWidth = 0;
    for (const QString& line : m_badgeText->text().split(QLatin1Char('\n')))
        badgeWidth = std::max(badgeWidth, metrics.horizontalAdvance(line) + 2);
    // The panel column is padded 24 on each side.
    const int available = m_lowerContent->width() - 48;
    // The buttons by their own size: new ones are still hidden until the
    // event loop shows them, and the layout leaves hidden ones out.
    int buttonsWidth = 0;
    for (int index = 0; index < m_buttonLayout->count(); ++index) {
        if (QWidget* button = m_buttonLayout->itemAt(index)->widget())
            buttonsWidth += (buttonsWidth > 0 ? 10 : 0) + button->sizeHint().width();
    }
    const int oneLine = 14 + 10 + badgeWidth + 10 + buttonsWidth;
    const auto direction = available < oneLine ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (m_actionRow->direction() != direction)
        m_actionRow->setDirection(direction);
}

void LectureDetailView::setLecture(Lecture* lecture)
{
    for (const QMetaObject::Connection& connection : std::as_const(m_lectureConnections))
        disconnect(connection);
    m_lectureConnections.clear();
    // The lecture left stops playing with its player.
    if (m_lecture && m_isPlaying)
        m_pipeline.setPlayerPlaying(m_lecture->id(), false);
    m_lecture = lecture;
    m_redownloadShown.reset();
    if (m_lecture) {
        m_lectureConnections.append(connect(m_lecture, &Lecture::changed, this, &LectureDetailView::refresh));
        checkDownloadedModels();
    }
    loadMedia();
    refresh();
}

void LectureDetailView::loadMedia()
{
    // Every lecture starts with no player and unknown media texts.
    releasePlayer();
    // Its player starts paused, whatever the lecture left was doing: the
    // first click on the picture plays.
    setPlaying(false);
    m_wasPlayingBeforeScrub = false;
    m_playerSeek->forget();
    m_playerArea->clearFrame();
    const std::optional<QByteArray> keyframe = m_lecture ? m_lecture->keyframeData() : std::nullopt;
    m_playerArea->setThumbnail(keyframe ? QImage::fromData(*keyframe) : QImage());
    m_currentTime = 0;
    m_playerDuration = 1.0;
    m_isDragging = false;
    m_sourceVideoMissing = false;
    m_metadataLoaded = false;
    m_awaitsPlayableCopy = false;
    m_awaitedRewrap.reset();
    m_playerSource = PlayerSource::original;
    m_playerFailure.reset();
    m_videoTrack = MediaProbe::Result::VideoTrack::unknown;
    m_lastFramePicture = QImage();
    m_durationValue->setText(QStringLiteral("—"));
    m_fileSizeValue->setText(QStringLiteral("—"));
    m_resolutionValue->setText(QStringLiteral("—"));
    const quint64 load = ++m_mediaLoad;
    m_model->stopPlayerRewrapsBut(m_lecture ? m_lecture->id() : QUuid());
    if (!m_lecture || !m_lecture->localFilePath()) {
        m_model->startMediaLoad(QUuid());
        return;
    }
    // The file is read on a worker; a result for a lecture no longer shown is dropped.
    const QUuid lectureID = m_lecture->id();
    const QString path = *m_lecture->localFilePath();
    m_model->startMediaLoad(lectureID);
    loadMediaInBackground(lectureID, load, path);
}

QCoro::Task<void> LectureDetailView::loadMediaInBackground(QUuid lectureID, quint64 load, QString path)
{
    QPointer<LectureDetailView> self = this;
    QFuture<LoadedMedia> reading = QtConcurrent::run(&BackgroundWorkPool::shared(), [path] {
        LoadedMedia result{MediaProbe::probe(path), std::nullopt};
        if (result.probe.fileExists)
            result.titleFrame = MediaProbe::titleFrame(path, result.probe.durationSeconds);
        return result;
    });
    const LoadedMedia loaded = co_await reading;
    if (!self || !m_lecture || m_lecture->id() != lectureID || m_mediaLoad != load)
        co_return;
    applyMedia(path, loaded.probe, loaded.titleFrame);
}

QCoro::Task<void> LectureDetailView::seekToClearFrame(int direction)
{
    if (!m_player || !m_lecture || !m_lecture->localFilePath() || m_isSeekingClear)
        co_return;
    m_isSeekingClear = true;
    m_seekBackButton->setEnabled(false);
    m_seekForwardButton->setEnabled(false);
    const QUuid lectureID = m_lecture->id();
    QPointer<LectureDetailView> self = this;
    const QString mediaPath = *m_lecture->localFilePath();
    QCoro::Task<std::optional<double>> search =
        m_frameCapture->findClearFrame(mediaPath, m_currentTime, direction, m_playerDuration);
    const std::optional<double> found = co_await std::move(search);
    if (!self)
        co_return;
    m_isSeekingClear = false;
    m_seekBackButton->setEnabled(true);
    m_seekForwardButton->setEnabled(true);
    // A search of another lecture never moves this player.
    if (found && m_player && m_lecture && m_lecture->id() == lectureID) {
        m_playerSeek->seekTo(qint64(*found * 1000));
        m_currentTime = *found;
        if (ProcessingState* state = shownState())
            state->setPlayerTime(*found);
    }
}

QCoro::Task<void> LectureDetailView::captureCurrentFrame()
{
    if (!m_player || !m_lecture || m_isCapturingFrame)
        co_return;
    m_isCapturingFrame = true;
    m_addToTranscriptButton->setEnabled(false);
    QPointer<LectureDetailView> self = this;
    QPointer<PipelineController> pipeline = &m_pipeline;
    const QUuid lectureID = m_lecture->id();
    m_pipeline.setFrameCaptureError(lectureID, std::nullopt);
    // The frame lands on its lecture, whatever is shown when it is in; so
    // does a failure, which shows with the lecture's status.
    // The frame at the player's position, as its picture shows it; at the
    // end the picture is the last frame, and that frame is added.
    const PlayerSeek::ShownFrame shown = m_playerSeek->shownFrame();
    const double positionSeconds = m_isDragging ? m_currentTime : shown.seconds;
    const std::optional<double> lastFrame = m_playerSeek->lastFrameSeconds();
    const double shownSeconds = lastFrame ? std::min(positionSeconds, *lastFrame) : positionSeconds;
    QCoro::Task<std::optional<QString>> capture =
        m_frameCapture->captureFrame(m_lecture, m_pipeline.states(), shownSeconds, shown.frame);
    const std::optional<QString> failure = co_await std::move(capture);
    if (pipeline)
        pipeline->setFrameCaptureError(lectureID, failure);
    if (!self)
        co_return;
    m_isCapturingFrame = false;
    refresh();
}

void LectureDetailView::applyMedia(const QString& path, const MediaProbe::Result& probe,
                                   const std::optional<QImage>& titleFrame)
{
    if (!probe.fileExists) {
        m_sourceVideoMissing = true;
        refresh();
        m_model->endMediaLoad(m_lecture->id());
        return;
    }
    if (probe.fileSizeBytes)
        m_fileSizeValue->setText(fileSizeText(*probe.fileSizeBytes));
    if (probe.durationSeconds > 0) {
        m_durationValue->setText(PlayerTimeline::formatPlayerTime(probe.durationSeconds));
        m_lecture->setDuration(probe.durationSeconds);
    }
    if (probe.resolution)
        m_resolutionValue->setText(MediaProbe::resolutionText(*probe.resolution));
    if (titleFrame)
        m_playerArea->setThumbnail(*titleFrame);
    m_playerDuration = std::max(1.0, probe.durationSeconds);
    // In tenths of a second; the last step reaches the media's end.
    m_scrubSlider->setRange(0, int(std::ceil(m_playerDuration * 10 - 1e-6)));
    m_videoTrack = probe.videoTrack;
    if (probe.videoTrack == MediaProbe::Result::VideoTrack::present && !probe.firstFrameSeconds) {
        // Not one frame of the picture decodes: a player reads such a file
        // and stays black, or refuses it. It is copied as a file the player
        // refused (the original kept), and when no copy can be made, why is
        // told.
        qWarning().noquote() << "[player] no frame of the picture of" << QFileInfo(path).fileName() << "decodes";
        m_awaitsPlayableCopy = true;
        m_model->makePlayableCopy(*m_lecture, path, LectureDetailModel::CopyCause::playerRefusedFile);
        mediaLoadEnded();
        return;
    }
    if (!probe.playsDirectly) {
        // The copy is the lecture's: it names the copy when it ends, whatever
        // is shown then; the player here waits for it.
        m_awaitsPlayableCopy = true;
        m_model->makePlayableCopy(*m_lecture, path);
        mediaLoadEnded();
        return;
    }
    if (probe.playerContainer == MediaProbe::Result::PlayerContainer::rewrappedAsMP4) {
        // The lecture keeps its file; the player waits for the rewrap.
        m_awaitedRewrap = AwaitedRewrap{path, probe.firstFrameSeconds, probe.lastFrameSeconds};
        m_model->makePlayerRewrap(*m_lecture, path);
        mediaLoadEnded();
        return;
    }
    setUpPlayer(path, probe.firstFrameSeconds, probe.lastFrameSeconds);
    learnLastFrame(m_mediaLoad, path);
    mediaLoadEnded();
}

bool LectureDetailView::isTranscodingForPlayer() const
{
    return m_lecture && (m_model->isMakingPlayableCopy(m_lecture->id()) || m_model->isMakingPlayerRewrap(m_lecture->id()));
}

void LectureDetailView::setDownloadService(URLDownloadService* downloads)
{
    if (URLDownloadService* previous = m_model->downloadService())
        disconnect(previous, nullptr, this, nullptr);
    m_model->setDownloadService(downloads);
    if (!downloads)
        return;
    auto follow = [this] {
        URLDownloadService* service = m_model->downloadService();
        if (!service || !m_lecture || !m_model->isRedownloading(m_lecture->id()))
            return;
        m_redownloadProgress = service->progress();
        m_redownloadStatus = service->statusText();
        refresh();
    };
    connect(downloads, &URLDownloadService::progressChanged, this, follow);
    connect(downloads, &URLDownloadService::statusTextChanged, this, follow);
}

void LectureDetailView::mediaLoadEnded()
{
    m_metadataLoaded = true;
    refresh();
    // A reprocess asked for meanwhile reads the file the copy leaves.
    m_model->endMediaLoad(m_lecture->id());
}

void LectureDetailView::requestReprocess()
{
    if (m_lecture)
        m_model->requestReprocess(*m_lecture);
}

void LectureDetailView::setUpPlayer(const QString& path, std::optional<double> firstFrameSeconds,
                                     std::optional<double> lastFrameSeconds, PlayerStart start)
{
    releasePlayer();
    // Before its source is set: a player may fail at once.
    m_playerMadeAnew = start == PlayerStart::anew;

    m_player = new QMediaPlayer(this);
    PlayerRetirement::follow(m_player);
    // Without a sound device an audio output ends the program at the first
    // play on one backend and holds the player at 0:00 on the other: the
    // picture then plays alone.
    m_playsWithoutSound = QMediaDevices::defaultAudioOutput().isNull();
    m_toldPlayingWithoutSound = false;
    if (!m_playsWithoutSound) {
        // Before the output takes in its sink: a GStreamer sink would stop
        // the sound for good after a seek now and then.
        if (MediaBackend::current() == MediaBackend::Kind::gstreamer)
            GStreamerSoundSinks::keepToThePlayersClock();
        // The backend makes the output's sink as the output is made.
        GStreamerSoundSinks::takeSinkMadeHere();
        m_audioOutput = new QAudioOutput(this);
        m_soundSink = GStreamerSoundSinks::takeSinkMadeHere();
        m_player->setAudioOutput(m_audioOutput);
    }
    // Media without a picture gets no video output: the FFmpeg backend
    // divides by the frame rate of a cover picture when it draws one (an
    // audio file's cover is no picture of its own).
    if (m_videoTrack != MediaProbe::Result::VideoTrack::absent) {
        m_videoSink = new QVideoSink(this);
        m_player->setVideoSink(m_videoSink);
        // The picture takes the latest frame whenever the window's thread gets
        // to it; frames it had no time for are dropped, not queued.
        m_latestFrame = new LatestVideoFrame(this);
        m_latestFrame->follow(m_videoSink);
        connect(m_latestFrame, &LatestVideoFrame::frameChanged, m_playerArea, [this](const QVideoFrame& frame) {
            // Past the last frame a player has nothing new to draw: what comes
            // then is a frame of an earlier position, late, or the last frame,
            // which shows already. A player made anew draws the start of its
            // media before it can be sought to where the picture stands.
            if (!showsTheLastFrame() && !(m_playerMadeAnew && !m_playerPlayed && m_playerSeek->isWaiting() && m_playerArea->hasFrame()))
                m_playerArea->setFrame(frame.toImage());
        });
    }
    m_playerSetUp = PlayerSetUp{path, firstFrameSeconds};
    // A player that failed may still tell a state it did not reach (the
    // FFmpeg backend tells its media buffered when paused after a failure).
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (state == QMediaPlayer::PlayingState && m_player->error() == QMediaPlayer::NoError)
            m_playerLoadedMedia = m_playerPlayed = true;
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this, path](QMediaPlayer::MediaStatus status) {
        if ((status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::BufferedMedia
             || status == QMediaPlayer::EndOfMedia)
            && m_player->error() == QMediaPlayer::NoError)
            m_playerLoadedMedia = true;
        if (status == QMediaPlayer::EndOfMedia) {
            // A backend may end the media at a seek past the picture: the
            // position asked stays, with the last frame; played from there,
            // the media ends as ever.
            if (!m_isPlaying && m_playerSeek->endedPastThePicture())
                return;
            setPlaying(false);
            m_playerSeek->seekTo(0);
            m_player->pause();
        } else if (status == QMediaPlayer::InvalidMedia) {
            playerFailed(path, m_player->errorString());
        }
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this, path](QMediaPlayer::Error error, const QString& text) {
        if (error != QMediaPlayer::NoError)
            playerFailed(path, text);
    });
    m_playerFile = std::make_unique<PlayerMediaFile>(path, MediaBackend::current());
    m_player->setSource(m_playerFile->url());
    m_playerSeek->setFirstFrameSeconds(firstFrameSeconds);
    m_playerSeek->setLastFrameSeconds(lastFrameSeconds);
    m_playerSeek->setEndsAtPlayersDuration(m_playerSource == PlayerSource::rewrap);
    m_playerSeek->setPlayer(m_player, m_latestFrame);
    m_playerSeek->setSoundSink(m_soundSink.get());
    // A paused player shows the frame at its position, also after a seek; a
    // stopped one shows nothing, which would leave the title frame on screen
    // while the position moves.
    m_player->pause();
    m_positionTimer->start();
}

QCoro::Task<void> LectureDetailView::learnLastFrame(quint64 load, QString path)
{
    QPointer<LectureDetailView> self = this;
    QFuture<std::optional<MediaProbe::LastFrame>> reading = QtConcurrent::run(
        &BackgroundWorkPool::shared(), [path] { return MediaProbe::lastFrame(path, QSize(2560, 1440)); });
    const std::optional<MediaProbe::LastFrame> last = co_await reading;
    if (!self || m_mediaLoad != load || !m_player || !last)
        co_return;
    m_lastFramePicture = last->picture;
    m_playerSeek->setLastFrameSeconds(last->seconds);
    showLastFrameIfPastThePicture();
}

bool LectureDetailView::showsTheLastFrame() const
{
    if (!m_player || m_lastFramePicture.isNull())
        return false;
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        return m_playerSeek->playsPastThePicture();
    return m_playerSeek->isPastThePicture();
}

void LectureDetailView::showLastFrameIfPastThePicture()
{
    if (showsTheLastFrame())
        m_playerArea->setFrame(m_lastFramePicture);
}

void LectureDetailView::playerFailed(const QString& path, const QString& reason)
{
    // Decided as the failure is told: what the player tells after it is no
    // news of the media.
    if (!m_playerLoadedMedia && !m_playerMadeAnew) {
        playerRefused(path, reason);
        return;
    }
    // Such a failure is seldom the file's. On a busy machine GStreamer's
    // video output (Qt 6.4) ends its stream with "Internal data stream
    // error." now and then: it waits 0.3 s for the window's thread to take
    // each frame, and a wait that runs out while that thread is handing the
    // frame over reports an error to the stream.
    // A player made anew that fails again before it played is not made anew
    // once more: nothing but the user's Play makes another one.
    const bool makeAnew = !m_playerMadeAnew || m_playerPlayed;
    // Where the player stood when it failed; one that failed may no longer
    // tell it, and the time shown last is taken then.
    qint64 positionMilliseconds = m_playerSeek->shownPositionMilliseconds();
    if (positionMilliseconds <= 0)
        positionMilliseconds = qint64(std::llround(m_currentTime * 1000));
    // Handled once the player's own report is over: the player goes away here.
    const quint64 load = m_mediaLoad;
    QPointer<QMediaPlayer> player = m_player;
    QMetaObject::invokeMethod(
        this,
        [this, load, player, path, reason, positionMilliseconds, makeAnew] {
            if (!player || player != m_player || m_mediaLoad != load || !m_lecture || m_playerFailure)
                return;
            const QString why = reason.isEmpty() ? QStringLiteral("no reason given") : reason;
            if (!makeAnew) {
                // Made anew, it failed again before it played the file: the
                // file is gone (a drive taken away), or the player cannot
                // read it any more. Either is told.
                qWarning().noquote() << "[player] the player made anew failed too on" << QFileInfo(path).fileName() << "—" << why;
                setPlaying(false);
                const std::optional<QString> lectureFile = m_lecture->localFilePath();
                if (!lectureFile || !QFileInfo::exists(*lectureFile)) {
                    releasePlayer();
                    m_sourceVideoMissing = true;
                } else {
                    m_playerFailure = PlayerRefusalReason::notShown;
                }
                refresh();
                return;
            }
            qWarning().noquote() << "[player] the player failed on" << QFileInfo(path).fileName() << "at"
                                 << PlayerTimeline::formatPlayerTime(positionMilliseconds / 1000.0) << "—" << why
                                 << "— it is made anew there";
            makePlayerAnew(positionMilliseconds);
        },
        Qt::QueuedConnection);
}

void LectureDetailView::makePlayerAnew(qint64 positionMilliseconds)
{
    if (!m_player || !m_playerSetUp)
        return;
    const PlayerSetUp setUp = *m_playerSetUp;
    // Learnt since the player was set up, or told by the media.
    const std::optional<double> lastFrameSeconds = m_playerSeek->lastFrameSeconds();
    // A run mutes the player while it works; the new one keeps that.
    const bool muted = m_audioOutput && m_audioOutput->isMuted();
    setPlaying(false);
    setUpPlayer(setUp.path, setUp.firstFrameSeconds, lastFrameSeconds, PlayerStart::anew);
    if (m_audioOutput)
        m_audioOutput->setMuted(muted);
    m_playerSeek->seekTo(positionMilliseconds);
    refresh();
}

void LectureDetailView::playerRefused(const QString& path, const QString& reason)
{
    // Handled once the player's own report is over: the player goes away here.
    const quint64 load = m_mediaLoad;
    QPointer<QMediaPlayer> player = m_player;
    QMetaObject::invokeMethod(
        this,
        [this, load, player, path, reason] {
            if (!player || player != m_player || m_mediaLoad != load || !m_lecture || m_playerFailure
                || m_awaitsPlayableCopy)
                return;
            qWarning().noquote() << "[player] the player cannot play" << QFileInfo(path).fileName() << "—"
                                 << (reason.isEmpty() ? QStringLiteral("no reason given") : reason);
            if (m_playerSource == PlayerSource::playableCopy) {
                m_playerFailure = PlayerRefusalReason::notShown;
                refresh();
                return;
            }
            // Made as for a codec the player does not take; the original
            // stays. A rewrap refused is its media refused.
            const QString refused = m_playerSource == PlayerSource::rewrap ? m_lecture->localFilePath().value_or(path) : path;
            releasePlayer();
            setPlaying(false);
            m_awaitsPlayableCopy = true;
            m_model->makePlayableCopy(*m_lecture, refused, LectureDetailModel::CopyCause::playerRefusedFile);
            refresh();
        },
        Qt::QueuedConnection);
}

QString LectureDetailView::playerNote() const
{
    if (m_playerFailure)
        return PlayerRefusal::sentence(*m_playerFailure);
    if (m_player && m_toldPlayingWithoutSound)
        return localized(QStringLiteral("player.no.sound"));
    return QString();
}

bool LectureDetailView::hasPlayer() const
{
    return m_player != nullptr;
}

std::optional<double> LectureDetailView::lastFrameSeconds() const
{
    return m_player ? m_playerSeek->lastFrameSeconds() : std::nullopt;
}

void LectureDetailView::setPlaying(bool isPlaying)
{
    m_isPlaying = isPlaying;
    // A run moves a player only while it does not play.
    if (m_lecture)
        m_pipeline.setPlayerPlaying(m_lecture->id(), isPlaying);
}

void LectureDetailView::togglePlayPause()
{
    if (!m_player)
        return;
    if (m_isPlaying) {
        m_player->pause();
        m_playerSeek->settleAfterPause();
        m_isPlaying = false;
        m_playerArea->flashOverlay(QStringLiteral("pause.fill"));
    } else {
        if (m_playerSeek->endedPastThePicture()) {
            // Played on from where the media already ended: it ends, and rewinds.
            m_playerSeek->seekTo(0);
            m_player->pause();
        } else {
            m_player->play();
            m_isPlaying = true;
        }
        m_playerArea->flashOverlay(QStringLiteral("play.fill"));
        if (m_playsWithoutSound && !m_toldPlayingWithoutSound) {
            m_toldPlayingWithoutSound = true;
            if (ProcessingState* state = shownState())
                state->addMessage(QStringLiteral("No sound device found: playing without sound."));
            // The log shows only while a run goes: the player says it too.
            m_playerArea->setPlayerNote(playerNote());
        }
    }
    if (m_lecture)
        m_pipeline.setPlayerPlaying(m_lecture->id(), m_isPlaying);
}

void LectureDetailView::setRedownloadState(bool isRedownloading, double progress, const QString& statusText,
                                           const std::optional<QString>& error)
{
    m_redownloadShown = RedownloadShown{isRedownloading, error};
    m_redownloadProgress = progress;
    m_redownloadStatus = statusText;
    refresh();
}

QString LectureDetailView::desiredModelDisplayName() const
{
    return m_lecture ? m_model->desiredModelName(*m_lecture) : QString();
}

QString LectureDetailView::transcribedModelDisplayName() const
{
    return m_lecture ? m_model->transcribedModelName(*m_lecture) : QString();
}

bool LectureDetailView::isShown(const QUuid& lectureID) const
{
    return m_lecture && m_lecture->id() == lectureID;
}

ProcessingState* LectureDetailView::shownState() const
{
    LectureLiveStates& states = m_pipeline.states();
    return m_lecture && states.shownLectureID() == m_lecture->id() ? &states.shown() : nullptr;
}

void LectureDetailView::refresh()
{
    const bool hasLecture = m_lecture;
    m_transportBar->setVisible(m_player != nullptr);
    m_playerArea->setConverting(isTranscodingForPlayer());
    m_playerArea->setPlayerNote(playerNote());
    RedownloadShown redownload;
    if (m_redownloadShown)
        redownload = *m_redownloadShown;
    else if (hasLecture)
        redownload = {m_model->isRedownloading(m_lecture->id()), m_model->redownloadError(m_lecture->id())};
    m_playerArea->showMissingSource(
        m_sourceVideoMissing,
        LectureDetailDisplay::missingSource(hasLecture ? m_lecture->sourceURL() : std::nullopt, redownload.isRedownloading,
                                            m_redownloadProgress, m_redownloadStatus, redownload.error));
    m_titleLabel->setText(hasLecture ? m_lecture->title() : QString());
    for (QLabel* caption : findChildren<QLabel*>(QRegularExpression(QStringLiteral("^detail\\.metadata\\."))))
        caption->setText(localized(caption->objectName()));
    m_pipelineTitle->setText(localized(QStringLiteral("detail.pipeline.title")));
    m_currentTimeLabel->setText(PlayerTimeline::formatPlayerTime(m_currentTime));
    m_durationLabel->setText(PlayerTimeline::formatPlayerTime(m_playerDuration));
    m_addToTranscriptButton->setText(localized(QStringLiteral("player.add.to.transcript")));
    m_seekTooltip->setText(localized(QStringLiteral("player.seek.to.clear.tooltip")));
    m_captureTooltip->setText(localized(QStringLiteral("player.add.to.transcript.tooltip")));
    m_modelTooltip->setText(localized(QStringLiteral("detail.pipeline.transcription.model.tooltip")));
    if (!hasLecture)
        return;

    const PipelinePresentation::StageInput stages = m_model->stageInput(*m_lecture);
    for (int stage = 1; stage <= PipelinePresentation::stageCount; ++stage) {
        const QString title = PipelinePresentation::stageTitle(stage, stages);
        m_stageRows[stage - 1]->show(PipelinePresentation::stageState(stage, stages.status, stages.isParallelCapturing),
                                     title.startsWith(QLatin1String("detail.")) ? localized(title) : title,
                                     PipelinePresentation::stageProgress(stage, stages));
    }
    const bool processing = PipelinePresentation::isProcessing(stages.status);
    // A frame is not added while a run writes the screenshots.
    m_addToTranscriptButton->setEnabled(!m_isCapturingFrame && !processing);
    const bool modelDifferent = PipelinePresentation::isModelDifferent(stages.status, m_lecture->transcribedWithModelID(),
                                                                       m_lecture->desiredModelID());
    refreshModelPicker(processing, modelDifferent);
    refreshConsolidationControls(processing);
    refreshActionRow();
}

void LectureDetailView::refreshModelPicker(bool processing, bool modelDifferent)
{
    // Until the folders have been looked at, the menu shows without entries.
    const bool noModels = m_downloadedModelIDs && m_downloadedModelIDs->isEmpty();
    m_modelMenuButton->setVisible(!noModels);
    m_noModelButton->setVisible(noModels);
    m_noModelButton->setText(localized(QStringLiteral("detail.pipeline.transcription.no.models")));
    m_noModelButton->setToolTip(localized(QStringLiteral("detail.pipeline.transcription.no.models.hint")));

    const PipelinePresentation::ModelMenu menu =
        m_model->speechModelMenu(*m_lecture, m_downloadedModelIDs.value_or(QStringList()));
    m_modelMenuButton->setText(menu.label);
    m_modelMenuButton->setTextStyle(TextStyle::subheadline, modelDifferent ? ColorToken::orange : ColorToken::secondary);
    m_modelMenuButton->setEnabled(!processing);
    QPointer<Lecture> lecture = m_lecture;
    fillMenu(m_modelMenuButton->menu(), menu, [this, lecture](const QString& id) {
        if (lecture)
            m_model->chooseSpeechModel(*lecture, id);
    });
}

void LectureDetailView::refreshConsolidationControls(bool processing)
{
    const LectureDetailModel::ConsolidationControls controls = m_model->consolidationControls(*m_lecture);
    {
        const QSignalBlocker blocker(m_consolidationPicker);
        m_consolidationPicker->setCurrentIndex(int(controls.mode));
    }
    m_consolidationPicker->setEnabled(!processing);

    using Control = PipelinePresentation::ProviderControl;
    const Control control = controls.control;
    m_claudeMenuButton->setVisible(control == Control::claudeMenu);
    m_noKeyButton->setVisible(control == Control::noKeyButton);
    m_ollamaSpinner->setVisible(control == Control::ollamaSpinner);
    m_ollamaUnavailableButton->setVisible(control == Control::ollamaUnavailableButton);
    m_ollamaMenuButton->setVisible(control == Control::ollamaMenu);
    m_noKeyButton->setText(localized(QStringLiteral("detail.consolidation.no.key")));
    m_ollamaUnavailableButton->setText(localized(QStringLiteral("detail.consolidation.ollama.unavailable")));

    if (control != Control::claudeMenu && control != Control::ollamaMenu)
        return;
    const bool claude = control == Control::claudeMenu;
    const ConsolidationMode provider = claude ? ConsolidationMode::claude : ConsolidationMode::ollama;
    ui::BorderlessButton* button = claude ? m_claudeMenuButton : m_ollamaMenuButton;
    button->setText(controls.menu.label);
    button->setEnabled(!processing);
    fillMenu(button->menu(), controls.menu, [this, provider](const QString& model) {
        m_model->chooseConsolidationModel(provider, model);
        refresh();
    });
}

void LectureDetailView::fillMenu(QMenu* menu, const PipelinePresentation::ModelMenu& model,
                                 const std::function<void(const QString& id)>& choose)
{
    // The entries are made again only when they change; the old actions go
    // later, as one of them may be the one being triggered.
    if (!menu)
        return;
    if (menu->property("entriesShown").toBool() && m_shownMenus.value(menu) == model)
        return;
    m_shownMenus.insert(menu, model);
    menu->setProperty("entriesShown", true);
    for (QAction* action : menu->actions()) {
        menu->removeAction(action);
        action->deleteLater();
    }
    const QIcon check = Symbols::icon(QStringLiteral("checkmark"), KitColors::color(ColorToken::primary));
    for (const PipelinePresentation::MenuEntry& entry : model.entries) {
        QAction* action = menu->addAction(entry.text);
        action->setData(entry.id);
        if (entry.isChosen)
            action->setIcon(check);
        connect(action, &QAction::triggered, this, [choose, id = entry.id] { choose(id); });
    }
}

QCoro::Task<void> LectureDetailView::checkDownloadedModels()
{
    if (m_isCheckingModels) {
        m_checkModelsAgain = true;
        co_return;
    }
    QPointer<LectureDetailView> self = this;
    m_isCheckingModels = true;
    do {
        m_checkModelsAgain = false;
        QCoro::Task<QStringList> looking = m_services.downloadedModelIDs();
        QStringList found = co_await std::move(looking);
        if (!self)
            co_return;
        m_downloadedModelIDs = found;
    } while (m_checkModelsAgain);
    m_isCheckingModels = false;
    if (m_lecture)
        refresh();
}

void LectureDetailView::setConsolidationService(ConsolidationService* consolidation)
{
    if (m_consolidation)
        disconnect(m_consolidation, nullptr, this, nullptr);
    m_consolidation = consolidation;
    if (consolidation) {
        auto follow = [this] {
            if (m_lecture)
                refresh();
        };
        connect(consolidation, &ConsolidationService::progressChanged, this, follow);
        connect(consolidation, &ConsolidationService::hasClaudeAPIKeyChanged, this, follow);
        connect(consolidation, &ConsolidationService::availableClaudeModelsChanged, this, follow);
        connect(consolidation, &ConsolidationService::availableOllamaModelsChanged, this, follow);
        connect(consolidation, &ConsolidationService::isFetchingOllamaModelsChanged, this, follow);
    }
    m_model->setConsolidationService(consolidation);
    if (m_lecture)
        refresh();
}

void LectureDetailView::setModelManager(WhisperModelManager* modelManager)
{
    if (m_modelManager)
        disconnect(m_modelManager, nullptr, this, nullptr);
    m_modelManager = modelManager;
    if (!modelManager)
        return;
    connect(modelManager, &WhisperModelManager::selectedModelIDChanged, this, [this] {
        if (m_lecture)
            refresh();
    });
    // A finished download puts a model on disk.
    connect(modelManager, &WhisperModelManager::isDownloadingChanged, this, [this] { checkDownloadedModels(); });
}

QPushButton* LectureDetailView::actionButton(PipelinePresentation::Action action)
{
    QPushButton*& button = m_actionButtons[action];
    if (!button) {
        button = new QPushButton(m_buttonLayout->parentWidget());
        button->setObjectName(QStringLiteral("action%1").arg(int(action)));
        button->hide();
        connect(button, &QPushButton::clicked, this, [this, action] { runAction(action); });
    }
    return button;
}

void LectureDetailView::refreshActionRow()
{
    using Display = LectureDetailDisplay;
    const Display::RowValues values = m_model->rowValues(*m_lecture, m_optionKeyHeld);

    const Display::BadgeLook badge = Display::badge(values);
    if (badge != m_shownBadge || m_badgeText->text() != badge.text) {
        m_shownBadge = badge;
        ColorToken colour = ColorToken::secondary;
        switch (badge.tone) {
        case Display::Tone::secondary:
            colour = ColorToken::secondary;
            break;
        case Display::Tone::accent:
            colour = ColorToken::accent;
            break;
        case Display::Tone::orange:
            colour = ColorToken::orange;
            break;
        case Display::Tone::red:
            colour = ColorToken::red;
            break;
        }
        m_badgeText->setText(badge.text);
        const bool caption = badge.badge == Display::Badge::error || badge.badge == Display::Badge::warning;
        TextStyles::apply(m_badgeText, caption ? TextStyle::caption : TextStyle::subheadline,
                          badge.isHeadline || badge.badge == Display::Badge::none ? std::optional(QFont::Medium)
                                                                                  : std::nullopt);
        KitColors::applyTextColor(m_badgeText, colour);
        m_badgeIcon->setVisible(!badge.symbol.isEmpty());
        if (!badge.symbol.isEmpty())
            m_badgeIcon->setPixmap(Symbols::pixmap(badge.symbol, 14, KitColors::color(colour), devicePixelRatioF()));
    }

    // The buttons are made once and kept: a new shape only puts others in
    // the row, so a press is never lost to a report that changes nothing.
    // Only the buttons that leave the row are hidden: hiding a pressed one
    // would let go of its press.
    const QList<Display::Button> buttons = Display::buttons(values);
    const QList<Display::Action> shape = Display::shape(buttons);
    if (shape != m_shownActions) {
        while (QLayoutItem* item = m_buttonLayout->takeAt(0))
            delete item;
        for (auto button = m_actionButtons.cbegin(); button != m_actionButtons.cend(); ++button) {
            if (!shape.contains(button.key()))
                button.value()->hide();
        }
        for (Display::Action action : shape) {
            QPushButton* button = actionButton(action);
            m_buttonLayout->addWidget(button);
            button->show();
        }
        m_shownActions = shape;
    }
    for (const Display::Button& look : buttons) {
        const auto shown = m_shownButtons.constFind(look.action);
        if (shown != m_shownButtons.cend() && shown.value() == look)
            continue;
        QPushButton* button = actionButton(look.action);
        button->setText(look.text);
        const std::optional<ColorToken> tint = look.orangeTint ? std::optional(ColorToken::orange) : std::nullopt;
        const QColor iconColour = KitColors::color(tint.value_or(look.prominent ? ColorToken::accent : ColorToken::primary));
        button->setIcon(Symbols::icon(look.symbol, iconColour));
        button->setToolTip(look.help);
        button->setEnabled(look.enabled);
        button->setDefault(look.prominent);
        if (tint)
            KitColors::applyTextColor(button, *tint);
        m_shownButtons.insert(look.action, look);
    }
    adaptActionRow();
}

void LectureDetailView::runAction(PipelinePresentation::Action action)
{
    if (!m_lecture)
        return;
    using A = PipelinePresentation::Action;
    Lecture& lecture = *m_lecture;
    if (action == A::retranscribe) {
        confirmRetranscription();
        return;
    }
    m_model->perform(action, lecture);
    switch (action) {
    case A::showInFinder:
        Q_EMIT showExportRequested(&lecture);
        break;
    case A::exportMarkdown:
        Q_EMIT exportMarkdownRequested(&lecture);
        break;
    case A::openInBrowser:
        Q_EMIT openExportInBrowserRequested(&lecture);
        break;
    default:
        break;
    }
    refresh();
}

void LectureDetailView::confirmRetranscription()
{
    // Its texts follow the interface language while it is open.
    const ui::Alert alert = followingLanguage([transcribed = transcribedModelDisplayName(),
                                               desired = desiredModelDisplayName()] {
        ui::Alert texts;
        texts.title = localized(QStringLiteral("detail.retranscribe.confirm.title"), {desired});
        texts.message = localized(QStringLiteral("detail.retranscribe.confirm.message"), {transcribed, desired});
        texts.buttons = {{localized(QStringLiteral("detail.retranscribe.confirm.proceed"), {desired}),
                          ui::AlertButtonRole::destructive},
                         {localized(QStringLiteral("detail.retranscribe.confirm.cancel")), ui::AlertButtonRole::cancel}};
        return texts;
    });
    // The answer is for the lecture it was asked about.
    QPointer<Lecture> lecture = m_lecture;
    QPointer<LectureDetailModel> model = m_model;
    ui::AlertPresenter::shared().present(this, alert, [lecture, model](int index) {
        if (index == 0 && lecture && model)
            model->retranscribe(*lecture);
    });
}

void LectureDetailView::chooseConsolidationMode(int index)
{
    if (!m_lecture)
        return;
    const auto mode = ConsolidationMode(index);
    m_model->chooseConsolidationMode(*m_lecture, mode);
    if (mode == ConsolidationMode::off) {
        if (LectureDetailModel::hasConsolidatedNotes(*m_lecture)) {
            const ui::Alert alert = followingLanguage([] {
                ui::Alert texts;
                texts.title = QStringLiteral("Remove Consolidated Notes?");
                texts.message = localized(QStringLiteral("detail.consolidation.notes.removing"));
                texts.buttons = {{QStringLiteral("Remove from HTML"), ui::AlertButtonRole::destructive},
                                 {QStringLiteral("Keep Notes"), ui::AlertButtonRole::cancel}};
                return texts;
            });
            // The answer is for the lecture it was asked about.
            QPointer<Lecture> lecture = m_lecture;
            QPointer<PipelineController> pipeline = &m_pipeline;
            ui::AlertPresenter::shared().present(this, alert, [lecture, pipeline](int choice) {
                if (choice == 0 && lecture && pipeline)
                    pipeline->removeConsolidatedNotes(*lecture);
            });
        }
    }
    refresh();
}

void LectureDetailView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Colours come from the palette: the row is drawn anew in the new one.
    if (event->type() == QEvent::PaletteChange && m_lecture) {
        m_shownButtons.clear();
        m_shownBadge = {};
        m_badgeText->clear();
        refreshActionRow();
    }
}

bool LectureDetailView::eventFilter(QObject* watched, QEvent* event)
{
    // The model folders are looked at again when the pointer comes to the
    // menu, and when the window comes back (from the Settings window, say),
    // which also shows settings changed meanwhile.
    if (watched == m_modelPicker && event->type() == QEvent::Enter)
        checkDownloadedModels();
    if (watched == m_lowerContent && event->type() == QEvent::Resize)
        adaptActionRow();
    if (event->type() == QEvent::WindowActivate && watched == window() && m_lecture) {
        checkDownloadedModels();
        refresh();
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        bool held = key->modifiers().testFlag(Qt::AltModifier);
        if (key->key() == Qt::Key_Alt)
            held = event->type() == QEvent::KeyPress;
        if (held != m_optionKeyHeld) {
            m_optionKeyHeld = held;
            if (m_lecture)
                refreshActionRow();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vellumark
