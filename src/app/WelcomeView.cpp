/*
 * Lays out the welcome pane as a vertically centred column: logo, product name, subtitle, two
 * import cards and a drag hint. Texts come from retranslate, which also copies each card's title
 * and subtitle into its accessibility data, so it must follow the label setup. The logo follows
 * LogoManager's selected variant and reloads on change. A WelcomeDropFilter drives the drop
 * highlight drawn in paintEvent and forwards dropped videos as videoDropped.
 */
#include "app/WelcomeView.h"

#include "app/WelcomeDropFilter.h"
#include "library/LocalizationManager.h"
#include "library/LogoManager.h"
#include "platform/ui/CardButton.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace vellumark {

using ui::CardButton;
using ui::CardStyle;
using ui::ColorToken;
using ui::KitColors;
using ui::TextStyle;
using ui::TextStyles;

namespace {

// Upper bound and preferred size of the logo, in pixels.
constexpr int logoHeight = 300;
// Fixed size of each import card.
constexpr int cardWidth = 190;
constexpr int cardHeight = 120;

} // namespace

// The logo, as tall as the pane allows up to its designed height, its aspect kept.
class WelcomeView::LogoView : public QWidget
{
public:
    explicit LogoView(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("welcomeLogo"));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The maximum height caps growth; the Preferred policy lets it shrink to its 48-pixel
        // minimum when the pane is short.
        setMaximumHeight(logoHeight);
    }

    // updateGeometry is needed because a new image can change the layout's view of the widget, and
    // update repaints it.
    void load(const QString& resource)
    {
        m_renderer.load(resource);
        updateGeometry();
        update();
    }

    QSize sizeHint() const override { return {logoHeight, logoHeight}; }
    QSize minimumSizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // An image that failed to load leaves the area blank.
        if (!m_renderer.isValid())
            return;
        QSizeF size = m_renderer.defaultSize();
        // Scales the image's own size to fit the widget with its aspect kept: a 400 by 200 image
        // in a 300 by 300 area becomes 300 by 150, centred vertically.
        size.scale(QSizeF(rect().size()), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), size);
        target.moveCenter(QRectF(rect()).center());
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        m_renderer.render(&painter, target);
    }

private:
    QSvgRenderer m_renderer;
};

WelcomeView::WelcomeView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("welcomeView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 24, 48, 24);
    layout->setSpacing(0);
    // Equal stretches above and below centre the whole column vertically.
    layout->addStretch(1);

    m_logo = new LogoView(this);
    layout->addWidget(m_logo);
    layout->addSpacing(20);

    // The product's name is its own, in every language.
    m_name = new QLabel(QStringLiteral("Vellumark"), this);
    m_name->setObjectName(QStringLiteral("welcomeProductName"));
    QFont nameFont = TextStyles::font(TextStyle::largeTitle, QFont::DemiBold);
    // The pixel size overrides the large-title size, fixing the name at 38 pixels regardless of
    // the text style.
    nameFont.setPixelSize(38);
    m_name->setFont(nameFont);
    m_name->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_name);
    layout->addSpacing(8);

    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("welcomeSubtitle"));
    TextStyles::apply(m_subtitle, TextStyle::title3);
    KitColors::applyTextColor(m_subtitle, ColorToken::secondary);
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    // At most 420 wide, centred between two stretches (not by an alignment
    // flag, so that the layout gives it the height its lines take).
    m_subtitle->setMaximumWidth(420);
    auto* subtitleRow = new QHBoxLayout;
    subtitleRow->addStretch(1);
    // The weight of 100 against the two stretches of 1 gives the subtitle nearly all spare width,
    // up to its 420 maximum.
    subtitleRow->addWidget(m_subtitle, 100);
    subtitleRow->addStretch(1);
    layout->addLayout(subtitleRow);
    layout->addSpacing(48);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    cards->addStretch(1);
    m_fileCard = makeCard(QStringLiteral("doc.badge.plus"), QStringLiteral("welcomeFileCard"), m_fileTexts);
    m_urlCard = makeCard(QStringLiteral("link.badge.plus"), QStringLiteral("welcomeURLCard"), m_urlTexts);
    cards->addWidget(m_fileCard);
    cards->addWidget(m_urlCard);
    cards->addStretch(1);
    // Each card requests the import sheet opened on its own tab.
    connect(m_fileCard, &CardButton::clicked, this, [this] { Q_EMIT importRequested(ImportTab::file); });
    connect(m_urlCard, &CardButton::clicked, this, [this] { Q_EMIT importRequested(ImportTab::url); });
    layout->addLayout(cards);
    layout->addSpacing(40);

    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("welcomeDragHint"));
    TextStyles::apply(m_hint, TextStyle::footnote);
    KitColors::applyTextColor(m_hint, ColorToken::tertiary);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);
    layout->addStretch(1);

    // Parented to this view, so the filter and its connections end with it.
    auto* drop = new WelcomeDropFilter(this);
    connect(drop, &WelcomeDropFilter::droppingChanged, this, [this](bool dropping) {
        m_dropHighlighted = dropping;
        update();
    });
    connect(drop, &WelcomeDropFilter::videoDropped, this, &WelcomeView::videoDropped);
    // The logo reloads whenever the chosen variant changes.
    connect(&LogoManager::shared(), &LogoManager::selectedVariantChanged, this, &WelcomeView::showLogo);
    showLogo();
    // Fills every text and the cards' accessible names; it runs last, after all labels exist.
    retranslate();
}

CardButton* WelcomeView::makeCard(const QString& symbol, const QString& objectName, CardTexts& texts)
{
    auto* card = new CardButton(this);
    card->setObjectName(objectName);
    CardStyle style;
    style.cornerRadius = 16;
    style.fill = ColorToken::quaternary;
    style.fillOpacity = 0.5;
    style.border = ColorToken::quaternary;
    style.borderWidth = 1;
    card->setNormalStyle(style);
    // The selected style equals the normal one, so a selected card looks unchanged.
    card->setSelectedStyle(style);
    card->setFixedSize(cardWidth, cardHeight);
    card->setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(10, 12, 10, 12);
    column->setSpacing(10);
    column->addStretch(1);
    auto* icon = new QLabel(card);
    // The device pixel ratio keeps the symbol sharp on high-density screens.
    icon->setPixmap(ui::Symbols::pixmap(symbol, 28, KitColors::color(ColorToken::accent), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    texts.title = new QLabel(card);
    TextStyles::apply(texts.title, TextStyle::headline);
    texts.title->setAlignment(Qt::AlignCenter);
    texts.title->setWordWrap(true);
    texts.subtitle = new QLabel(card);
    TextStyles::apply(texts.subtitle, TextStyle::caption);
    KitColors::applyTextColor(texts.subtitle, ColorToken::secondary);
    texts.subtitle->setAlignment(Qt::AlignCenter);
    texts.subtitle->setWordWrap(true);
    for (QLabel* label : {icon, texts.title, texts.subtitle}) {
        // Clicks on the texts belong to the card.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(label);
    }
    column->addStretch(1);
    return card;
}

void WelcomeView::showLogo()
{
    // Resolves the selected variant to an image name, then to a resource path, and keeps that
    // path.
    m_logoResource = LogoManager::imageResourcePath(LogoManager::imageName(LogoManager::shared().selectedVariant()));
    m_logo->load(m_logoResource);
}

void WelcomeView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // Draws the highlight only while a file is dragged over the view.
    if (!m_dropHighlighted)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // Stroked inside its edge: the 3-pixel line is drawn 1.5 pixels in.
    outline.addRoundedRect(QRectF(rect()).adjusted(21.5, 21.5, -21.5, -21.5), 16, 16);
    // A faint 6 % accent fill under the 3-pixel accent outline.
    painter.fillPath(outline, KitColors::color(ColorToken::accent, 0.06, palette()));
    painter.setPen(QPen(KitColors::color(ColorToken::accent, palette()), 3));
    painter.drawPath(outline);
}

void WelcomeView::retranslate()
{
    m_subtitle->setText(localized(QStringLiteral("welcome.subtitle")));
    m_fileTexts.title->setText(localized(QStringLiteral("welcome.import.file.title")));
    m_fileTexts.subtitle->setText(localized(QStringLiteral("welcome.import.file.subtitle")));
    m_urlTexts.title->setText(localized(QStringLiteral("welcome.import.url.title")));
    m_urlTexts.subtitle->setText(localized(QStringLiteral("welcome.import.url.subtitle")));
    m_hint->setText(localized(QStringLiteral("welcome.drag.hint")));
    // Accessible names are read back from the labels just set, so they always match the visible
    // texts.
    for (CardButton* card : {m_fileCard, m_urlCard}) {
        const CardTexts& texts = card == m_fileCard ? m_fileTexts : m_urlTexts;
        card->setAccessibleName(texts.title->text());
        card->setAccessibleDescription(texts.subtitle->text());
    }
}

} // namespace vellumark
