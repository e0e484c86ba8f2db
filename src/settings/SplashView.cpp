/*
 * Draws the splash panel in startup or about mode. paintEvent lays a photo on the right under a
 * dark horizontal fade and a bottom shade, while a child column of white labels covers the left 56
 * percent and is placed by hand in layoutColumn. Most texts use the system's language, but the
 * about mode's close hint follows the interface language. In startup mode the first show creates a
 * SplashStartup that reports status and calls the dismiss callback, and hiding cancels it. In
 * about mode a left click asks SplashWindowController to dismiss.
 */
#include "settings/SplashView.h"

#include "import/URLDownloadService.h"
#include "library/LocalizationManager.h"
#include "platform/lifetime/SharedInstances.h"
#include "settings/GeneralSettingsRules.h"
#include "settings/SplashStartup.h"
#include "settings/SplashWindowController.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

namespace vellumark {

namespace {

const QColor background = QColor::fromRgbF(0.047f, 0.063f, 0.094f);
const QColor accentGreen = QColor::fromRgbF(0.063f, 0.725f, 0.506f);
const QString photoResource = QStringLiteral(":/settings/SplashPhoto.jpg");

SplashView::StageTool standardStageTool()
{
    // Called only for its effect; the returned path is dropped.
    return [] { static_cast<void>(URLDownloadService::ytDlpPath()); };
}

SplashView::StageTool& stageTool()
{
    // Created on first use and shared by all splash views; setStageTool replaces it.
    static SplashView::StageTool stage = standardStageTool();
    return stage;
}

QString systemText(const char* key, const QStringList& arguments = {})
{
    // Looks up the key in the system's language instead of the interface language.
    return LocalizationManager::string(QString::fromLatin1(key), arguments, GeneralSettingsRules::systemLanguage());
}

QLabel* whiteLabel(const QString& text, double pixelSize, double opacity, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    QColor color(Qt::white);
    // The opacity goes into the alpha of the text colour, so each label can be fainter than the
    // others.
    color.setAlphaF(static_cast<float>(opacity));
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
    return label;
}

QString colorCss(double opacity)
{
    // Two decimals, e.g. 0.2 gives rgba(255,255,255,0.20).
    return QStringLiteral("rgba(255,255,255,%1)").arg(opacity, 0, 'f', 2);
}

} // namespace

// The dismiss callback is kept only in startup mode; in about mode it is dropped.
SplashView::SplashView(Mode mode, std::function<void()> onDismiss, const QString& statusText, double panelOpacity,
                       QWidget* parent)
    : QWidget(parent)
    , m_mode(mode)
    , m_onDismiss(mode == Mode::startup ? std::move(onDismiss) : std::function<void()>())
    , m_statusText(statusText)
    , m_panelOpacity(panelOpacity)
{
    setObjectName(QStringLiteral("SplashView"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The column is a child of this widget without a layout of its own here; layoutColumn sets its
    // geometry on each resize.
    m_column = new QWidget(this);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(36, 0, 36, 0);
    column->setSpacing(0);
    // The stretches above and below the tagline centre the title block vertically in the space the
    // status and credits leave.
    column->addStretch(1);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    QLabel* title = whiteLabel(QStringLiteral("Vellumark"), 48, 1.0, QFont::Bold);
    title->setObjectName(QStringLiteral("splashTitle"));
    titleRow->addWidget(title, 0, Qt::AlignBaseline);
    QLabel* version = whiteLabel(systemText("splash.version", {GeneralSettingsRules::versionText()}), 14, 0.3,
                                 QFont::Light);
    version->setObjectName(QStringLiteral("splashVersion"));
    titleRow->addWidget(version, 0, Qt::AlignBaseline);
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    QLabel* tagline = whiteLabel(systemText("splash.tagline"), 10.5, 1.0, QFont::DemiBold);
    QFont taglineFont = tagline->font();
    taglineFont.setLetterSpacing(QFont::AbsoluteSpacing, 2.8);
    tagline->setFont(taglineFont);
    QPalette taglinePalette = tagline->palette();
    taglinePalette.setColor(QPalette::WindowText, accentGreen);
    tagline->setPalette(taglinePalette);
    tagline->setContentsMargins(0, 7, 0, 0);
    column->addWidget(tagline);
    column->addStretch(1);
    if (m_mode == Mode::startup) {
        m_status = whiteLabel(m_statusText, 11, 0.42);
        m_status->setObjectName(QStringLiteral("splashStatus"));
        m_status->setContentsMargins(0, 0, 0, 18);
        column->addWidget(m_status);
    }
    auto* credits = new QVBoxLayout;
    credits->setSpacing(5);
    credits->setContentsMargins(0, 0, 0, 24);
    credits->addWidget(whiteLabel(systemText("splash.legal"), 11, 0.22));
    QLabel* poweredBy = whiteLabel(systemText("splash.credits", {QStringLiteral("Whisper \u00B7 FFmpeg \u00B7 Qt")}), 11,
                                   0.2);
    poweredBy->setObjectName(QStringLiteral("splashCredits"));
    credits->addWidget(poweredBy);
    // The photo credit belongs to a photograph; the application ships none.
    const QString terms = siteAddress().resolved(QUrl(QStringLiteral("/terms.html"))).toString();
    const QString privacy = siteAddress().resolved(QUrl(QStringLiteral("/privacy.html"))).toString();
    QLabel* agreement = whiteLabel(QString(), 11, 1.0);
    agreement->setObjectName(QStringLiteral("splashAgreement"));
    agreement->setTextFormat(Qt::RichText);
    agreement->setOpenExternalLinks(true);
    agreement->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Each translated piece is HTML-escaped before it goes into the rich text, so an ampersand or
    // angle bracket in a translation cannot break the markup.
    agreement->setText(QStringLiteral("<span style=\"color:%1\">%2</span>"
                                      "<a href=\"%3\" style=\"color:%4; text-decoration:none\">%5</a>"
                                      "<span style=\"color:%1\"> \u00B7 </span>"
                                      "<a href=\"%6\" style=\"color:%4; text-decoration:none\">%7</a>")
                           .arg(colorCss(0.2), systemText("splash.agreement").toHtmlEscaped(), terms, colorCss(0.38),
                                systemText("splash.terms").toHtmlEscaped(), privacy,
                                systemText("splash.privacy").toHtmlEscaped()));
    credits->addWidget(agreement);
    column->addLayout(credits);

    // The opacity effect is added only when the panel is translucent, so a fully opaque panel is
    // drawn without it.
    if (m_panelOpacity < 1.0) {
        auto* opacity = new QGraphicsOpacityEffect(this);
        opacity->setOpacity(m_panelOpacity);
        setGraphicsEffect(opacity);
    }
    if (m_mode == Mode::about) {
        m_closeHint = whiteLabel(QString(), 9, 0.18);
        m_closeHint->setParent(this);
        m_closeHint->setObjectName(QStringLiteral("splashCloseHint"));
        // Sets the hint text now and again on each bundle change; retranslate also moves the hint
        // into place.
        retranslate();
        connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, &SplashView::retranslate);
    }
}

SplashView::~SplashView() = default;

void SplashView::setStageTool(StageTool stage)
{
    stageTool() = std::move(stage);
    // Registers a callback with SharedInstances that puts the standard stage back.
    SharedInstances::add([] { stageTool() = standardStageTool(); });
}

QUrl SplashView::siteAddress()
{
    return QUrl(QStringLiteral("https://vellumark.app"));
}

void SplashView::retranslate()
{
    // Only the about mode has a close hint; in startup mode nothing changes.
    if (!m_closeHint)
        return;
    m_closeHint->setText(localized(QStringLiteral("splash.about.close.hint")));
    // The hint is resized before layoutColumn because its position is computed from its width.
    m_closeHint->adjustSize();
    layoutColumn();
}

void SplashView::layoutColumn()
{
    // E.g. an 800 px wide panel gives a 448 px column, and the hint sits 16 px from the right and
    // 14 px from the bottom.
    m_column->setGeometry(0, 0, qRound(width() * 0.56), height());
    if (m_closeHint)
        m_closeHint->move(width() - 16 - m_closeHint->width(), height() - 14 - m_closeHint->height());
}

void SplashView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutColumn();
}

void SplashView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The startup run is created only once; showing the panel again after a hide does not start
    // another run.
    if (m_mode != Mode::startup || m_startup)
        return;
    // The run gets a copy of the current stage tool, so a later setStageTool does not change it.
    m_startup = std::make_unique<SplashStartup>(stageTool(), m_onDismiss);
    connect(m_startup.get(), &SplashStartup::statusTextChanged, this, [this](const QString& text) {
        m_statusText = text;
        if (m_status)
            m_status->setText(text);
    });
    m_startup->start();
}

void SplashView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Removed before the wait ended: the run reports at once.
    if (m_startup)
        m_startup->cancel();
}

void SplashView::mousePressEvent(QMouseEvent* event)
{
    if (m_mode == Mode::about && event->button() == Qt::LeftButton)
        SplashWindowController::dismiss();
    // The press is accepted in both modes, so it does not reach a parent.
    event->accept();
}

void SplashView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    painter.fillRect(bounds, background);
    // Loaded from the resource on each paint; when it cannot be loaded, only the background and
    // the shades are drawn.
    const QPixmap photo(photoResource);
    if (!photo.isNull()) {
        // Covers the right 72 percent. E.g. an 800 by 500 panel gives a 576 by 500 box at x 224;
        // expanding to cover it scales a 1600 by 900 photo to about 889 by 500, centred on x 512,
        // and the clip keeps the overflow inside the panel.
        const QRectF box(bounds.width() * 0.28, 0, bounds.width() * 0.72, bounds.height());
        const QSizeF scaled = QSizeF(photo.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.save();
        painter.setClipRect(bounds);
        painter.drawPixmap(target, photo, QRectF(photo.rect()));
        painter.restore();
    }
    QLinearGradient shade(bounds.topLeft(), bounds.topRight());
    // Background alpha at each horizontal position: fully opaque over the left 28 percent, fading
    // to clear at 78 percent, so the photo's left edge blends into the text column.
    const std::pair<double, double> stops[] = {{0.0, 1.0}, {0.28, 1.0}, {0.38, 0.9}, {0.48, 0.65},
                                               {0.58, 0.3}, {0.68, 0.08}, {0.78, 0.0}};
    for (const auto& [location, opacity] : stops) {
        QColor color = background;
        color.setAlphaF(static_cast<float>(opacity));
        shade.setColorAt(location, color);
    }
    painter.fillRect(bounds, shade);
    // A second shade over the bottom 30 percent runs from clear to half-opaque background.
    const double bottomHeight = bounds.height() * 0.3;
    QLinearGradient bottom(QPointF(0, bounds.height() - bottomHeight), QPointF(0, bounds.height()));
    QColor clear = background;
    clear.setAlphaF(0);
    QColor half = background;
    half.setAlphaF(0.5f);
    bottom.setColorAt(0, clear);
    bottom.setColorAt(1, half);
    painter.fillRect(QRectF(0, bounds.height() - bottomHeight, bounds.width(), bottomHeight), bottom);
}

} // namespace vellumark
